// base/test_seam.cpp with a #define on top, as an edit could leave it: the
// seam check (scripts/check-test-seams) must find the seams read here,
// though the build's flags stay clean, or it fails as unable to tell.
#define QUILLORA_TEST_SEAMS 1
#include "base/test_seam.cpp"
