// The short form's reading and counting of a large file on a thread of its
// own, a block ahead of its conversion: on a machine of several processors
// the counts then cost the conversion next to no time.
#ifndef PRZEKOD_CONVERTER_SCAN_BEHIND_H_
#define PRZEKOD_CONVERTER_SCAN_BEHIND_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

#include "converter/detect.h"
#include "platform/platform.h"

namespace przekod {

class ScanBehind {
 public:
  // Starts the thread that reads the rest of in, from where it stands, into
  // first and then second in turn (each of kInputBlockSize), adding each
  // block to *scan, with the interrupts blocked: they stay on the threads
  // that handle them. It stops after the end, a failed read, or the block
  // that decides *scan (ScanDecided): nothing after that block is read.
  // The caller still has a block of its own, in second, until its first
  // Release. started() is false where no thread could be had.
  ScanBehind(const platform::Services& sys, platform::FileHandle in,
             unsigned char* first, unsigned char* second, TextScan* scan);
  // Finish.
  ~ScanBehind();
  ScanBehind(const ScanBehind&) = delete;
  ScanBehind& operator=(const ScanBehind&) = delete;

  bool started() const { return thread_.joinable(); }

  // The next block read, once it is, in *data: its size; 0 after the end
  // and after the deciding block; -1 where the read failed, *why then
  // saying why. What the read threw is thrown here. The block stays as it
  // is until the caller's next Release.
  std::int64_t Next(const unsigned char** data, platform::Failure* why);
  // The caller is done with its oldest block, which may be read into.
  void Release();
  // Ends the thread, at its next block where it has not ended itself (a
  // caller that gave up early), and returns once it has: after the last
  // Next, *scan is then the count of every block read.
  void Finish();

 private:
  struct Read {
    const unsigned char* data;
    std::int64_t got;
    platform::Failure why;
  };

  void Run();

  const platform::Services& sys_;
  const platform::FileHandle in_;
  unsigned char* const blocks_[2];
  TextScan* const scan_;
  // Block k read is reads_[k % 4], published by read_ = k + 1; the blocks
  // the caller let go (its own first) are counted by released_. The
  // thread's last entry is the end, a failure, or the one after the
  // deciding block.
  Read reads_[4] = {};
  std::atomic<std::size_t> read_{0};
  std::size_t taken_ = 0;  // by Next: the caller's alone
  std::atomic<std::size_t> released_{0};
  std::atomic<bool> stop_{false};
  // What a read threw, published with the last entry.
  std::exception_ptr thrown_;
  // A thread that waited long sleeps on the mutex and a condition: waking
  // one is a system call, made only for a thread that sleeps.
  std::mutex mutex_;
  std::condition_variable reader_wakes_;
  std::condition_variable caller_wakes_;
  bool reader_sleeps_ = false;
  bool caller_sleeps_ = false;
  std::thread thread_;
};

}  // namespace przekod

#endif  // PRZEKOD_CONVERTER_SCAN_BEHIND_H_
