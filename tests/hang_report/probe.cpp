// A test program that hangs: the hang report's own test waits for the
// report this program prints instead of ending.

#include <unistd.h>

int main() {
  for (;;) ::pause();
}
