/*
 * Inserts, removes or reads one entry of the mcp_servers table in a TOML text while the rest of
 * the bytes stay as they are. edit parses the text with toml++ to learn what it means, then scans
 * it for the offsets of its statements. How the servers table is written selects the place and
 * form of the splice. The spliced text is parsed again and compared with the old document, and a
 * difference outside the entry turns the whole change into an error. Offsets hold only for the
 * text they were scanned from, so removal scans again after each cut.
 */
#include "mcp_setup/toml.h"

#include <cmath>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "mcp_setup/toml_scan.h"

namespace quillora::mcp_setup::toml {
namespace {

using scan::KeyPath;
using scan::Statement;

// A byte order mark may stand only at the very start, so text added at the top goes behind these
// three bytes.
constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kServers = "mcp_servers";
// Removals go one definition at a time; an entry is never spread wider.
constexpr int kMaxRemovals = 1000;

std::unexpected<std::string> invalid() { return std::unexpected(std::string(kInvalidConfig)); }

// toml++ reports a syntax error by throwing; turning that into an empty result lets callers treat
// bad text like their other failures.
std::optional<::toml::table> parse(std::string_view text) {
  try {
    return ::toml::parse(text);
  } catch (const ::toml::parse_error&) {
    return std::nullopt;
  }
}

// The entry as the ownership record would hold it, null for any other
// shape, none when there is no entry.
std::optional<base::json> entry_of(const ::toml::table* servers) {
  if (servers == nullptr) return std::nullopt;
  const ::toml::node* node = servers->get(kEntryName);
  if (node == nullptr) return std::nullopt;
  const ::toml::table* table = node->as_table();
  // A third key, say env, gives null and not none: the entry still counts as present, so edit will
  // not insert a second one.
  if (table == nullptr || table->size() != 2) return base::json(nullptr);
  const auto* command = table->get_as<std::string>("command");
  const auto* args = table->get_as<::toml::array>("args");
  if (command == nullptr || args == nullptr) return base::json(nullptr);
  std::vector<std::string> list;
  for (const auto& element : *args) {
    const auto* text = element.as_string();
    if (text == nullptr) return base::json(nullptr);
    list.push_back(text->get());
  }
  return base::json{{"command", command->get()}, {"args", std::move(list)}};
}

// True when both are values of type T and equal.
template <class T>
bool same_value(const ::toml::node& a, const ::toml::node& b) {
  const auto* x = a.as<T>();
  const auto* y = b.as<T>();
  return x != nullptr && y != nullptr && x->get() == y->get();
}

// Same values; a NaN equals a NaN, so a file holding one can be checked.
bool same(const ::toml::node& a, const ::toml::node& b);

// With equal sizes, finding each key of a in b proves that the key sets match. The order of keys
// plays no part.
bool same_tables(const ::toml::table& a, const ::toml::table& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [key, value] : a) {
    const ::toml::node* other = b.get(key.str());
    if (other == nullptr || !same(value, *other)) return false;
  }
  return true;
}

bool same(const ::toml::node& a, const ::toml::node& b) {
  // Equal types are settled first, so the casts of b below cannot yield null.
  if (a.type() != b.type()) return false;
  if (const auto* table = a.as_table()) return same_tables(*table, *b.as_table());
  if (const auto* array = a.as_array()) {
    const auto& other = *b.as_array();
    if (array->size() != other.size()) return false;
    for (std::size_t i = 0; i < array->size(); ++i) {
      if (!same(*array->get(i), *other.get(i))) return false;
    }
    return true;
  }
  if (const auto* number = a.as_floating_point()) {
    const double x = number->get();
    const double y = b.as_floating_point()->get();
    return (std::isnan(x) && std::isnan(y)) || x == y;
  }
  // At most one of these calls finds its type in both nodes; the others get null and answer false.
  return same_value<std::string>(a, b) || same_value<std::int64_t>(a, b) || same_value<bool>(a, b) ||
         same_value<::toml::date>(a, b) || same_value<::toml::time>(a, b) || same_value<::toml::date_time>(a, b);
}

// The first line feed decides for the whole text: "a\r\nb\n" gives "\r\n", and a text without a
// line feed gives "\n".
std::string line_end_of(std::string_view text) {
  const auto feed = text.find('\n');
  return feed != std::string_view::npos && feed > 0 && text[feed - 1] == '\r' ? "\r\n" : "\n";
}

// Compares whole key parts and also accepts longer paths, so a prefix of mcp_servers and the
// entry's name matches mcp_servers.e.command too, where e is that name.
bool starts_with(const KeyPath& path, std::initializer_list<std::string_view> prefix) {
  if (path.size() < prefix.size()) return false;
  std::size_t i = 0;
  for (auto part : prefix) {
    if (path[i++] != part) return false;
  }
  return true;
}

bool is_header(const Statement& statement) { return statement.kind != Statement::Kind::kKeyValue; }

std::string inline_entry(const ServerCommand& command) {
  std::string args;
  for (const auto& arg : command.args) {
    // An empty first argument still gets its comma, because basic_string has already made it two
    // quotes. The arguments "" and "x" become "", "x".
    if (!args.empty()) args += ", ";
    args += basic_string(arg);
  }
  return fmt::format("{{ command = {}, args = [{}] }}", basic_string(command.command), args);
}

// Replaces the bytes from `from` up to but not including `to`; equal offsets make it a pure
// insertion.
std::string spliced(std::string_view text, std::size_t from, std::size_t to, std::string_view with) {
  std::string out;
  out.reserve(text.size() + with.size());
  out.append(text.substr(0, from)).append(with).append(text.substr(to));
  return out;
}

// `line` as a new line after the line that ends at `line_end`. After a last
// line without a line end, the new line takes the line end before it.
std::string insert_after(std::string_view text, std::size_t line_end, std::size_t next_line, std::string_view line,
                         std::string_view eol) {
  if (next_line > line_end) return spliced(text, next_line, next_line, std::string(line) + std::string(eol));
  // With "a = 1" both offsets are 5, so the result is "a = 1", a line end and the new line, again
  // without a line end at the close.
  return spliced(text, line_end, line_end, std::string(eol) + std::string(line));
}

// Takes out the lines from `line_start` to `line_end` with their line end;
// a last line without one goes with the line end before it.
std::string remove_lines(std::string_view text, std::size_t line_start, std::size_t line_end, std::size_t next_line) {
  if (next_line > line_end || line_start == 0) return spliced(text, line_start, next_line, "");
  // For "x=1\r\ny=2" and the line at 5, from starts at the line feed, 4, and steps back over the
  // carriage return to 3, which leaves "x=1".
  std::size_t from = line_start - 1;
  if (from > 0 && text[from - 1] == '\r') --from;
  return spliced(text, from, next_line, "");
}

// How the text spells the servers table: not at all, as mcp_servers = { ... }, under its own
// [mcp_servers] header, or only through longer paths such as [mcp_servers.x] or mcp_servers.x =
// ... at the root.
enum class Shape { kNone, kInline, kSection, kRoot };

// What the scan found, with `under` running parallel to `statements`. The offsets inside belong to
// the scanned text and are useless after a splice.
struct Layout {
  std::vector<Statement> statements;
  // The header path each statement lies under (empty at the root).
  std::vector<KeyPath> under;
  // Index in statements of the [mcp_servers] header.
  std::optional<std::size_t> section;
  // Index in statements of the root key mcp_servers, whose value is the inline table.
  std::optional<std::size_t> inline_definition;
};

std::optional<Layout> layout_of(std::string_view text) {
  auto statements = scan::statements(text);
  if (!statements) return std::nullopt;
  Layout layout;
  KeyPath current;
  for (std::size_t i = 0; i < statements->size(); ++i) {
    const Statement& statement = (*statements)[i];
    if (is_header(statement)) current = statement.path;
    // A header's path is already complete, so nothing is recorded as lying above it; a key needs
    // the path of the last header before it.
    layout.under.push_back(is_header(statement) ? KeyPath{} : current);
    if (statement.kind == Statement::Kind::kTable && statement.path == KeyPath{std::string(kServers)}) {
      layout.section = i;
    }
    // Only a key ahead of all headers counts. Under [other] the same key would mean
    // other.mcp_servers.
    if (!is_header(statement) && current.empty() && statement.path == KeyPath{std::string(kServers)}) {
      layout.inline_definition = i;
    }
  }
  // Moved only after the loop, which still reads the statements through references.
  layout.statements = std::move(*statements);
  return layout;
}

std::optional<std::string> insert(std::string_view text, Shape shape, const Layout& layout,
                                  const ServerCommand& command) {
  const std::string eol = line_end_of(text);
  const std::string entry = inline_entry(command);
  const auto& statements = layout.statements;
  switch (shape) {
    case Shape::kNone: {
      // A new section goes at the very end, where no later key can fall under its header. "a = 1"
      // first gets its missing line end and then an empty line; an empty text, or one with only
      // the byte order mark, gets neither.
      std::string out(text);
      const std::size_t bom = text.starts_with(kBom) ? kBom.size() : 0;
      if (text.size() > bom) {
        if (!text.ends_with('\n')) out += eol;
        out += eol;
      }
      return out + "[" + std::string(kServers) + "]" + eol + std::string(kEntryName) + " = " + entry + eol;
    }
    case Shape::kInline: {
      if (!layout.inline_definition) return std::nullopt;
      auto table = scan::inline_table(text, statements[*layout.inline_definition].value_start);
      if (!table) return std::nullopt;
      const std::string member = std::string(kEntryName) + " = " + entry;
      if (table->members.empty()) return spliced(text, table->brace + 1, table->brace + 1, member);
      // The member goes straight after the last value: { a = 1 } becomes { a = 1, e = ... }, and
      // the blank before the brace stays.
      const std::size_t at = table->members.back().value_end;
      return spliced(text, at, at, ", " + member);
    }
    case Shape::kSection: {
      const std::string line = std::string(kEntryName) + " = " + entry;
      // The line goes below the last key of the section, or below the header when it has no keys.
      // Past the next header it would belong to another table.
      const Statement* after = &statements[*layout.section];
      for (std::size_t i = *layout.section + 1; i < statements.size() && !is_header(statements[i]); ++i) {
        after = &statements[i];
      }
      return insert_after(text, after->line_end, after->next_line, line, eol);
    }
    case Shape::kRoot: {
      const std::string line = std::string(kServers) + "." + std::string(kEntryName) + " = " + entry;
      // A root key has to stand before the first header, so the search stops there. A place after
      // the last mcp_servers key is preferred, then one after the last root key.
      const Statement* last_servers = nullptr;
      const Statement* last_root = nullptr;
      for (std::size_t i = 0; i < statements.size() && !is_header(statements[i]); ++i) {
        last_root = &statements[i];
        if (starts_with(statements[i].path, {kServers})) last_servers = &statements[i];
      }
      if (const Statement* after = last_servers ? last_servers : last_root) {
        return insert_after(text, after->line_end, after->next_line, line, eol);
      }
      // No key precedes the first header, so the new line becomes the first one in the file.
      const std::size_t top = text.starts_with(kBom) ? kBom.size() : 0;
      return spliced(text, top, top, line + eol);
    }
  }
  return std::nullopt;
}

// The text without the first member of the inline table that defines the
// entry; the same text when none does.
std::optional<std::string> remove_inline_member(std::string_view text, const Layout& layout) {
  if (!layout.inline_definition) return std::nullopt;
  auto table = scan::inline_table(text, layout.statements[*layout.inline_definition].value_start);
  if (!table) return std::nullopt;
  const auto& members = table->members;
  for (std::size_t i = 0; i < members.size(); ++i) {
    // Dotted members such as e.command = ... match as well; each call takes out one, and remove
    // calls again for the next.
    if (!starts_with(members[i].path, {kEntryName})) continue;
    if (members.size() == 1) return spliced(text, members[i].key_start, members[i].value_end, "");
    // The last member goes together with the comma before it: { a = 1, e = 2 } becomes { a = 1 }.
    if (i + 1 == members.size()) return spliced(text, members[i - 1].value_end, members[i].value_end, "");
    // A member with others behind it takes its own comma and the blanks around that: { e = 2, a =
    // 1 } becomes { a = 1 }. The cut never reaches into the next key.
    std::size_t end = members[i].value_end;
    while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
    if (end < text.size() && text[end] == ',') ++end;
    while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
    return spliced(text, members[i].key_start, std::min(end, members[i + 1].key_start), "");
  }
  return std::string(text);
}

// The text without the first line or section that defines the entry; the
// same text when none does.
std::string remove_line(std::string_view text, const Layout& layout) {
  const auto& statements = layout.statements;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    const Statement& statement = statements[i];
    if (is_header(statement)) {
      if (!starts_with(statement.path, {kServers, kEntryName})) continue;
      // A section goes from its header to the end of its last key. Comments above the header or
      // below the last key's line stay, as they are not statements.
      const Statement* last = &statement;
      for (std::size_t j = i + 1; j < statements.size() && !is_header(statements[j]); ++j) last = &statements[j];
      return remove_lines(text, statement.line_start, last->line_end, last->next_line);
    }
    // The same entry can be e = ... under [mcp_servers] or mcp_servers.e = ... at the root. The
    // header path tells them apart, so an e under some other table is left alone.
    const KeyPath& under = layout.under[i];
    const bool in_section = under == KeyPath{std::string(kServers)} && starts_with(statement.path, {kEntryName});
    const bool at_root = under.empty() && starts_with(statement.path, {kServers, kEntryName});
    if (in_section || at_root) return remove_lines(text, statement.line_start, statement.line_end, statement.next_line);
  }
  return std::string(text);
}

