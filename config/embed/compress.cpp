#include "config/embed/compress.h"

#include <brotli/encode.h>

#include <stdexcept>

namespace quillora::config::embed {

std::vector<std::uint8_t> brotli_compress(std::span<const std::uint8_t> bytes, int quality) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) {
    // The bound overflows only for absurd inputs; the encoder still needs room.
    size = bytes.size() + 1024;
  }
  std::vector<std::uint8_t> out(size);
  if (BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(), bytes.data(), &size,
                            out.data()) != BROTLI_TRUE) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

}  // namespace quillora::config::embed
