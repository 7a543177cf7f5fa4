// ScanBehind: a large file's counting on a thread of its own, and the
// wait that lets the conversion stay a block ahead.
#include "converter/scan_behind.h"

#include <chrono>
#include <exception>
#include <system_error>

#include "converter/buffers.h"

namespace przekod {

namespace {

// How long a thread waiting for the other keeps looking before it sleeps:
// longer than a block takes to read and convert, so that neither sleeps
// between the blocks of a file. A sleeping thread woken each block cost,
// on the virtual machines we measured on, more than the thread saved.
constexpr std::chrono::microseconds kLookFor{300};

inline void Pause() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  __builtin_ia32_pause();
#endif
}

// Waits until ready(): looking, then asleep on changed, with *sleeping set
// under the mutex, which the other thread takes before it tests it.
template <typename Ready>
void Wait(std::mutex* mutex, std::condition_variable* changed, bool* sleeping,
          Ready ready) {
  const auto until = std::chrono::steady_clock::now() + kLookFor;
  for (int turn = 1;; ++turn) {
    if (ready()) return;
    Pause();
    if (turn % 64 == 0 && std::chrono::steady_clock::now() > until) break;
  }
  std::unique_lock<std::mutex> lock(*mutex);
  *sleeping = true;
  while (!ready()) changed->wait(lock);
  *sleeping = false;
}

// Wakes the other thread where it sleeps. Taken after the change that makes
// its ready() true, the mutex makes sure it either tests ready() after the
// change or is already asleep.
void Wake(std::mutex* mutex, std::condition_variable* changed,
          const bool* sleeping) {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(*mutex);
    wake = *sleeping;
  }
  if (wake) changed->notify_one();
}

}  // namespace

ScanBehind::ScanBehind(const platform::Services& sys, platform::FileHandle in,
                       unsigned char* first, unsigned char* second,
                       TextScan* scan)
    : sys_(sys), in_(in), blocks_{first, second}, scan_(scan) {
  sys.hold_interrupts(true);
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // No thread: the caller reads and counts as it converts.
  }
  sys.hold_interrupts(false);
}

ScanBehind::~ScanBehind() { Finish(); }

void ScanBehind::Finish() {
  if (!thread_.joinable()) return;
  // A thread not yet at its end (the caller gave up early) stops at its
  // next block.
  stop_.store(true);
  Wake(&mutex_, &reader_wakes_, &reader_sleeps_);
  thread_.join();
}

std::int64_t ScanBehind::Next(const unsigned char** data,
                              platform::Failure* why) {
  const std::size_t taken = taken_++;
  Wait(&mutex_, &caller_wakes_, &caller_sleeps_,
       [&] { return read_.load() > taken; });
  const Read& read = reads_[taken % 4];
  if (read.got < 0 && thrown_) std::rethrow_exception(thrown_);
  *data = read.data;
  if (read.got < 0) *why = read.why;
  return read.got;
}

void ScanBehind::Release() {
  released_.fetch_add(1);
  Wake(&mutex_, &reader_wakes_, &reader_sleeps_);
}

void ScanBehind::Run() {
  for (std::size_t k = 0;; ++k) {
    // Block k goes where block k - 2 was (the caller's own is block -1):
    // once that is let go.
    Wait(&mutex_, &reader_wakes_, &reader_sleeps_,
         [&] { return released_.load() >= k || stop_.load(); });
    if (stop_.load()) return;
    unsigned char* const block = blocks_[k % 2];
    Read& read = reads_[k % 4];
    platform::Result<std::int64_t> got;
    try {
      got = sys_.read(in_, block, kBlockSize);
    } catch (...) {
      // Memory running out, say: thrown again on the caller's thread, whose
      // preparation then lets the file go.
      thrown_ = std::current_exception();
      got.value = -1;
    }
    read = {block, got.value, got.why};
    const bool last = read.got <= 0;
    read_.store(k + 1);
    Wake(&mutex_, &caller_wakes_, &caller_sleeps_);
    if (last) return;
    ScanBytes(block, static_cast<std::size_t>(read.got), scan_);
    if (ScanDecided(*scan_)) {
      // Nothing read after it: the caller is told the file ends here.
      reads_[(k + 1) % 4] = {nullptr, 0, {}};
      read_.store(k + 2);
      Wake(&mutex_, &caller_wakes_, &caller_sleeps_);
      return;
    }
  }
}

}  // namespace przekod
