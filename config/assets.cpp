/*
 * Finds an embedded file by its URL path with a binary search and decodes its Brotli bytes into a
 * fresh vector. A lookup resolves the entry first and then hands its stored bytes to the decoder,
 * so an absent key and a damaged stream both come back as an empty optional. No decoder state
 * outlives a call.
 */
#include "config/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace quillora::config {

namespace {

constexpr std::size_t kWindow = 4096;

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

const AssetEntry* AssetTable::find(std::string_view key) const {
  std::string with_slash;
  if (!key.starts_with('/')) {
    with_slash.reserve(key.size() + 1);
    with_slash += '/';
    with_slash += key;
    // `key` now views `with_slash`, so that string has to be declared outside this block and live
    // until the comparison below.
    key = with_slash;
  }
  const auto it = std::ranges::lower_bound(entries_, key, {}, &AssetEntry::key);
  // The search yields the first entry not less than `key`, which may be a different one, hence the
  // equality test.
  if (it == entries_.end() || it->key != key) {
    return nullptr;
  }
  return &*it;
}

std::optional<std::vector<std::uint8_t>> AssetTable::lookup(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (entry == nullptr) {
    return std::nullopt;
  }
  return decode_brotli(entry->stored_bytes());
}

std::optional<std::vector<std::uint8_t>> decode_brotli(std::span<const std::uint8_t> stored) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> out;
  out.reserve(std::max<std::size_t>(stored.size(), 1));
  std::uint8_t window[kWindow];
  std::size_t offset = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  while (true) {
    // The last chunk is shorter: 5,000 stored bytes are fed as 4,096 and then 904.
    const std::size_t chunk = std::min(kWindow, stored.size() - offset);
    std::size_t available_in = chunk;
    const std::uint8_t* next_in = stored.data() + offset;
    do {
      std::size_t available_out = kWindow;
      std::uint8_t* next_out = window;
      result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
      out.insert(out.end(), window, window + (kWindow - available_out));
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    offset += chunk - available_in;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream mean the entry is not one stream.
      return offset == stored.size() ? std::optional(std::move(out)) : std::nullopt;
    }
    // All input is used up and the decoder still wants more, so the stream is truncated; empty
    // input ends here too.
    if (result == BROTLI_DECODER_RESULT_ERROR || offset == stored.size()) {
      return std::nullopt;
    }
  }
}

}  // namespace quillora::config
