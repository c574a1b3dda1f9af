// Linked by scripts/check-test-seams with base/test_seam.cpp compiled as the
// default build compiles it: exits 0 only when that object reads no seam,
// whatever made it read one (a compile flag, a #define in the file).
#include <cstdio>

#include "base/test_seam.h"

int main() {
  using quillora::base::Environment;
  const auto environment = Environment::from_strings({"QUILLORA_TEST_DIALOG_ANSWERS=[]"});
  int failed = 0;
  if (quillora::base::test_seams_built()) {
    std::puts("test_seams_built() answers true");
    failed = 1;
  }
  if (const auto value = quillora::base::test_seam(environment, "QUILLORA_TEST_DIALOG_ANSWERS")) {
    std::printf("test_seam() read QUILLORA_TEST_DIALOG_ANSWERS: %s\n", value->c_str());
    failed = 1;
  }
  return failed;
}
