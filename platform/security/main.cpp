/*
 * Runs the adapter on the standard streams and returns its status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "base/environment.h"
#include "base/process.h"
#include "platform/security/adapter.h"

int main(int argc, char** argv) {
  quillora::base::ignore_sigpipe();
  std::ios::sync_with_stdio(false);
  const std::vector<std::string> args(argv + 1, argv + argc);
  const int status = quillora::security_adapter::run_security(args, quillora::base::Environment::capture(), std::cin,
                                                              std::cout, std::cerr);
  // Flushed first so that a failed write shows in the stream state and turns even success into
  // kExitFailure.
  std::cout.flush();
  return std::cout ? status : quillora::security_adapter::kExitFailure;
}
