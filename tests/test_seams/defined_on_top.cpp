// base/test_seam.cpp with a #define on top, as an edit could leave it: the
// seam check must fail on it (tests/CMakeLists.txt), though the build's
// flags stay clean.
#define QUILLORA_TEST_SEAMS 1
#include "base/test_seam.cpp"
