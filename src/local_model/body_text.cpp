/*
 * Writes a JSON value as text without spaces, walking it recursively, and lets a callback write
 * one chosen node, so that a large string need not be stored in the value first.
 */
#include "local_model/body_text.h"

#include "base/json_text.h"

namespace quillora::local_model {

namespace {

struct Slot {
  const nlohmann::json* node;
  const std::function<void(std::string&)>* write;
};

void append_value(std::string& out, const nlohmann::json& value, const Slot& slot) {
  // Compared by address, not by content, so an equal value elsewhere is written as usual. A null
  // node matches nothing, which is why the overload without a slot can pass an empty function: it
  // is never called.
  if (&value == slot.node) {
    (*slot.write)(out);
  } else if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) out += ',';
      first = false;
      append_json_string(out, key);
      out += ':';
      append_value(out, member, slot);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ',';
      first = false;
      append_value(out, element, slot);
    }
    out += ']';
  } else if (value.is_string()) {
    append_json_string(out, value.get_ref<const std::string&>());
  } else {
    out += value.dump();
  }
}

}  // namespace

std::string compact_text(const nlohmann::json& value) { return compact_text(value, nullptr, {}); }

std::string compact_text(const nlohmann::json& value, const nlohmann::json* slot,
                         const std::function<void(std::string&)>& write_slot) {
  std::string out;
  append_value(out, value, Slot{slot, &write_slot});
  return out;
}

}  // namespace quillora::local_model
