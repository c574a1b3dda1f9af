#pragma once

#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace quillora::base {

// A value read on threads that must never wait (the main thread) and changed
// by writers whose change is followed by slow work in the change's order (a
// save with its flushes). Readers take the value as it is now, an immutable
// snapshot, behind a lock held only to copy or swap one pointer; writers
// take turns among themselves for as long as their work lasts, and publish
// a new value that replaces the old one for every later reader.
//
//   SnapshotCell<std::vector<int>> cell;
//   auto seen = cell.read();               // never waits for a writer
//   auto turn = cell.write();              // waits for earlier writers
//   auto next = turn.current(); next.push_back(1);
//   turn.publish(std::move(next));         // readers see it from now on
//   save(turn.current());                  // still this writer's turn
template <typename T>
class SnapshotCell {
 public:
  // One writer's turn: no other writer publishes until it goes away.
  class Writer {
   public:
    explicit Writer(SnapshotCell& cell) : turn_(cell.turn_), cell_(&cell) {}

    // The value last published.
    [[nodiscard]] const T& current() const { return *cell_->current_; }

    void publish(T next) {
      auto replaced = std::make_shared<const T>(std::move(next));
      {
        std::lock_guard swap(cell_->swap_);
        cell_->current_.swap(replaced);
      }
      // The old value goes here, outside the swap lock, unless a reader
      // still holds it.
    }

   private:
    std::unique_lock<std::mutex> turn_;
    SnapshotCell* cell_;
  };

  SnapshotCell() : current_(std::make_shared<const T>()) {}
  explicit SnapshotCell(T value) : current_(std::make_shared<const T>(std::move(value))) {}
  SnapshotCell(const SnapshotCell&) = delete;
  SnapshotCell& operator=(const SnapshotCell&) = delete;

  // The value as last published; never null.
  [[nodiscard]] std::shared_ptr<const T> read() const {
    std::lock_guard swap(swap_);
    return current_;
  }

  // A copy of the value as last published.
  [[nodiscard]] T snapshot() const { return *read(); }

  // Waits for the writers before it.
  [[nodiscard]] Writer write() { return Writer(*this); }

  // Changes a copy of the value with `change` and publishes it, in one
  // writer's turn; answers what `change` answers.
  template <typename F>
  decltype(auto) update(F&& change) {
    Writer turn = write();
    T next = turn.current();
    if constexpr (std::is_void_v<decltype(std::forward<F>(change)(next))>) {
      std::forward<F>(change)(next);
      turn.publish(std::move(next));
    } else {
      auto answer = std::forward<F>(change)(next);
      turn.publish(std::move(next));
      return answer;
    }
  }

 private:
  std::mutex turn_;           // held by a writer for its whole turn
  mutable std::mutex swap_;   // held only to copy or swap `current_`
  std::shared_ptr<const T> current_;  // written under both locks
};

}  // namespace quillora::base
