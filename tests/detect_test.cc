#include "converter/detect.h"

#include <gtest/gtest.h>

#include <string>

#include "converter/standards.h"
#include "platform/platform.h"
#include "tests/sample_text.h"
#include "tests/test_util.h"

namespace przekod {
namespace {

using testutil::Bytes;

TextScan Scan(const std::string& bytes) {
  TextScan scan;
  ScanBytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
            &scan);
  return scan;
}

// As DetectStandard decides on a file of these bytes.
int DetectBytes(const std::string& bytes) {
  const TextScan scan = Scan(bytes);
  return IsLegacyText(scan) ? ChooseStandard(scan) : 0;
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
      {"a 00 after the 1A still tells", Bytes({0xB1, 0x1A, 0x00}), 0},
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
    const TextScan counts = Scan(text);
    const std::uint64_t* score = counts.rows;
    if (n == 3) {
      EXPECT_EQ(std::vector<std::uint64_t>(score, score + 6),
                (std::vector<std::uint64_t>{1, 0, 9, 6, 0, 0}));
    } else {
      EXPECT_EQ(std::vector<std::uint64_t>(score, score + 6),
                (std::vector<std::uint64_t>{0, 0, 6, 9, 0, 0}));
    }
  }
}

// The 32-byte path counts as the plain one does, at every length and offset.
TEST(DetectTest, BothCountingPathsAgree) {
  std::string bytes;
  for (int i = 0; i < 3000; ++i) {
    bytes +=
        static_cast<char>((i * 7919 + i / 13) % 256 | (i % 5 == 0 ? 0x80 : 0));
  }
  for (std::size_t length : {0, 31, 32, 33, 255 * 32 + 5, 3000}) {
    for (std::size_t offset : {0, 1, 7}) {
      const std::string part = bytes.substr(offset, length);
      TextScan fast;
      TextScan plain;
      plain.use_avx2 = false;
      for (TextScan* scan : {&fast, &plain}) {
        ScanBytes(reinterpret_cast<const unsigned char*>(part.data()),
                  part.size(), scan);
      }
      EXPECT_EQ(std::vector<std::uint64_t>(fast.rows, fast.rows + 6),
                std::vector<std::uint64_t>(plain.rows, plain.rows + 6))
          << length << " at " << offset;
      EXPECT_EQ(fast.has_zero, plain.has_zero) << length << " at " << offset;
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
  TextScan counts;
  const std::string first = Bytes({0xB1, 0xB1});
  const std::string second = Bytes({0xB9, 0x1A, 0xB9, 0xB9});
  const std::string third = Bytes({0xB9, 0xB9});
  for (const std::string* block : {&first, &second, &third}) {
    ScanBytes(reinterpret_cast<const unsigned char*>(block->data()),
              block->size(), &counts);
  }
  EXPECT_EQ(counts.rows[3], 2u);  // B1 is ą in ISO 8859-2
  EXPECT_EQ(counts.rows[2], 1u);  // B9 is ą in CP1250
  EXPECT_EQ(ChooseStandard(counts), 4);
}

// Text of today is not taken for a legacy standard: UTF-8 (strictly valid,
// with a byte of 80 or above), a byte order mark, a 00 byte anywhere.
TEST(DetectTest, TextOfTodayIsNotRecognised) {
  const std::string polish_utf8 = "Zażółć gęślą jaźń\r\n";
  const struct {
    const char* what;
    std::string bytes;
    int standard;
  } cases[] = {
      {"UTF-8 Polish", polish_utf8, 0},
      {"UTF-8 with a byte order mark", "\xEF\xBB\xBFplain\r\n", 0},
      {"only a byte order mark", "\xEF\xBB\xBF", 0},
      {"UTF-8 English with quotes and a dash",
       "\xE2\x80\x9CYes\xE2\x80\x9D \xE2\x80\x93 no\r\n", 0},
      {"four-byte UTF-8", "\xF0\x9F\x98\x80 ok", 0},
      {"PNG header",
       Bytes({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00,
              0x0D}),
       0},
      {"one 00 byte", Bytes({0xB9, 0xB9, 0x00}), 0},
      {"UTF-16LE", Bytes({0xFF, 0xFE, 0x05, 0x01, 0x61, 0x00}), 0},
      // Each of these is one step from valid UTF-8, so it stays legacy text.
      {"CP1250 Polish", testutil::Encode(polish_utf8, 3), 3},
      {"CP852 Polish", testutil::Encode(polish_utf8, 2), 2},
      {"Mazovia Polish", testutil::Encode(polish_utf8, 1), 1},
      {"ISO 8859-2 Polish", testutil::Encode(polish_utf8, 4), 4},
      {"overlong C0 80", Bytes({0xC0, 0x80, 0xB9, 0xB9}), 3},
      {"overlong E0 80 80", Bytes({0xE0, 0x80, 0xBF, 0xB9}), 3},
      {"surrogate ED A0 80", Bytes({0xED, 0xA0, 0x80}), 6},
      {"past U+10FFFF", Bytes({0xF4, 0x90, 0x80, 0x80}), 5},
      {"truncated at the end", Bytes({0x61, 0xC4, 0x85, 0xC4}), 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DetectBytes(c.bytes), c.standard) << c.what;
  }
}

// The UTF-8 state and the byte order mark carry across block boundaries.
TEST(DetectTest, TextOfTodaySplitAcrossBlocks) {
  const std::string with_mark = "\xEF\xBB\xBF\xC4\x85\xE2\x80\x93";
  for (const std::string& text : {with_mark, with_mark.substr(3)}) {
    for (std::size_t cut = 1; cut < text.size(); ++cut) {
      TextScan scan;
      for (const std::string& part : {text.substr(0, cut), text.substr(cut)}) {
        ScanBytes(reinterpret_cast<const unsigned char*>(part.data()),
                  part.size(), &scan);
      }
      EXPECT_FALSE(IsLegacyText(scan)) << text.size() << " bytes, cut " << cut;
    }
  }
}

TEST(DetectStandardTest, ReadsTheFileAndLeavesItAlone) {
  testutil::ScopedTempDir dir;
  const std::string text = testutil::SampleTextIn(2);
  testutil::WriteFile(dir / "a.txt", text);
  const platform::Services& sys = platform::System();
  const platform::DirHandle d = sys.open_directory(dir.path() + "/");
  EXPECT_EQ(DetectStandard(sys, d, "a.txt"), 2);
  EXPECT_EQ(testutil::ReadFile(dir / "a.txt"), text);
  EXPECT_EQ(DetectStandard(sys, d, "missing.txt"), -1);
  sys.close_directory(d);
}

}  // namespace
}  // namespace przekod
