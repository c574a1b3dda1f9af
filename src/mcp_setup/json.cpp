/*
 * Edits one server entry inside JSON text by finding byte offsets and splicing, without writing
 * the document out again. edit first validates the whole text, then scans the top object and the
 * servers object into Members, whose offsets say where to cut or insert. The scanning functions
 * are looser than JSON and rely on that validation having run first. Offsets count from the text
 * each scan was given, so edit adds the start of that text before it splices.
 */
#include "mcp_setup/json.h"

#include <unordered_set>

namespace quillora::mcp_setup::json {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kServersKey = "mcpServers";
// The strict reader's nesting limit.
constexpr std::size_t kMaxDepth = 128;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() && is_space(text[at])) ++at;
  return at;
}

std::unexpected<std::string> invalid() { return std::unexpected(std::string(kInvalidConfig)); }

// Checks strict JSON without building a tree: a 10 MiB file costs one pass.
// Duplicate keys are left to the object scanner, which refuses them only
// where the entry is looked up.
class Validator : public nlohmann::json_sax<base::json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  // Returning false stops the parse, so the 129th nested container makes the text invalid.
  bool start_object(std::size_t) override { return ++depth_ <= kMaxDepth; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return --depth_, true; }
  bool start_array(std::size_t) override { return ++depth_ <= kMaxDepth; }
  bool end_array() override { return --depth_, true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  std::size_t depth_ = 0;
};

bool valid_json(std::string_view text) {
  // The library would skip a byte order mark; the caller has set the one
  // allowed aside already.
  if (text.starts_with(kBom)) return false;
  Validator validator;
  // The last two arguments demand that nothing but whitespace follows the value and that comments
  // are errors.
  return base::json::sax_parse(text.begin(), text.end(), &validator, nlohmann::json::input_format_t::json, true, false);
}

// The offset just past the string that opens at `at`, or none.
std::optional<std::size_t> string_end(std::string_view text, std::size_t at) {
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"') return i + 1;
    if (c == '\\') {
      ++i;
    } else if (c < 0x20) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// The offset just past the object or array that opens at `at`, or none.
std::optional<std::size_t> nested_end(std::string_view text, std::size_t at) {
  // The closing brackets still owed, innermost last; the container ends when the last one is met.
  std::string closers;
  for (std::size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      auto end = string_end(text, i);
      if (!end) return std::nullopt;
      // The loop's own increment then lands just past the string. Brackets inside strings are thus
      // never counted, as in ["}"].
      i = *end - 1;
    } else if (c == '{' || c == '[') {
      closers.push_back(c == '{' ? '}' : ']');
      if (closers.size() > kMaxDepth) return std::nullopt;
    } else if (c == '}' || c == ']') {
      if (closers.empty() || closers.back() != c) return std::nullopt;
      closers.pop_back();
      if (closers.empty()) return i + 1;
    }
  }
  return std::nullopt;
}

// Finds only where a scalar stops, not whether it is well formed: "1-2" is taken as one number.
// edit has refused such text before scanning.
std::optional<std::size_t> scalar_end(std::string_view text, std::size_t at) {
  for (std::string_view literal : {"true", "false", "null"}) {
    if (text.substr(at, literal.size()) == literal) return at + literal.size();
  }
  std::size_t i = at;
  while (i < text.size() && std::string_view("0123456789+-.eE").find(text[i]) != std::string_view::npos) ++i;
  if (i == at) return std::nullopt;
  return i;
}

std::optional<base::json> parse_value(std::string_view text) {
  base::StrictOptions options;
  options.reject_duplicate_keys = false;
  auto parsed = base::parse_strict(text, options);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// With `from` equal to `to` nothing is cut, and `with` is inserted there.
std::string replaced(std::string_view text, std::size_t from, std::size_t to, std::string_view with) {
  std::string out;
  out.reserve(text.size() - (to - from) + with.size());
  out.append(text.substr(0, from));
  out.append(with);
  out.append(text.substr(to));
  return out;
}

// The byte range that takes member `index` out of `object`, with its
// separator where it has one.
std::pair<std::size_t, std::size_t> removal_range(const Object& object, std::size_t index) {
  const auto& members = object.members;
  const Member& entry = members[index];
  // A sole member has no comma to take; the whitespace around it stays between the braces.
  if (members.size() == 1) return {entry.key_start, entry.value_end};
  // The last member goes together with the comma before it, which would otherwise be left
  // trailing. In {"a": 1, "b": 2}, removing "b" cuts bytes 7 to 15 and leaves {"a": 1}.
  if (index + 1 == members.size()) return {members[index - 1].value_end, entry.value_end};
  // Any other member goes with the comma after it and the space up to the next key. In {"a": 1,
  // "b": 2}, removing "a" cuts bytes 1 to 9 and leaves {"b": 2}.
  std::size_t end = skip_space(object.text, entry.value_end);
  if (end < object.text.size() && object.text[end] == ',') ++end;
  end = skip_space(object.text, end);
  return {entry.key_start, std::min(end, members[index + 1].key_start)};
}

}  // namespace

