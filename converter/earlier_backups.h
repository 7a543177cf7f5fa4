// The earlier backups that swaps replaced, removed on threads of their own
// so that the main thread, which swaps the files one after another, need
// not wait for the file system to free each one.
#ifndef PRZEKOD_CONVERTER_EARLIER_BACKUPS_H_
#define PRZEKOD_CONVERTER_EARLIER_BACKUPS_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace przekod {

// The most removals given and not yet done, waiting or under way: each
// holds the temporary's place among those an interrupt removes
// (platform::kMaxTemporaries), as its temporary did, so that an interrupt
// still removes every one. As many threads at most: a removal mostly
// waits for the disk (where the file system frees a file's blocks on the
// device before the call returns), which does many at once far sooner
// than one after another.
inline constexpr std::size_t kEarlierInFlight = 24;

// How long a free thread waits before it looks for removals given without
// a wake-up, and how many such looks find none before it waits to be woken
// instead: while removals keep coming (one a swap), the caller, which
// swaps the files, need not pay a system call to wake a thread for each.
inline constexpr std::chrono::microseconds kEarlierLook{200};
inline constexpr int kEarlierEmptyLooks = 50;

class EarlierBackups {
 public:
  // Starts one thread; more start as removals keep the others at work
  // (see Work), each with the interrupts blocked.
  EarlierBackups(const platform::Services& sys, platform::DirHandle dir);
  // Waits for every removal.
  ~EarlierBackups();
  EarlierBackups(const EarlierBackups&) = delete;
  EarlierBackups& operator=(const EarlierBackups&) = delete;

  // False where no thread could be started: then nothing may be given.
  bool started() const { return started_; }

  // Discards temporary, under which swap_over_earlier left the earlier
  // backup of name, on a thread; waits while kEarlierInFlight are given
  // and not done.
  void Remove(const std::string& name, const std::string& temporary);

  struct Left {
    std::string name;       // the file whose earlier backup it was
    std::string temporary;  // where it stays
    platform::Failure why;
  };
  // Waits until every removal given is done; those that failed, in the
  // order they were given, whichever thread failed first.
  std::vector<Left> Finish();

 private:
  struct Removal {
    std::size_t order;  // of those given
    std::string name;
    std::string temporary;
  };
  void Work();
  // Takes one thread off those waiting for a removal, for the caller's
  // notify: one called is counted free no more, so that no other caller
  // counts on it. Under mutex_.
  void Call();
  // Starts one more thread, called where a thread took a removal and left
  // none free (starting_ set, the thread counted): outside the mutex, which
  // a start would hold for as long as a removal takes.
  void StartAnother();

  const platform::Services& sys_;
  const platform::DirHandle dir_;
  std::mutex mutex_;
  std::condition_variable given_;  // a removal waits, or stopping_
  std::condition_variable done_;   // one was done
  std::deque<Removal> waiting_;
  std::size_t given_count_ = 0;
  int busy_ = 0;  // removals taken from waiting_, not yet done
  int idle_ = 0;   // threads waiting on given_, not called (see Call)
  bool looking_ = false;  // one of them looks for removals now and then
  int calls_ = 0;  // threads called, not yet awake
  bool starting_ = false;  // a thread is being started, not yet begun
  std::size_t counted_ = 0;   // threads started or being started
  std::size_t unlisted_ = 0;  // of those, not yet in threads_
  bool stopping_ = false;
  bool started_ = false;
  std::vector<std::pair<std::size_t, Left>> left_;  // with their order
  std::vector<std::thread> threads_;  // grows under mutex_, never past
                                      // its reserve
};

}  // namespace przekod

#endif  // PRZEKOD_CONVERTER_EARLIER_BACKUPS_H_
