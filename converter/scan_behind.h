// The counting of a large file for the short form, on a thread of its own,
// a block behind the reading: on a machine of several processors the
// counts then cost the conversion next to no time.
#ifndef PRZEKOD_CONVERTER_SCAN_BEHIND_H_
#define PRZEKOD_CONVERTER_SCAN_BEHIND_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include "converter/detect.h"
#include "platform/platform.h"

namespace przekod {

class ScanBehind {
 public:
  // Starts the thread that adds each block handed to *scan, with the
  // interrupts blocked: they stay on the threads that handle them. started()
  // is false where no thread could be had.
  ScanBehind(const platform::Services& sys, TextScan* scan);
  // Counts what was handed, then ends the thread.
  ~ScanBehind();
  ScanBehind(const ScanBehind&) = delete;
  ScanBehind& operator=(const ScanBehind&) = delete;

  bool started() const { return thread_.joinable(); }

  // Hands data[0, size) to be counted after the blocks handed before; it
  // must stay as it is until counted. At most kBlocks may wait at once.
  void Hand(const unsigned char* data, std::size_t size);
  // Returns once at most left of the blocks handed are still to count.
  void WaitUntilLeft(std::size_t left);
  // True once *scan is decided (ScanDecided): no block can change it.
  bool decided() const { return decided_.load(std::memory_order_relaxed); }

  static constexpr std::size_t kBlocks = 2;

 private:
  struct Job {
    const unsigned char* data;
    std::size_t size;
  };

  void Count();

  TextScan* const scan_;
  Job jobs_[kBlocks] = {};
  std::atomic<std::size_t> handed_{0};
  std::atomic<std::size_t> counted_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> decided_{false};
  // Who sleeps, on the mutex and its condition: waking a thread is a system
  // call (on a virtual machine a costly one), made only for one that does.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<bool> counter_sleeps_{false};
  std::atomic<bool> caller_sleeps_{false};
  std::thread thread_;
};

}  // namespace przekod

#endif  // PRZEKOD_CONVERTER_SCAN_BEHIND_H_
