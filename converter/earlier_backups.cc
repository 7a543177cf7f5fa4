// The removal of earlier backups on a thread of their own (see
// earlier_backups.h).
#include "converter/earlier_backups.h"

#include <system_error>
#include <utility>

namespace przekod {

EarlierBackups::EarlierBackups(const platform::Services& sys,
                               platform::DirHandle dir, int threads)
    : sys_(sys), dir_(dir) {
  // Started with the interrupts blocked, which they keep: they are handled
  // on the main thread.
  sys_.hold_interrupts(true);
  for (int i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      break;  // fewer, or none: then the caller removes each one itself
    }
  }
  sys_.hold_interrupts(false);
}

EarlierBackups::~EarlierBackups() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  given_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void EarlierBackups::Remove(const std::string& name,
                            const std::string& temporary) {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return waiting_.size() < kEarlierInFlight; });
  waiting_.push_back(Removal{name, temporary});
  lock.unlock();
  given_.notify_one();
}

std::vector<EarlierBackups::Left> EarlierBackups::Finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return waiting_.empty() && busy_ == 0; });
  std::vector<Left> left;
  left.swap(left_);
  return left;
}

void EarlierBackups::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    given_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    // Every removal given is made before the thread ends.
    if (waiting_.empty()) return;
    Removal removal = std::move(waiting_.front());
    waiting_.pop_front();
    ++busy_;
    lock.unlock();
    const platform::Result<bool> discarded =
        sys_.discard_temporary(dir_, removal.temporary);
    const bool removed = discarded.value;
    const platform::Failure why = discarded.why;
    lock.lock();
    --busy_;
    if (!removed) {
      left_.push_back(Left{std::move(removal.name),
                           std::move(removal.temporary), why});
    }
    done_.notify_all();
  }
}

}  // namespace przekod
