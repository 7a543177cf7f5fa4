// The removal of earlier backups on threads of their own (see
// earlier_backups.h).
#include "converter/earlier_backups.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace przekod {

EarlierBackups::EarlierBackups(const platform::Services& sys,
                               platform::DirHandle dir)
    : sys_(sys), dir_(dir) {
  threads_.reserve(kEarlierInFlight);
  // Started with the interrupts blocked, which it keeps, and so do the
  // threads it starts: they are handled on the main thread. One only: a
  // run over files already converted replaces no backup at all.
  sys_.hold_interrupts(true);
  try {
    threads_.emplace_back([this] { Work(); });
    started_ = true;
    counted_ = 1;
  } catch (const std::system_error&) {
    // None: then the caller removes each one itself.
  }
  sys_.hold_interrupts(false);
}

EarlierBackups::~EarlierBackups() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;  // from now on no thread starts another
    done_.wait(lock, [this] { return unlisted_ == 0; });
  }
  given_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void EarlierBackups::Remove(const std::string& name,
                            const std::string& temporary) {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] {
    return waiting_.size() + static_cast<std::size_t>(busy_) <
           kEarlierInFlight;
  });
  waiting_.push_back(Removal{given_count_++, name, temporary});
  // A wake-up costs the caller, which swaps the files, a system call: only
  // where no thread is at work or looking, or where those at work are so
  // slow that the next call would wait for a place. Otherwise the next of
  // them to finish or look takes it, and each that takes one calls another
  // (see Work).
  const bool wake =
      idle_ > 0 &&
      ((busy_ == 0 && !looking_) ||
       waiting_.size() + static_cast<std::size_t>(busy_) >= kEarlierInFlight);
  if (wake) Call();
  lock.unlock();
  if (wake) given_.notify_one();
}

void EarlierBackups::Call() {
  --idle_;
  ++calls_;
}

std::vector<EarlierBackups::Left> EarlierBackups::Finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return waiting_.empty() && busy_ == 0; });
  std::sort(left_.begin(), left_.end(),
            [](const std::pair<std::size_t, Left>& a,
               const std::pair<std::size_t, Left>& b) {
              return a.first < b.first;
            });
  std::vector<Left> left;
  for (std::pair<std::size_t, Left>& failed : left_) {
    left.push_back(std::move(failed.second));
  }
  left_.clear();
  return left;
}

void EarlierBackups::StartAnother() {
  std::thread thread;
  try {
    thread = std::thread([this] { Work(); });
  } catch (const std::system_error&) {
    // Fewer at once: those there take the rest in turn.
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread.joinable()) {
      threads_.push_back(std::move(thread));
    } else {
      starting_ = false;  // the next to take one may try again
      --counted_;
    }
    --unlisted_;
  }
  done_.notify_all();  // the destructor may wait for it
}

void EarlierBackups::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Begun: the next thread may start, by this one too as it takes one.
  starting_ = false;
  int empty_looks = 0;  // in a row, while this thread is the one looking
  for (;;) {
    if (waiting_.empty() && !stopping_) {
      ++idle_;
      // One free thread looks for what was given without a wake-up, until
      // none has come for a while.
      const bool looks = !looking_ && empty_looks < kEarlierEmptyLooks;
      if (looks) {
        looking_ = true;
        given_.wait_for(lock, kEarlierLook, [this] {
          return calls_ > 0 || stopping_ || !waiting_.empty();
        });
        looking_ = false;
        empty_looks = waiting_.empty() ? empty_looks + 1 : 0;
      } else {
        given_.wait(lock, [this] { return calls_ > 0 || stopping_; });
        empty_looks = 0;  // woken: removals come again
      }
      if (calls_ > 0) {
        --calls_;
      } else {
        --idle_;  // woken to stop, or looked, not called
      }
    }
    // Every removal given is made before the thread ends. Called, another
    // may have taken it meanwhile: then it waits again.
    if (waiting_.empty()) {
      if (stopping_) return;
      continue;
    }
    Removal removal = std::move(waiting_.front());
    waiting_.pop_front();
    ++busy_;
    // More wait: another thread takes the next at once, so that as many go
    // to the disk together as wait. Where none is left free, one more
    // starts: it takes what waits, or stays free for the next.
    const bool call = !waiting_.empty() && idle_ > 0;
    if (call) Call();
    const bool start = idle_ == 0 && !stopping_ && !starting_ &&
                       counted_ < kEarlierInFlight;
    if (start) {
      starting_ = true;
      ++counted_;
      ++unlisted_;
    }
    lock.unlock();
    // Woken once the lock is free: woken under it, the thread would wait
    // for the lock at once, and the caller of Remove, which swaps the
    // files, would often sleep behind it.
    if (call) given_.notify_one();
    if (start) StartAnother();
    const platform::Result<bool> discarded =
        sys_.discard_temporary(dir_, removal.temporary);
    const bool removed = discarded.value;
    const platform::Failure why = discarded.why;
    lock.lock();
    --busy_;
    if (!removed) {
      left_.emplace_back(removal.order,
                         Left{std::move(removal.name),
                              std::move(removal.temporary), why});
    }
    done_.notify_all();
  }
}

}  // namespace przekod
