// ScanBehind against a file read from memory: the thread reads every block
// after the caller's own, in order, from where the caller stopped, never
// before the conversion has read it, and counts them as a single pass does;
// nothing is read after the size, a failed read, the block that decides the
// file, or the place it is stopped at.
#include "converter/scan_behind.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "converter/buffers.h"
#include "converter/detect.h"
#include "platform/platform.h"
#include "tests/sample_text.h"

namespace przekod {
namespace {

// The file the reads give, each at most a block; the read numbered fail_at
// (from 1) fails. The conversion has read up to converted.
std::string file;
std::size_t file_at;
int reads;
int fail_at;
std::vector<std::uint64_t> offsets;  // of the thread's reads
std::atomic<std::uint64_t> converted;
std::atomic<bool> overtook;  // the thread read what the conversion had not

platform::Result<std::int64_t> ReadFrom(void* buffer, std::size_t size,
                                        std::uint64_t at) {
  if (++reads == fail_at) {
    return {-1, platform::Failure{platform::Cause::kDevice, 5}};
  }
  const std::size_t n =
      at >= file.size() ? 0 : std::min<std::size_t>(size, file.size() - at);
  std::memcpy(buffer, file.data() + at, n);
  return {static_cast<std::int64_t>(n), {}};
}

platform::Services MemoryFile() {
  platform::Services sys = platform::System();
  sys.read = [](platform::FileHandle, void* buffer,
                std::size_t size) -> platform::Result<std::int64_t> {
    const platform::Result<std::int64_t> got = ReadFrom(buffer, size, file_at);
    if (got.value > 0) file_at += static_cast<std::size_t>(got.value);
    return got;
  };
  sys.read_at = [](platform::FileHandle, void* buffer, std::size_t size,
                   std::uint64_t at) -> platform::Result<std::int64_t> {
    offsets.push_back(at);
    if (at + size > converted.load()) overtook = true;
    return ReadFrom(buffer, size, at);
  };
  return sys;
}

TEST(ScanBehindTest, EveryBlockInOrderAndNothingReadPastTheEnd) {
  std::string legacy;
  while (legacy.size() < 5 * kBlockSize + 1000) {
    legacy += testutil::SampleTextIn(3);
  }
  legacy.resize(5 * kBlockSize + 1000);
  std::string with_zero = legacy;
  with_zero[2 * kBlockSize + 7] = '\0';  // in the third block
  std::string utf8;
  while (utf8.size() < 3 * kBlockSize) utf8 += testutil::SampleTextUtf8();
  utf8.resize(3 * kBlockSize);
  const std::uint64_t none = UINT64_MAX;
  const struct {
    const char* what;
    std::string bytes;
    std::uint64_t size;  // as opened
    int fail_at;
    std::uint64_t stop_at;  // given at once
    bool where_needed;      // the UTF-8 count only where it can matter
    int blocks;             // that the thread reads
    int reads;              // made in all, the caller's first included
    std::uint64_t decided;  // the end of the deciding block
  } cases[] = {
      {"legacy text to its end", legacy, legacy.size(), 0, none, false, 5, 6,
       none},
      {"a whole number of blocks", legacy.substr(0, 4 * kBlockSize),
       4 * kBlockSize, 0, none, false, 3, 4, none},
      {"shorter now than at its open", legacy.substr(0, 3 * kBlockSize),
       4 * kBlockSize, 0, none, false, 2, 4, none},
      {"grown since its open: nothing read past its size", legacy,
       3 * kBlockSize, 0, none, false, 2, 3, none},
      {"a 00 decides: nothing read after its block", with_zero,
       with_zero.size(), 0, none, false, 2, 3, 3 * kBlockSize},
      {"a failed read: nothing read after it", legacy, legacy.size(), 4, none,
       false, 2, 4, none},
      {"the first read of the thread failing", legacy, legacy.size(), 2, none,
       false, 0, 2, none},
      {"stopped: nothing read from there on", legacy, legacy.size(), 0,
       3 * kBlockSize, false, 2, 3, none},
      {"counted where needed, UTF-8", utf8, utf8.size(), 0, none, true, 2, 3,
       none},
      {"counted where needed, legacy", legacy, legacy.size(), 0, none, true, 5,
       6, none},
  };
  for (const auto& c : cases) {
    file = c.bytes;
    file_at = 0;
    reads = 0;
    fail_at = c.fail_at;
    offsets.clear();
    converted = 0;
    overtook = false;
    const platform::Services sys = MemoryFile();
    std::vector<unsigned char> own(kInputBlockSize);
    std::vector<unsigned char> block(kInputBlockSize);
    // The caller's own first block, counted by the caller.
    TextScan scan;
    scan.count_utf8_where_needed = c.where_needed;
    const std::int64_t got =
        sys.read(platform::kNoFile, own.data(), kBlockSize).value;
    ASSERT_GT(got, 0) << c.what;
    ScanBytes(own.data(), static_cast<std::size_t>(got), &scan);
    bool failed;
    std::uint64_t failed_at = 0;
    platform::Failure why;
    bool decided;
    std::vector<bool> decided_before;
    {
      ScanBehind behind(sys, platform::kNoFile, static_cast<std::uint64_t>(got),
                        c.size, block.data(), &scan);
      ASSERT_TRUE(behind.started()) << c.what;
      if (c.stop_at != none) behind.StopAt(c.stop_at);
      // The conversion reads on, a block at a time, a while each.
      for (std::uint64_t at = static_cast<std::uint64_t>(got) + kBlockSize;
           at < c.size + kBlockSize; at += kBlockSize) {
        converted = at;
        behind.ConvertedUpTo(at);
        for (int i = 0; i < 100; ++i) std::this_thread::yield();
      }
      converted = UINT64_MAX;
      behind.Finish();
      failed = behind.failed();
      failed_at = behind.failed_at();
      why = behind.why();
      decided = behind.Decided();
      if (c.decided != none) {
        decided_before = {behind.DecidedBefore(c.decided - 1),
                          behind.DecidedBefore(c.decided)};
      } else {
        decided_before = {behind.DecidedBefore(c.bytes.size())};
      }
    }
    // The thread's reads, from where the caller stopped, block after block.
    std::vector<std::uint64_t> expected;
    for (int k = 0; k < c.blocks + (c.fail_at > 0 ? 1 : 0); ++k) {
      expected.push_back(static_cast<std::uint64_t>(got) + k * kBlockSize);
    }
    if (c.size > c.bytes.size()) expected.push_back(c.bytes.size());
    EXPECT_EQ(offsets, expected) << c.what;
    EXPECT_FALSE(overtook) << c.what;
    EXPECT_EQ(reads, c.reads) << c.what;
    EXPECT_EQ(failed, c.fail_at > 0) << c.what;
    if (c.fail_at > 0) {
      EXPECT_EQ(why.cause, platform::Cause::kDevice) << c.what;
      EXPECT_EQ(failed_at, expected.back()) << c.what;
    }
    EXPECT_EQ(decided, c.decided != none) << c.what;
    if (c.decided != none) {
      EXPECT_EQ(decided_before, (std::vector<bool>{false, true})) << c.what;
    } else {
      EXPECT_EQ(decided_before, std::vector<bool>{false}) << c.what;
    }
    // The count of what was read, as one pass over it makes it.
    const std::size_t seen = std::min<std::size_t>(
        static_cast<std::size_t>(got) + c.blocks * kBlockSize,
        std::min<std::size_t>(c.bytes.size(), c.size));
    TextScan whole;
    whole.count_utf8_where_needed = c.where_needed;
    ScanBytes(reinterpret_cast<const unsigned char*>(c.bytes.data()), seen,
              &whole);
    EXPECT_EQ(std::vector<std::uint64_t>(scan.rows, scan.rows + 6),
              std::vector<std::uint64_t>(whole.rows, whole.rows + 6))
        << c.what;
    EXPECT_EQ(scan.has_zero, whole.has_zero) << c.what;
    EXPECT_EQ(scan.utf8_sequences, whole.utf8_sequences) << c.what;
    EXPECT_EQ(scan.utf8_high_bytes, whole.utf8_high_bytes) << c.what;
    EXPECT_EQ(scan.utf8_unsure, whole.utf8_unsure) << c.what;
    EXPECT_EQ(scan.seen, whole.seen) << c.what;
  }
}

}  // namespace
}  // namespace przekod
