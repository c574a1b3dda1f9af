# Writes the build stamp of the web interface:
#   cmake -DSOURCE_DIR=<checkout> -DOUTPUT=<build-info.json> -P build_info.cmake
# The file is rewritten only when the source revision changes, so a rebuild
# at the same revision does not repack the interface.
execute_process(
  COMMAND git -C "${SOURCE_DIR}" rev-parse HEAD
  OUTPUT_VARIABLE commit
  OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE status
  ERROR_QUIET)
if(NOT status EQUAL 0 OR NOT commit MATCHES "^[0-9a-f]+$")
  # Not a checkout (a source archive): an all-zero revision.
  set(commit "0000000000000000000000000000000000000000")
endif()
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous MATCHES "\"commit\":\"${commit}\"")
    return()
  endif()
endif()
string(TIMESTAMP seconds "%Y-%m-%dT%H:%M:%S" UTC)
string(TIMESTAMP micros "%f" UTC)
string(SUBSTRING "${micros}" 0 3 millis)
set(built_at "${seconds}.${millis}Z")
string(SUBSTRING "${commit}" 0 12 short12)
string(SUBSTRING "${commit}" 0 7 short7)
file(WRITE "${OUTPUT}"
  "{\"id\":\"${short12}-${built_at}\",\"commit\":\"${commit}\",\"builtAt\":\"${built_at}\",\"display\":\"0.0.0-dev-${short7}\"}\n")
