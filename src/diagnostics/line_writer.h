#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "diagnostics/record.h"

// The one serialiser of record lines. It writes through a small output
// type so the panic path can fill a fixed buffer without allocating (inside
// a signal handler), while ordinary records append to a std::string; both
// produce the same bytes.
namespace quillora::diagnostics::record::detail {

struct StringOut {
  std::string& text;
  void put(std::string_view bytes) { text.append(bytes); }
};

// Fills a caller-owned buffer; remembers when something did not fit.
struct FixedOut {
  char* data;
  std::size_t capacity;
  std::size_t size = 0;
  bool overflow = false;

  void put(std::string_view bytes) noexcept {
    if (bytes.size() > capacity - size) {
      overflow = true;
      return;
    }
    std::memcpy(data + size, bytes.data(), bytes.size());
    size += bytes.size();
  }
  [[nodiscard]] std::string_view view() const noexcept { return {data, size}; }
};

// A stack frame by reference, so the panic path can describe frames whose
// texts live in the loaded images' symbol tables.
struct FrameView {
  std::string_view file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::string_view function;
};

template <class Out>
void put_u64(Out& out, std::uint64_t value) noexcept {
  char digits[20];
  std::size_t n = 0;
  do {
    digits[sizeof digits - 1 - n] = static_cast<char>('0' + value % 10);
    value /= 10;
    ++n;
  } while (value != 0);
  out.put(std::string_view(digits + sizeof digits - n, n));
}

template <class Out>
void put_bool(Out& out, bool value) noexcept {
  out.put(value ? std::string_view("true") : std::string_view("false"));
}

// JSON string with the escapes a compact JSON writer uses. The texts of a
// record are cleaned tokens and vocabularies, so escapes do not occur in
// practice; they are kept so a line can never be broken.
template <class Out>
void put_string(Out& out, std::string_view text) noexcept {
  static constexpr char kHex[] = "0123456789abcdef";
  out.put("\"");
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::string_view escape;
    char unicode[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
    switch (c) {
      case '"': escape = "\\\""; break;
      case '\\': escape = "\\\\"; break;
      case '\b': escape = "\\b"; break;
      case '\f': escape = "\\f"; break;
      case '\n': escape = "\\n"; break;
      case '\r': escape = "\\r"; break;
      case '\t': escape = "\\t"; break;
      default:
        if (c < 0x20) escape = std::string_view(unicode, sizeof unicode);
    }
    if (escape.empty()) continue;
    out.put(text.substr(run, i - run));
    out.put(escape);
    run = i + 1;
  }
  out.put(text.substr(run));
  out.put("\"");
}

template <class Out>
void put_head(Out& out, std::uint64_t at, std::string_view type) noexcept {
  out.put("{\"at\":");
  put_u64(out, at);
  out.put(",\"type\":");
  put_string(out, type);
}

template <class Out>
void put_build(Out& out, const BuildInfo& build) noexcept {
  out.put("{\"sha\":");
  put_string(out, build.sha);
  out.put(",\"version\":");
  put_string(out, build.version);
  out.put(",\"buildDate\":");
  put_string(out, build.build_date);
  out.put(",\"os\":");
  put_string(out, build.os);
  out.put(",\"osVersion\":");
  put_string(out, build.os_version);
  out.put(",\"arch\":");
  put_string(out, build.arch);
  out.put("}");
}

template <class Out>
void put_frame(Out& out, const FrameView& frame) noexcept {
  out.put("{\"file\":");
  put_string(out, frame.file);
  out.put(",\"line\":");
  put_u64(out, frame.line);
  out.put(",\"column\":");
  put_u64(out, frame.column);
  out.put(",\"function\":");
  put_string(out, frame.function);
  out.put("}");
}

template <class Out>
void put_panic_line(Out& out, std::uint64_t at, const BuildInfo& build, bool main_thread, const FrameView& location,
                    std::span<const FrameView> backtrace) noexcept {
  put_head(out, at, "panic");
  out.put(",\"build\":");
  put_build(out, build);
  out.put(",\"mainThread\":");
  put_bool(out, main_thread);
  out.put(",\"location\":");
  put_frame(out, location);
  out.put(",\"backtrace\":[");
  for (std::size_t i = 0; i < backtrace.size(); ++i) {
    if (i != 0) out.put(",");
    put_frame(out, backtrace[i]);
  }
  out.put("]}");
}

}  // namespace quillora::diagnostics::record::detail
