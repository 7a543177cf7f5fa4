// ScanBehind: a large file's counting on a thread of its own, which reads
// the file for itself, behind its conversion.
#include "converter/scan_behind.h"

#include <chrono>
#include <exception>
#include <system_error>

#include "converter/buffers.h"

namespace przekod {

namespace {

// How long the thread sleeps where it has caught the conversion up: less
// than the conversion takes for a block, and no system call of the
// conversion's wakes it.
constexpr std::chrono::microseconds kFollowEvery{100};

}  // namespace

ScanBehind::ScanBehind(const platform::Services& sys, platform::FileHandle in,
                       std::uint64_t from, std::uint64_t size,
                       unsigned char* block, TextScan* scan)
    : sys_(sys), in_(in), size_(size), block_(block), scan_(scan) {
  sys.hold_interrupts(true);
  try {
    thread_ = std::thread([this, from] { Run(from); });
  } catch (const std::system_error&) {
    // No thread: the caller reads and counts as it converts.
  }
  sys.hold_interrupts(false);
}

ScanBehind::~ScanBehind() {
  if (!thread_.joinable()) return;
  StopAt(0);
  thread_.join();
}

void ScanBehind::StopAt(std::uint64_t offset) {
  stop_at_.store(offset, std::memory_order_relaxed);
}

void ScanBehind::Finish() {
  ConvertedUpTo(UINT64_MAX);
  if (thread_.joinable()) thread_.join();
  if (thrown_) std::rethrow_exception(thrown_);
}

void ScanBehind::Run(std::uint64_t from) {
  std::uint64_t at = from;
  while (at < size_) {
    const std::uint64_t left = size_ - at;
    const std::uint64_t want = left < kBlockSize ? left : kBlockSize;
    while (converted_.load(std::memory_order_relaxed) < at + want &&
           at < stop_at_.load(std::memory_order_relaxed)) {
      std::this_thread::sleep_for(kFollowEvery);
    }
    if (at >= stop_at_.load(std::memory_order_relaxed)) return;
    platform::Result<std::int64_t> got;
    try {
      got = sys_.read_at(in_, block_, static_cast<std::size_t>(want), at);
    } catch (...) {
      // Memory running out, say: thrown again on the caller's thread, whose
      // preparation then lets the file go.
      thrown_ = std::current_exception();
      got.value = -1;
    }
    if (got.value < 0) {
      failed_ = true;
      failed_at_ = at;
      why_ = got.why;
      return;
    }
    if (got.value == 0) return;  // shorter now than at its open
    ScanBytes(block_, static_cast<std::size_t>(got.value), scan_);
    at += static_cast<std::uint64_t>(got.value);
    if (ScanDecided(*scan_)) {
      decided_end_ = at;
      decided_.store(true, std::memory_order_relaxed);
      return;
    }
  }
}

}  // namespace przekod
