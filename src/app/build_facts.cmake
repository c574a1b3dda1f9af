# Writes the build facts that every executable links: the revision marker
# (the commit the build was made from) and the build date.
#   cmake -DSOURCE_DIR=<checkout> -DMARKER=<build_marker.cpp> -P build_facts.cmake
# Runs on every build. The commit and the date come from VEXA_BUILD_SHA and
# VEXA_BUILD_DATE when the environment sets them to something (the
# self-update build does), otherwise from the checkout's HEAD and HEAD's
# commit date, otherwise they are empty. Each file is rewritten only when its
# content changes, so an unchanged build recompiles nothing and a new commit
# recompiles one small file and relinks the executables.
set(sha "$ENV{VEXA_BUILD_SHA}")
if(sha STREQUAL "")
  execute_process(
    COMMAND git -C "${SOURCE_DIR}" rev-parse HEAD
    OUTPUT_VARIABLE sha
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status
    ERROR_QUIET)
  if(NOT status EQUAL 0)
    # Not a checkout (a source archive): no commit, which the records show
    # as "?" and the updater as an unknown build.
    set(sha "")
  endif()
endif()
set(date "$ENV{VEXA_BUILD_DATE}")
if(date STREQUAL "")
  execute_process(
    COMMAND git -C "${SOURCE_DIR}" show -s --format=%cs HEAD
    OUTPUT_VARIABLE date
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status
    ERROR_QUIET)
  if(NOT status EQUAL 0)
    set(date "")
  endif()
endif()
# Both end up in a C++ string literal: keep only what a commit id or a date
# may hold, so no quote or backslash can reach the source.
string(REGEX REPLACE "[^0-9A-Za-z.+-]" "" sha "${sha}")
string(REGEX REPLACE "[^0-9A-Za-z.+-]" "" date "${date}")
# The marker must stand byte for byte in the executable: the updater
# searches a built executable for it.
file(CONFIGURE OUTPUT "${MARKER}" CONTENT "// Generated on every build by build_facts.cmake; do not edit.
extern \"C\" {
extern const char quillora_revision_marker[];
const char quillora_revision_marker[] = \"QUILLORA_NATIVE_BUILD_SHA=${sha}\";
extern const char quillora_build_date[];
const char quillora_build_date[] = \"${date}\";
}
" @ONLY)
