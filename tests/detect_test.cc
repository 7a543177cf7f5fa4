#include <gtest/gtest.h>

#include <string>

#include "converter/conversion.h"
#include "converter/standards.h"
#include "platform/platform.h"
#include "tests/sample_text.h"
#include "tests/test_util.h"

namespace przekod {
namespace {

using testutil::Bytes;

int DetectBytes(const std::string& bytes) {
  ByteCounts counts;
  CountBytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
             &counts);
  return ChooseStandard(counts);
}

TEST(DetectTest, SmallFiles) {
  const struct {
    const char* what;
    std::string bytes;
    int standard;
  } cases[] = {
      {"empty", "", 0},
      {"plain ASCII", "Zazolc gesla jazn\r\n", 0},
      {"80 ties DHN with CSK: the lower wins", Bytes({0x80}), 5},
      {"B3 ties 3 with 4", Bytes({0x41, 0xB3, 0x0D, 0x0A}), 3},
      {"A3 is in 1, 3, 4 and 6", Bytes({0xA3}), 1},
      {"sample sentence in 3", testutil::Encode("Zażółć gęślą jaźń", 3), 3},
      {"sample sentence in 4", testutil::Encode("Zażółć gęślą jaźń", 4), 4},
      {"bytes after 1A do not count", Bytes({0xB9, 0x1A, 0xB1, 0xB1, 0xB1}), 3},
      {"1A first: nothing counts", Bytes({0x1A, 0xB1}), 0},
      {"a zero byte hides nothing", Bytes({0x61, 0x00, 0xB1, 0xB1}), 4},
      {"CR counts for nothing", Bytes({0x0D, 0x0D, 0xB6}), 4},
      {"no high byte of the six", Bytes({0xFF, 0xFE, 0xC0}), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DetectBytes(c.bytes), c.standard) << c.what;
  }
}

TEST(DetectTest, CountsOfTheSampleSentence) {
  // Zażółć gęślą jaźń scores 1, 0, 9, 6, 0, 0 in standard 3 and 0, 0, 6, 9,
  // 0, 0 in standard 4: so only the six letters the rows differ in decide.
  for (int n : {3, 4}) {
    const std::string text = testutil::Encode("Zażółć gęślą jaźń", n);
    ByteCounts counts;
    CountBytes(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
               &counts);
    std::uint64_t score[kDetectableCount] = {};
    for (int s = 1; s <= kDetectableCount; ++s) {
      for (unsigned char code : StandardTable[s - 1].codes) {
        score[s - 1] += counts.of[code];
      }
    }
    if (n == 3) {
      EXPECT_EQ(std::vector<std::uint64_t>(score, score + 6),
                (std::vector<std::uint64_t>{1, 0, 9, 6, 0, 0}));
    } else {
      EXPECT_EQ(std::vector<std::uint64_t>(score, score + 6),
                (std::vector<std::uint64_t>{0, 0, 6, 9, 0, 0}));
    }
  }
}

// Realistic text in each detectable standard is found to be in it, and the
// others are never named (a plain ASCII text in 12 is not recognised).
TEST(DetectTest, RealisticTextInEveryStandard) {
  for (int n = 1; n <= kDetectableCount; ++n) {
    EXPECT_EQ(DetectBytes(testutil::SampleTextIn(n)), n) << "standard " << n;
  }
  for (int n = 7; n <= kStandardCount; ++n) {
    const int found = DetectBytes(testutil::SampleTextIn(n));
    EXPECT_GE(found, 0);
    EXPECT_LE(found, kDetectableCount) << "standard " << n;
  }
  EXPECT_EQ(DetectBytes(testutil::SampleTextIn(12)), 0);
}

TEST(DetectTest, CountsAcrossBlocksStopAtTheFirst1A) {
  ByteCounts counts;
  const std::string first = Bytes({0xB1, 0xB1});
  const std::string second = Bytes({0xB9, 0x1A, 0xB9, 0xB9});
  const std::string third = Bytes({0xB9, 0xB9});
  for (const std::string* block : {&first, &second, &third}) {
    CountBytes(reinterpret_cast<const unsigned char*>(block->data()),
               block->size(), &counts);
  }
  EXPECT_EQ(counts.of[0xB1], 2u);
  EXPECT_EQ(counts.of[0xB9], 1u);
  EXPECT_EQ(ChooseStandard(counts), 4);
}

TEST(DetectStandardTest, ReadsTheFileAndLeavesItAlone) {
  testutil::ScopedTempDir dir;
  const std::string text = testutil::SampleTextIn(2);
  testutil::WriteFile(dir / "a.txt", text);
  EXPECT_EQ(DetectStandard(platform::System(), dir / "a.txt"), 2);
  EXPECT_EQ(testutil::ReadFile(dir / "a.txt"), text);
  EXPECT_EQ(DetectStandard(platform::System(), dir / "missing.txt"), -1);
}

}  // namespace
}  // namespace przekod
