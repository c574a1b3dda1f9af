#pragma once

#include <concepts>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/tools.h"
#include "git/github_account/keychain_records.h"

// The GitHub account in one generic-password Keychain item, reached only
// through the `security` tool (`ToolPaths::security`). Nothing is cached
// and nothing is logged: every operation asks the tool anew, and every
// failure is the single code `AccountError::kKeychain`.
namespace quillora::git::github_account::keychain {

inline constexpr std::string_view kService = "com.quillora.desktop.github";
// Where earlier versions kept the account: read, copied forward, deleted.
inline constexpr std::string_view kLegacyService = "org.quillora.desktop.github";
inline constexpr std::string_view kAccount = "device-flow";

// How the tool tells that no item matched (it runs with LC_ALL=C).
inline constexpr std::string_view kNotFoundPhrase = "could not be found in the keychain";

template <class T>
using Result = std::expected<T, AccountError>;

// What a GitHub account store offers; `Keychain` is the one implementation
// and callers name it directly.
template <class S>
concept Store = requires(const S& store, const Credential& credential) {
  { store.load() } -> std::same_as<Result<std::optional<Credential>>>;
  { store.save(credential) } -> std::same_as<Result<void>>;
  { store.clear() } -> std::same_as<Result<void>>;
};

class Keychain {
 public:
  // `stop` (the application's quit) ends a tool run in flight, which then
  // counts as a failure.
  explicit Keychain(base::Context context, std::stop_token stop = {});

  // The credential under `service`; none when the tool says no item
  // matched. A locked or missing keychain is an error, never none.
  [[nodiscard]] Result<std::optional<Credential>> load_from(std::string_view service) const;

  // The current item, else the legacy one, which is then copied forward
  // (the copy's failure is ignored; the legacy item stays).
  [[nodiscard]] Result<std::optional<Credential>> load() const;

  // Writes the current item (replacing it) and reads it back to check.
  [[nodiscard]] Result<void> save(const Credential& credential) const;

  // Deletes the current and the legacy item, then checks that a load finds
  // nothing.
  [[nodiscard]] Result<void> clear() const;

 private:
  base::Context context_;
  std::stop_token stop_;
};

static_assert(Store<Keychain>);

// The tool's printed password, as the JSON text itself or as its hex form
// (either case), read as a valid credential; `kKeychain` for anything else.
[[nodiscard]] Result<Credential> read_password(std::string_view printed);

// The one line a save writes to the tool's interactive mode: the credential
// only as hex of its JSON text, ending in a line feed.
[[nodiscard]] std::string save_line(const Credential& credential);

}  // namespace quillora::git::github_account::keychain
