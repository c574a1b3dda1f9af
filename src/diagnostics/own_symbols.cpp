/*
 * Maps the running executable's ELF file and finds the function that contains a given address.
 * Loading checks the headers and table ranges, then keeps raw pointers into the mapping together
 * with the load bias. Lookup turns a runtime address into a file-relative one and scans the
 * symbols in order, without allocating or locking, so loading must come first.
 */
#include "diagnostics/own_symbols.h"

#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace quillora::diagnostics::panic {

namespace {

// The load bias of the main program: the first object the loader lists.
std::uintptr_t executable_bias() noexcept {
  std::uintptr_t bias = 0;
  ::dl_iterate_phdr(
      +[](dl_phdr_info* info, std::size_t, void* out) -> int {
        *static_cast<std::uintptr_t*>(out) = info->dlpi_addr;
        // A nonzero return ends the iteration, so later shared libraries cannot overwrite the
        // first object's bias.
        return 1;
      },
      &bias);
  return bias;
}

}  // namespace

OwnSymbols OwnSymbols::load() noexcept {
  OwnSymbols out;
  const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  struct stat info {};
  void* mapped = MAP_FAILED;
  if (::fstat(fd, &info) == 0 && info.st_size > 0) {
    mapped = ::mmap(nullptr, std::size_t(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  }
  ::close(fd);
  // The mapping stays valid after its descriptor is closed.
  if (mapped == MAP_FAILED) return out;
  const auto* base = static_cast<const unsigned char*>(mapped);
  const auto size = std::size_t(info.st_size);
  const auto fits = [size](std::uint64_t offset, std::uint64_t length) {
    // Written as a subtraction because offset + length could wrap. With size 100, offset 90 and
    // length 20, the test is 20 <= 10 and fails.
    return offset <= size && length <= size - offset;
  };
  // Every failure after mapping goes through here, so an empty result holds no mapping.
  const auto give_up = [&] {
    ::munmap(mapped, size);
    return OwnSymbols{};
  };

  if (size < sizeof(Elf64_Ehdr) || std::memcmp(base, ELFMAG, SELFMAG) != 0 || base[EI_CLASS] != ELFCLASS64) {
    return give_up();
  }
  Elf64_Ehdr header{};
  std::memcpy(&header, base, sizeof header);
  // The entry size must equal the struct's, since the section table is indexed as an array below.
  if (header.e_shentsize != sizeof(Elf64_Shdr) || !fits(header.e_shoff, std::uint64_t(header.e_shnum) * sizeof(Elf64_Shdr))) {
    return give_up();
  }
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(base + header.e_shoff);
  for (std::size_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr& table = sections[i];
    if (table.sh_type != SHT_SYMTAB || table.sh_entsize != sizeof(Elf64_Sym)) continue;
    // For a symbol table, sh_link is the index of the section holding its names. A break from this
    // loop leads to give_up.
    if (table.sh_link >= header.e_shnum) break;
    const Elf64_Shdr& names = sections[table.sh_link];
    if (!fits(table.sh_offset, table.sh_size) || !fits(names.sh_offset, names.sh_size)) break;
    out.symbols_ = reinterpret_cast<const Elf64_Sym*>(base + table.sh_offset);
    out.count_ = table.sh_size / sizeof(Elf64_Sym);
    out.names_ = reinterpret_cast<const char*>(base + names.sh_offset);
    out.names_size_ = names.sh_size;
    out.bias_ = executable_bias();
    // The mapping is deliberately kept, because the stored pointers refer into it.
    return out;
  }
  return give_up();
}

std::string_view OwnSymbols::function_at(const void* address) const noexcept {
  if (symbols_ == nullptr) return {};
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  // Keeps the unsigned subtraction below from wrapping.
  if (at < bias_) return {};
  const std::uintptr_t offset = at - bias_;
  for (std::size_t i = 0; i < count_; ++i) {
    const Elf64_Sym& symbol = symbols_[i];
    if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_shndx == SHN_UNDEF || symbol.st_size == 0) continue;
    // The range is half-open: value 0x1000 with size 0x20 covers 0x1000 to 0x101f. The first test
    // also protects the subtraction in the second.
    if (offset < symbol.st_value || offset - symbol.st_value >= symbol.st_size) continue;
    if (symbol.st_name >= names_size_) return {};
    const char* name = names_ + symbol.st_name;
    // The length is bounded by the rest of the name table, in case the last name has no
    // terminator. The view points into the mapping, not to a copy.
    return {name, ::strnlen(name, names_size_ - symbol.st_name)};
  }
  return {};
}

}  // namespace quillora::diagnostics::panic
