#pragma once

#include <elf.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

// The running executable's full symbol table, so that a recorded stack
// names our own functions that the dynamic symbol table leaves out: those of
// anonymous namespaces, static functions and lambdas.
namespace quillora::diagnostics::panic {

class OwnSymbols {
 public:
  OwnSymbols() = default;

  // Maps the executable read-only and finds its symbol table. The mapping
  // stays for the life of the process. Empty when the executable carries no
  // symbol table (a stripped build) or cannot be read.
  static OwnSymbols load() noexcept;

  // The mangled name of the executable's function that holds `address`;
  // empty when none does. Async-signal-safe: it only reads the mapping.
  [[nodiscard]] std::string_view function_at(const void* address) const noexcept;
  [[nodiscard]] bool empty() const noexcept { return symbols_ == nullptr; }

 private:
  const Elf64_Sym* symbols_ = nullptr;
  std::size_t count_ = 0;
  const char* names_ = nullptr;
  std::size_t names_size_ = 0;
  // What the loader added to the executable's addresses.
  std::uintptr_t bias_ = 0;
};

}  // namespace quillora::diagnostics::panic