// An entry may be spread over several places, such as [mcp_servers.e] and [mcp_servers.e.env].
// Each round scans the current text and cuts one of them; those two take two rounds, and a third
// that changes nothing ends the loop. Running out of rounds counts as failure.
std::optional<std::string> remove(std::string_view text, Shape shape) {
  std::string current(text);
  for (int round = 0; round < kMaxRemovals; ++round) {
    auto layout = layout_of(current);
    if (!layout) return std::nullopt;
    std::optional<std::string> next =
        shape == Shape::kInline ? remove_inline_member(current, *layout) : remove_line(current, *layout);
    if (!next) return std::nullopt;
    if (*next == current) return current;
    current = std::move(*next);
  }
  return std::nullopt;
}

// The new text must hold the old document, with the entry inserted or
// gone and nothing else changed.
bool keeps_the_rest(const ::toml::table& before, std::string_view text, const Change& change) {
  auto after = parse(text);
  if (!after) return false;
  const ::toml::table* servers = after->get_as<::toml::table>(kServers);
  auto entry = entry_of(servers);
  if (const auto* command = std::get_if<ServerCommand>(&change)) {
    // The entry must read back exactly as the command's value; a missing entry or one of another
    // shape compares unequal.
    if (entry != command->value()) return false;
  } else if (entry) {
    return false;
  }
  // A servers table that held only the entry may come or go with it.
  auto without_entry = [](::toml::table& document) {
    if (auto* servers = document.get_as<::toml::table>(kServers)) {
      servers->erase(kEntryName);
      if (servers->empty()) document.erase(kServers);
    }
  };
  ::toml::table old_rest = before;
  // Both sides lose the entry, as it is in the old document on removal and in the new one on
  // insertion. What is left must be equal in values; comments and spacing are not part of this
  // comparison.
  without_entry(old_rest);
  without_entry(*after);
  return same_tables(old_rest, *after);
}

}  // namespace

