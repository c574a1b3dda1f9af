/*
 * Converts a JSON value for the page by walking it recursively, so binary values nested at any
 * depth become number arrays.
 */
#include "framework/core/page_value.h"

namespace quillora::framework {

nlohmann::ordered_json page_value(nlohmann::ordered_json value) {
  if (value.is_binary()) {
    nlohmann::ordered_json bytes = nlohmann::ordered_json::array();
    for (const auto byte : value.get_binary()) bytes.push_back(byte);
    return bytes;
  }
  if (value.is_structured()) {
    // Each element is replaced in place, so object keys and their order survive; moving it out
    // first spares a copy of its subtree.
    for (auto& element : value) element = page_value(std::move(element));
  }
  return value;
}

}  // namespace quillora::framework
