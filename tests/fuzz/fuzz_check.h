#pragma once

#include <cstdio>
#include <cstdlib>

// A fuzz target's invariant: when it does not hold, the run stops here with
// the input saved by the fuzzer as a finding.
#define FUZZ_CHECK(condition)                                                         \
  do {                                                                                \
    if (!(condition)) {                                                               \
      std::fprintf(stderr, "invariant broken at %s:%d: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                   \
    }                                                                                 \
  } while (false)