std::string basic_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += fmt::format("\\u{:04X}", byte);
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::expected<EditResult, std::string> edit(std::string_view text, const Change& change) {
  auto document = parse(text);
  if (!document) return invalid();
  const ::toml::node* node = document->get(kServers);
  // A plain value or an array of tables under this name leaves no table to put an entry in.
  if (node != nullptr && !node->is_table()) return invalid();
  const ::toml::table* servers = node != nullptr ? node->as_table() : nullptr;

  EditResult result;
  result.entry = entry_of(servers);
  // A query needs no offsets, so it returns before the scan and leaves text unset.
  if (std::holds_alternative<Query>(change)) return result;

  auto layout = layout_of(text);
  if (!layout) return invalid();
  Shape shape = Shape::kNone;
  if (servers != nullptr) {
    // The inline test comes first because such a table has no header; kRoot takes what remains.
    shape = servers->is_inline() ? Shape::kInline : layout->section ? Shape::kSection : Shape::kRoot;
  }

  std::optional<std::string> changed;
  if (const auto* command = std::get_if<ServerCommand>(&change)) {
    // An insertion never replaces an entry: the caller asks only when there
    // is none.
    if (result.entry) return result;
    changed = insert(text, shape, *layout, *command);
  } else if (!result.entry) {
    // Removing an absent entry succeeds with the text unchanged.
    changed = std::string(text);
  } else {
    changed = remove(text, shape);
  }
  // The check runs on each changed text, so a splice that went to the wrong place ends as an error
  // and is never handed to the caller.
  if (!changed || !keeps_the_rest(*document, *changed, change)) return invalid();
  result.text = std::move(changed);
  return result;
}

}  // namespace quillora::mcp_setup::toml
