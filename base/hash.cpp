/*
 * Wraps OpenSSL's one-shot digest call; the text overload and the hex form both end in the
 * byte-span overload, so its single failure check covers all three.
 */
#include "base/hash.h"

#include <new>

#include <openssl/evp.h>

#include "base/hex.h"

namespace quillora::base {

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    throw std::bad_alloc();
  }
  return digest;
}

Sha256Digest sha256(std::string_view bytes) {
  return sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string sha256_hex(std::string_view bytes) { return hex_encode(sha256(bytes)); }

}  // namespace quillora::base