std::optional<Token> token(std::string_view text, std::size_t offset) {
  const std::size_t at = skip_space(text, offset);
  if (at >= text.size()) return std::nullopt;
  const char c = text[at];
  if (c == '"') {
    auto end = string_end(text, at);
    if (!end) return std::nullopt;
    auto decoded = parse_value(text.substr(at, *end - at));
    if (!decoded || !decoded->is_string()) return std::nullopt;
    return Token{*end, decoded->get<std::string>()};
  }
  if (c == '{' || c == '[') {
    auto end = nested_end(text, at);
    if (!end) return std::nullopt;
    return Token{*end, std::nullopt};
  }
  auto end = scalar_end(text, at);
  if (!end) return std::nullopt;
  return Token{*end, std::nullopt};
}

// The result keeps a view of `text`, which must outlive it. Scanning stops at the closing brace,
// and whatever follows is not looked at.
std::expected<Object, std::string> Object::parse(std::string_view text) {
  Object object;
  object.text = text;
  std::size_t at = skip_space(text, 0);
  if (at >= text.size() || text[at] != '{') return invalid();
  object.brace = at;
  at = skip_space(text, at + 1);
  std::unordered_set<std::string> seen;
  while (true) {
    if (at >= text.size()) return invalid();
    // Accepts an empty object, and also a brace right after a comma, which the validation in edit
    // has already ruled out.
    if (text[at] == '}') return object;
    Member member;
    member.key_start = at;
    auto key = token(text, at);
    if (!key || !key->string) return invalid();
    // Refuses any repeated key at this level, compared after decoding. With two entries of one
    // name, cutting one out would leave the other in force.
    if (!seen.insert(*key->string).second) return invalid();
    member.key = std::move(*key->string);
    at = skip_space(text, key->end);
    if (at >= text.size() || text[at] != ':') return invalid();
    at = skip_space(text, at + 1);
    member.value_start = at;
    auto value = token(text, at);
    if (!value) return invalid();
    member.value_end = value->end;
    object.members.push_back(std::move(member));
    at = skip_space(text, value->end);
    if (at < text.size() && text[at] == ',') {
      at = skip_space(text, at + 1);
    } else if (at >= text.size() || text[at] != '}') {
      return invalid();
    }
  }
}

// The pointer leads into `members` and holds only while that vector is alive and unchanged.
const Member* Object::find(std::string_view key) const {
  for (const auto& member : members) {
    if (member.key == key) return &member;
  }
  return nullptr;
}

std::expected<EditResult, std::string> edit(std::string_view text, const Change& change) {
  // Offsets found in `rest` need `bom` added before they are used on `text`, which keeps its byte
  // order mark.
  const std::size_t bom = text.starts_with(kBom) ? kBom.size() : 0;
  const std::string_view rest = text.substr(bom);
  if (!valid_json(rest)) return invalid();
  auto top = Object::parse(rest);
  if (!top) return std::unexpected(top.error());

  const Member* servers_member = top->find(kServersKey);
  std::optional<Object> servers;
  std::size_t servers_base = 0;
  std::optional<std::size_t> entry_index;
  EditResult result;
  if (servers_member) {
    std::string_view value =
        rest.substr(servers_member->value_start, servers_member->value_end - servers_member->value_start);
    auto parsed = Object::parse(value);
    // A servers value that is not an object, such as null or a list, ends here as an invalid
    // configuration and is never overwritten.
    if (!parsed) return std::unexpected(parsed.error());
    servers = std::move(*parsed);
    // Servers offsets count from the value's own opening brace. For a byte order mark followed by
    // {"mcpServers": {}}, the value starts at 15 in `rest`, so this is 18 and a first entry goes
    // in at 19.
    servers_base = bom + servers_member->value_start;
    for (std::size_t i = 0; i < servers->members.size(); ++i) {
      const Member& member = servers->members[i];
      if (member.key != kEntryName) continue;
      entry_index = i;
      result.entry = parse_value(value.substr(member.value_start, member.value_end - member.value_start));
      // No break is needed after a match, since Object::parse has refused duplicate keys.
      if (!result.entry) return invalid();
    }
  }

  if (std::holds_alternative<Query>(change)) return result;
  if (std::holds_alternative<Remove>(change)) {
    if (!entry_index) return result;
    auto [from, to] = removal_range(*servers, *entry_index);
    // Only the entry is cut; a servers object left empty stays in the file.
    result.text = replaced(text, servers_base + from, servers_base + to, "");
    return result;
  }

  // An insertion never makes a second entry: the caller asks for one only
  // when there is none.
  if (entry_index) return result;
  const auto& command = std::get<ServerCommand>(change);
  std::string inserted;
  std::size_t at = 0;
  if (servers) {
    const bool empty = servers->members.empty();
    inserted = std::string(empty ? "" : ", ") + "\"" + std::string(kEntryName) + "\": " + command.compact();
    // A new entry goes right after the last value, so line breaks and indentation before the
    // closing brace now follow the new entry. In an empty object it goes directly behind the
    // opening brace.
    at = servers_base + (empty ? servers->brace + 1 : servers->members.back().value_end);
  } else {
    // Without a servers object, one holding just this entry is added as the last top-level member,
    // with a comma only if others precede it.
    const bool empty = top->members.empty();
    // A plain (sorted) object: "args" before "command".
    inserted = std::string(empty ? "" : ", ") + "\"" + std::string(kServersKey) + "\": {\"" + std::string(kEntryName) +
               "\":" + base::dump_lossy(command.value()) + "}";
    at = bom + (empty ? top->brace + 1 : top->members.back().value_end);
  }
  result.text = replaced(text, at, at, inserted);
  return result;
}

}  // namespace quillora::mcp_setup::json
