// ScanBehind: a large file's counting on a thread of its own, and the
// wait that lets the conversion stay a block ahead.
#include "converter/scan_behind.h"

#include <chrono>
#include <system_error>

namespace przekod {

namespace {

// How long a thread waiting for the other polls before it sleeps: longer
// than a block takes to read and convert, so that neither sleeps between
// blocks while a file goes through.
constexpr std::chrono::microseconds kPollFor{300};

// Polls ready() for up to kPollFor; returns whether it became true. Each
// turn gives the processor away (a system call, cheap where nothing else
// waits for it): where the two threads share a processor, or others keep
// them waiting, the one polled for runs meanwhile.
template <typename Ready>
bool PollFor(Ready ready) {
  const auto until = std::chrono::steady_clock::now() + kPollFor;
  for (;;) {
    if (ready()) return true;
    std::this_thread::yield();
    if (std::chrono::steady_clock::now() > until) return false;
  }
}

// A sleeper looks again this often, woken or not.
constexpr std::chrono::milliseconds kLookAgainEvery{2};

// Sleeps on changed until ready(); sleeping is set meanwhile, so that the
// other thread, having made ready() true, sees that it must wake this one.
// That handshake (each side stores its own flag, then loads the other's)
// holds only under sequentially consistent order: weakened to acquire and
// release, both loads may see the old values and the wake-up be missed.
// The wait is therefore timed: a missed wake-up costs a moment, never a
// hang, whatever order the atomics are given. The sleeper loads the
// counters again at every timeout, and a store to an atomic becomes
// visible to later loads of it in a finite time under any order, relaxed
// too; and what it waits for the other thread makes true without waiting
// for it (a block handed, a block counted, the stop), so no two waits can
// wait on each other.
template <typename Ready>
void Sleep(std::mutex* mutex, std::condition_variable* changed,
           std::atomic<bool>* sleeping, Ready ready) {
  std::unique_lock<std::mutex> lock(*mutex);
  sleeping->store(true);
  while (!ready()) changed->wait_for(lock, kLookAgainEvery);
  sleeping->store(false);
}

// Wakes the other thread if it sleeps. The lock taken first makes sure it
// is either not yet past its test of ready() or already waiting.
void Wake(std::mutex* mutex, std::condition_variable* changed,
          const std::atomic<bool>& sleeping) {
  if (!sleeping.load()) return;
  { std::lock_guard<std::mutex> lock(*mutex); }
  changed->notify_all();
}

}  // namespace

ScanBehind::ScanBehind(const platform::Services& sys, TextScan* scan)
    : scan_(scan) {
  sys.hold_interrupts(true);
  try {
    thread_ = std::thread([this] { Count(); });
  } catch (const std::system_error&) {
    // No thread: the caller counts as it reads.
  }
  sys.hold_interrupts(false);
}

ScanBehind::~ScanBehind() {
  if (!started()) return;
  stopping_.store(true);
  Wake(&mutex_, &changed_, counter_sleeps_);
  thread_.join();
}

void ScanBehind::Hand(const unsigned char* data, std::size_t size) {
  const std::size_t handed = handed_.load();
  jobs_[handed % kBlocks] = {data, size};
  handed_.store(handed + 1);
  Wake(&mutex_, &changed_, counter_sleeps_);
}

void ScanBehind::WaitUntilLeft(std::size_t left) {
  const auto ready = [&] { return handed_.load() - counted_.load() <= left; };
  if (!PollFor(ready)) Sleep(&mutex_, &changed_, &caller_sleeps_, ready);
}

void ScanBehind::Count() {
  const auto ready = [&] {
    return counted_.load() != handed_.load() || stopping_.load();
  };
  for (;;) {
    if (!PollFor(ready)) Sleep(&mutex_, &changed_, &counter_sleeps_, ready);
    const std::size_t counted = counted_.load();
    if (counted == handed_.load()) return;  // stopping, and all counted
    const Job job = jobs_[counted % kBlocks];
    if (!decided()) {
      ScanBytes(job.data, job.size, scan_);
      decided_.store(ScanDecided(*scan_), std::memory_order_relaxed);
    }
    counted_.store(counted + 1);
    Wake(&mutex_, &changed_, caller_sleeps_);
  }
}

}  // namespace przekod
