# Writes the build facts header of the diagnostics records:
#   cmake -DSOURCE_DIR=<checkout> -DOUTPUT=<build_facts.h> -P build_facts.cmake
# Runs on every build. The commit and the date come from VEXA_BUILD_SHA and
# VEXA_BUILD_DATE when the environment sets them (the self-update build does),
# otherwise from the checkout's HEAD and today's date (UTC). The header is
# rewritten only when its content changes, so an unchanged build recompiles
# nothing and a new commit recompiles the one file that includes it.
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
    # as "?".
    set(sha "")
  endif()
endif()
set(date "$ENV{VEXA_BUILD_DATE}")
if(date STREQUAL "")
  string(TIMESTAMP date "%Y-%m-%d" UTC)
endif()
# Both end up in a C++ string literal: keep only what a commit id or a date
# may hold, so no quote or backslash can reach the source.
string(REGEX REPLACE "[^0-9A-Za-z.+-]" "" sha "${sha}")
string(REGEX REPLACE "[^0-9A-Za-z.+-]" "" date "${date}")
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT "#pragma once

// Generated on every build by build_facts.cmake; do not edit.
#define QUILLORA_BUILD_SHA \"${sha}\"
#define QUILLORA_BUILD_DATE \"${date}\"
" @ONLY)
