#pragma once

#include <chrono>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/runtime_future.h"
#include "framework/core/app.h"

namespace quillora::present {

// How long a worker waits for the main thread to answer before it goes on
// without the answer.
inline constexpr std::chrono::milliseconds kMainThreadWait{1000};

// Runs `work` on the main thread and answers its result: at once when
// called there, else posted and waited for at most `limit`. A post that
// fails, a late answer or work dropped unrun (the loop ended) give nothing;
// the work may still run later.
template <class F, class T = std::invoke_result_t<F&>>
std::optional<T> on_main_within(const framework::AppHandle& app, F work,
                                std::chrono::milliseconds limit = kMainThreadWait) {
  if (!app.valid()) return std::nullopt;
  if (app.on_main_thread()) return std::optional<T>(work());
  base::Promise<T> promise;
  auto answer = promise.future();
  auto posted = app.run_on_main([app, work = std::move(work), promise = std::make_shared<base::Promise<T>>(
                                                                  std::move(promise))]() mutable {
    if (!app.on_main_thread()) return;
    promise->set(work());
  });
  if (!posted) return std::nullopt;
  if (!answer.wait_for(limit)) return std::nullopt;
  auto result = answer.get();
  if (!result) return std::nullopt;
  return std::optional<T>(std::move(*result));
}

}  // namespace quillora::present
