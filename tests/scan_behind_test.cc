// ScanBehind against a file read from memory: every block reaches the
// caller in order and unchanged while it holds it, the count is the one a
// single pass makes, and nothing is read after the end, a failed read, or
// the block that decides the file.
#include "converter/scan_behind.h"

#include <gtest/gtest.h>

#include <algorithm>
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
// (from 1) fails.
std::string file;
std::size_t file_at;
int reads;
int fail_at;

platform::Services MemoryFile() {
  platform::Services sys = platform::System();
  sys.read = [](platform::FileHandle, void* buffer,
                std::size_t size) -> platform::Result<std::int64_t> {
    if (++reads == fail_at) {
      return {-1, platform::Failure{platform::Cause::kDevice, 5}};
    }
    const std::size_t n = std::min(size, file.size() - file_at);
    std::memcpy(buffer, file.data() + file_at, n);
    file_at += n;
    return {static_cast<std::int64_t>(n), {}};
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
  const struct {
    const char* what;
    std::string bytes;
    int fail_at;
    int blocks;         // that reach the caller after the caller's own
    std::int64_t last;  // what Next says after them
    int reads;          // made in all, the caller's first included
  } cases[] = {
      {"legacy text to its end", legacy, 0, 5, 0, 7},
      {"a whole number of blocks", legacy.substr(0, 4 * kBlockSize), 0, 3, 0,
       5},
      {"a 00 decides: nothing read after its block", with_zero, 0, 2, 0, 3},
      {"a failed read: nothing read after it", legacy, 4, 2, -1, 4},
      {"the first read of the thread failing", legacy, 2, 0, -1, 2},
  };
  for (const auto& c : cases) {
    file = c.bytes;
    file_at = 0;
    reads = 0;
    fail_at = c.fail_at;
    const platform::Services sys = MemoryFile();
    std::vector<unsigned char> first(kInputBlockSize);
    std::vector<unsigned char> second(kInputBlockSize);
    // The caller's own first block, counted by the caller.
    TextScan scan;
    const std::int64_t got =
        sys.read(platform::kNoFile, second.data(), kBlockSize).value;
    ASSERT_GT(got, 0) << c.what;
    ScanBytes(second.data(), static_cast<std::size_t>(got), &scan);
    std::string seen(reinterpret_cast<const char*>(second.data()),
                     static_cast<std::size_t>(got));
    int blocks = 0;
    std::int64_t last = 0;
    platform::Failure why;
    {
      ScanBehind behind(sys, platform::kNoFile, first.data(), second.data(),
                        &scan);
      ASSERT_TRUE(behind.started()) << c.what;
      for (;;) {
        behind.Release();
        const unsigned char* data = nullptr;
        last = behind.Next(&data, &why);
        if (last <= 0) break;
        ++blocks;
        const std::string block(reinterpret_cast<const char*>(data),
                                static_cast<std::size_t>(last));
        // Held a while, as a conversion does: the thread reads on into the
        // other block meanwhile, never into this one.
        for (int i = 0; i < 100; ++i) std::this_thread::yield();
        EXPECT_EQ(std::memcmp(data, block.data(), block.size()), 0)
            << c.what << ": block " << blocks << " changed while held";
        seen += block;
      }
      behind.Finish();
    }
    EXPECT_EQ(blocks, c.blocks) << c.what;
    EXPECT_EQ(last, c.last) << c.what;
    EXPECT_EQ(reads, c.reads) << c.what;
    if (c.last < 0) {
      EXPECT_EQ(why.cause, platform::Cause::kDevice) << c.what;
    }
    EXPECT_TRUE(seen == c.bytes.substr(0, seen.size())) << c.what;
    // The count of what was read, as one pass over it makes it.
    TextScan whole;
    ScanBytes(reinterpret_cast<const unsigned char*>(seen.data()), seen.size(),
              &whole);
    EXPECT_EQ(std::vector<std::uint64_t>(scan.rows, scan.rows + 6),
              std::vector<std::uint64_t>(whole.rows, whole.rows + 6))
        << c.what;
    EXPECT_EQ(scan.has_zero, whole.has_zero) << c.what;
    EXPECT_EQ(scan.utf8_sequences, whole.utf8_sequences) << c.what;
    EXPECT_EQ(scan.utf8_high_bytes, whole.utf8_high_bytes) << c.what;
    EXPECT_EQ(scan.seen, whole.seen) << c.what;
  }
}

}  // namespace
}  // namespace przekod
