#pragma once

#include <memory>
#include <mutex>
#include <stop_token>

#include "base/tools.h"

namespace quillora::chatgpt::oauth {

// Serialises the writes to the stored account within this process: the
// refresh (load, post, save or delete as one step), the sign-in's save and
// the sign-out's delete. Two asks that find the token expired at once would
// otherwise both spend the same refresh token; with a service that rotates
// refresh tokens the loser is refused and would delete the record the
// winner had just saved.
struct AccountLock {
  std::mutex mutex;
};

// What the account operations run with besides the store and endpoints:
// curl and the opener come from `context` (with its environment and clock),
// `lock` is shared by every operation on the same account (never null),
// and `stop` (the application's quit) ends every wait.
struct AccountContext {
  base::Context context;
  std::shared_ptr<AccountLock> lock = std::make_shared<AccountLock>();
  std::stop_token stop;
};

}  // namespace quillora::chatgpt::oauth
