# Precompiled headers: the heavy headers nearly every file includes (the
# standard library, nlohmann/json, fmt; GoogleTest and GoogleMock in tests)
# are compiled once per build and reused by every target of their kind.
#
# Off by default when a compiler cache is in use: a cache already skips
# unchanged files, and a precompiled header, which differs from one checkout
# to the next, would stop it from sharing results between checkouts.
if(CMAKE_CXX_COMPILER_LAUNCHER)
  set(quillora_pch_default OFF)
else()
  set(quillora_pch_default ON)
endif()
option(QUILLORA_PCH "Precompile the heavy common headers" ${quillora_pch_default})

set(QUILLORA_PCH_HEADERS
  <algorithm> <chrono> <cstdint> <expected> <filesystem> <functional> <map> <memory> <mutex> <optional>
  <set> <string> <string_view> <thread> <utility> <vector>
  <fmt/format.h> <nlohmann/json.hpp>)
set(QUILLORA_TEST_PCH_HEADERS ${QUILLORA_PCH_HEADERS} <gmock/gmock.h> <gtest/gtest.h>)
set(QUILLORA_PCH_LIBRARIES nlohmann_json::nlohmann_json fmt::fmt Threads::Threads)
set(QUILLORA_TEST_PCH_LIBRARIES ${QUILLORA_PCH_LIBRARIES} GTest::gtest GTest::gmock)

if(QUILLORA_PCH)
  # Two carrier libraries own the compiled headers; every other target
  # reuses theirs, so each is compiled once. A target that reuses one gets
  # the same libraries (and so the same definitions) as its carrier.
  set(quillora_pch_source ${CMAKE_BINARY_DIR}/pch/carrier.cpp)
  file(CONFIGURE OUTPUT ${quillora_pch_source} CONTENT "// Carries the precompiled headers.\n")

  add_library(quillora_pch STATIC ${quillora_pch_source})
  target_link_libraries(quillora_pch PRIVATE ${QUILLORA_PCH_LIBRARIES})
  target_precompile_headers(quillora_pch PRIVATE ${QUILLORA_PCH_HEADERS})

  add_library(quillora_test_pch STATIC ${quillora_pch_source})
  target_link_libraries(quillora_test_pch PRIVATE ${QUILLORA_TEST_PCH_LIBRARIES})
  target_precompile_headers(quillora_test_pch PRIVATE ${QUILLORA_TEST_PCH_HEADERS})
endif()

# Lets `target` use the common precompiled headers (TEST: with GoogleTest).
function(quillora_use_pch target)
  cmake_parse_arguments(PCH "TEST" "" "" ${ARGN})
  if(NOT QUILLORA_PCH)
    return()
  endif()
  if(PCH_TEST)
    target_precompile_headers(${target} REUSE_FROM quillora_test_pch)
    target_link_libraries(${target} PRIVATE ${QUILLORA_TEST_PCH_LIBRARIES})
  else()
    target_precompile_headers(${target} REUSE_FROM quillora_pch)
    target_link_libraries(${target} PRIVATE ${QUILLORA_PCH_LIBRARIES})
  endif()
endfunction()
