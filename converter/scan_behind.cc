#include "converter/scan_behind.h"

#include <system_error>

namespace przekod {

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
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  handed_one_.notify_one();
  thread_.join();
}

void ScanBehind::Hand(const unsigned char* data, std::size_t size) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_[handed_ % kBlocks] = {data, size};
    ++handed_;
    wake = counter_waits_;
  }
  if (wake) handed_one_.notify_one();
}

void ScanBehind::WaitUntilLeft(std::size_t left) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (handed_ - counted_ > left) {
    caller_waits_ = true;
    counted_one_.wait(lock);
    caller_waits_ = false;
  }
}

void ScanBehind::Count() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    while (counted_ == handed_ && !stopping_) {
      counter_waits_ = true;
      handed_one_.wait(lock);
      counter_waits_ = false;
    }
    if (counted_ == handed_) return;  // stopping, and all counted
    const Job job = jobs_[counted_ % kBlocks];
    lock.unlock();
    if (!decided()) {
      ScanBytes(job.data, job.size, scan_);
      decided_.store(ScanDecided(*scan_), std::memory_order_relaxed);
    }
    lock.lock();
    ++counted_;
    if (caller_waits_) counted_one_.notify_one();
  }
}

}  // namespace przekod
