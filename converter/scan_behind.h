// The short form's counting of a large file on a thread of its own, which
// reads the file for itself behind its conversion: on a machine of several
// processors the counts then cost the conversion next to no time, and the
// two threads share no block.
#ifndef PRZEKOD_CONVERTER_SCAN_BEHIND_H_
#define PRZEKOD_CONVERTER_SCAN_BEHIND_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <thread>

#include "converter/detect.h"
#include "platform/platform.h"

namespace przekod {

class ScanBehind {
 public:
  // Starts the thread that reads in (by read_at) from offset from up to
  // size, the size it was opened at, or its end, through block (of
  // kInputBlockSize, the thread's alone until it ends), adding each block to
  // *scan, with the interrupts blocked: they stay on the threads that handle
  // them. It reads a block only once the conversion has read it
  // (ConvertedUpTo), and stops after the end, a failed read, or the block
  // that decides *scan (ScanDecided): nothing after that block is read.
  // Nothing but the thread touches *scan until Finish. started() is false
  // where no thread could be had.
  ScanBehind(const platform::Services& sys, platform::FileHandle in,
             std::uint64_t from, std::uint64_t size, unsigned char* block,
             TextScan* scan);
  // Stops the thread at its next block (a caller cut short) and waits for it.
  ~ScanBehind();
  ScanBehind(const ScanBehind&) = delete;
  ScanBehind& operator=(const ScanBehind&) = delete;

  bool started() const { return thread_.joinable(); }

  // True once the blocks read so far decide *scan: the caller need read no
  // further.
  bool Decided() const { return decided_.load(std::memory_order_relaxed); }

  // The conversion has read the file up to offset: the thread may read it
  // there too. A file's cache lines are copied faster by the first
  // processor to read them than by one that follows another.
  void ConvertedUpTo(std::uint64_t offset) {
    converted_.store(offset, std::memory_order_relaxed);
  }

  // Nothing from offset on is to be read: the caller's own read there
  // failed, and only what comes before it can still decide *scan.
  void StopAt(std::uint64_t offset);

  // Lets the thread read to the end and waits for it: *scan is then the
  // count of every block it read. What a read threw is thrown here.
  void Finish();

  // After Finish: whether a read failed, where (the offset it read from)
  // and why.
  bool failed() const { return failed_; }
  std::uint64_t failed_at() const { return failed_at_; }
  const platform::Failure& why() const { return why_; }

  // After Finish: whether a block that ends at or before offset decided
  // *scan.
  bool DecidedBefore(std::uint64_t offset) const {
    return decided_end_ <= offset;
  }

 private:
  void Run(std::uint64_t from);

  const platform::Services& sys_;
  const platform::FileHandle in_;
  const std::uint64_t size_;
  unsigned char* const block_;
  TextScan* const scan_;
  std::atomic<bool> decided_{false};
  std::atomic<std::uint64_t> converted_{0};
  std::atomic<std::uint64_t> stop_at_{UINT64_MAX};
  // The thread's, published by its end.
  std::uint64_t decided_end_ = UINT64_MAX;
  bool failed_ = false;
  std::uint64_t failed_at_ = 0;
  platform::Failure why_;
  std::exception_ptr thrown_;
  std::thread thread_;
};

}  // namespace przekod

#endif  // PRZEKOD_CONVERTER_SCAN_BEHIND_H_
