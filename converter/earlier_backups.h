// The earlier backups that swaps replaced, removed on a thread of their own
// so that the main thread, which swaps the files one after another, need
// not wait for the file system to free each one.
#ifndef PRZEKOD_CONVERTER_EARLIER_BACKUPS_H_
#define PRZEKOD_CONVERTER_EARLIER_BACKUPS_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace przekod {

// The most removals waiting at once: each holds the temporary's place among
// those an interrupt removes (platform::kMaxTemporaries), as its temporary
// did, so that an interrupt still removes every one.
inline constexpr std::size_t kEarlierInFlight = 16;

class EarlierBackups {
 public:
  // Starts up to threads threads, the interrupts blocked there (see
  // started): a file system frees files faster for several at once.
  EarlierBackups(const platform::Services& sys, platform::DirHandle dir,
                 int threads);
  // Waits for every removal.
  ~EarlierBackups();
  EarlierBackups(const EarlierBackups&) = delete;
  EarlierBackups& operator=(const EarlierBackups&) = delete;

  // False where no thread could be started: then nothing may be given.
  bool started() const { return !threads_.empty(); }

  // Discards temporary, under which swap_over_earlier left the earlier
  // backup of name, on a thread; waits while kEarlierInFlight wait.
  void Remove(const std::string& name, const std::string& temporary);

  struct Left {
    std::string name;       // the file whose earlier backup it was
    std::string temporary;  // where it stays
    platform::Failure why;
  };
  // Waits until every removal given is done; those that failed, in order.
  std::vector<Left> Finish();

 private:
  struct Removal {
    std::string name;
    std::string temporary;
  };
  void Work();

  const platform::Services& sys_;
  const platform::DirHandle dir_;
  std::mutex mutex_;
  std::condition_variable given_;  // a removal waits, or stopping_
  std::condition_variable done_;   // one was done
  std::deque<Removal> waiting_;
  int busy_ = 0;  // removals taken from waiting_, not yet done
  bool stopping_ = false;
  std::vector<Left> left_;
  std::vector<std::thread> threads_;
};

}  // namespace przekod

#endif  // PRZEKOD_CONVERTER_EARLIER_BACKUPS_H_
