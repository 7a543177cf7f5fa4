// The short form's counting and choice of a standard, on both the plain
// and the AVX2 paths.
#include "converter/detect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "converter/buffers.h"
#include "converter/standards.h"
#include "converter/transcode.h"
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

// The 32-byte paths count as the plain ones do, at every length and offset,
// codes and UTF-8 sequences (well formed and not) alike.
TEST(DetectTest, BothCountingPathsAgree) {
  std::string bytes;
  const char* const pieces[] = {
      "\xC4\x85",     "\xE2\x80\x93", "\xF0\x9F\x98\x80", "\xE0\x9F\xBF",
      "\xED\xA0\x80", "\xF4\x90\x80", "\xC1\xBF"};
  for (int i = 0; i < 3000; ++i) {
    bytes +=
        static_cast<char>((i * 7919 + i / 13) % 256 | (i % 5 == 0 ? 0x80 : 0));
    if (i % 7 == 0) bytes += pieces[(i / 7) % 7];
  }
  for (std::size_t length : {0, 31, 32, 33, 255 * 32 + 5, 3000}) {
    for (std::size_t offset : {0, 1, 7}) {
      for (const bool where_needed : {false, true}) {
        const std::string part = bytes.substr(offset, length);
        TextScan fast;
        TextScan plain;
        plain.use_avx2 = false;
        for (TextScan* scan : {&fast, &plain}) {
          scan->count_utf8_where_needed = where_needed;
          ScanBytes(reinterpret_cast<const unsigned char*>(part.data()),
                    part.size(), scan);
        }
        EXPECT_EQ(std::vector<std::uint64_t>(fast.rows, fast.rows + 6),
                  std::vector<std::uint64_t>(plain.rows, plain.rows + 6))
            << length << " at " << offset;
        EXPECT_EQ(fast.has_zero, plain.has_zero) << length << " at " << offset;
        EXPECT_EQ(fast.utf8_high_bytes, plain.utf8_high_bytes) << length;
        EXPECT_EQ(fast.utf8_sequences, plain.utf8_sequences) << length;
        EXPECT_EQ(fast.utf8_covered, plain.utf8_covered) << length;
        EXPECT_EQ(fast.utf8_unsure, plain.utf8_unsure)
            << length << " at " << offset << ", where needed " << where_needed;
      }
    }
  }
}

// Every lead byte, with its bytes after it right and wrong, amid ASCII and
// legacy bytes: the 32-byte path, which passes over groups that begin no
// sequence, counts as the plain one does.
TEST(DetectTest, BothCountingPathsAgreeOnEveryLead) {
  const char* const tails[] = {
      "\x80",         "\xBF\x80", "\x90\x80\x80", "\x8F\xBF\xBF", "\xA0\x80",
      "\x80\x80\x80", "a",        "\xC0"};
  for (int lead = 0xC0; lead <= 0xFF; ++lead) {
    std::string bytes;
    for (int i = 0; bytes.size() < 400; ++i) {
      bytes += "ab\xB9 ";
      bytes += static_cast<char>(lead);
      bytes += tails[i % 8];
      bytes += std::string(static_cast<std::size_t>(i % 29), 'x');
    }
    TextScan fast;
    TextScan plain;
    plain.use_avx2 = false;
    for (TextScan* scan : {&fast, &plain}) {
      ScanBytes(reinterpret_cast<const unsigned char*>(bytes.data()),
                bytes.size(), scan);
    }
    EXPECT_EQ(fast.utf8_high_bytes, plain.utf8_high_bytes) << lead;
    EXPECT_EQ(fast.utf8_sequences, plain.utf8_sequences) << lead;
    EXPECT_EQ(fast.utf8_covered, plain.utf8_covered) << lead;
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

// Scanned whole, and cut into two blocks at every byte and into blocks of
// one byte each: the answer never depends on where the blocks end.
void ExpectLegacyInEveryCut(const std::string& text, bool legacy,
                            const char* what) {
  std::vector<std::vector<std::string>> splits = {{text}};
  for (std::size_t cut = 1; cut < text.size(); ++cut) {
    splits.push_back({text.substr(0, cut), text.substr(cut)});
  }
  std::vector<std::string> bytes;
  for (char c : text) bytes.push_back(std::string(1, c));
  splits.push_back(bytes);
  for (const auto& parts : splits) {
    TextScan scan;
    for (const std::string& part : parts) {
      ScanBytes(reinterpret_cast<const unsigned char*>(part.data()),
                part.size(), &scan);
    }
    EXPECT_EQ(IsLegacyText(scan), legacy)
        << what << ", in " << parts.size() << " blocks, the first of "
        << parts[0].size();
  }
}

// Mostly well-formed UTF-8 is text of today: at least one sequence, and at
// least four for every high byte that starts none. Overlong forms (C0, C1,
// E0 then 80 to 9F, F0 then 80 to 8F), surrogates and sequences broken off
// start none, so a file of them is legacy text however many there are.
TEST(DetectTest, MostlyUtf8IsTextOfToday) {
  const std::string polish_utf8 = "Zażółć gęślą jaźń\r\n";  // 9 sequences
  auto times = [](const std::string& piece, int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += piece;
    return text;
  };
  const struct {
    const char* what;
    std::string bytes;
    bool legacy;
  } cases[] = {
      {"one CP1250 letter pasted into UTF-8",
       polish_utf8 + "\xB9" + polish_utf8, false},
      {"cut inside its last letter", polish_utf8.substr(0, 20), false},
      {"four sequences to one stray byte", times("\xC4\x85", 4) + "\xB9",
       false},
      {"three sequences to one stray byte", times("\xC4\x85", 3) + "\xB9",
       true},
      {"a broken sequence and its taken byte are two strays",
       times("\xC4\x85", 7) + "\xE2\x80!", true},
      {"overlong C0", times("\xC0\xA5", 4), true},
      {"overlong C1", times("\xC1\xA5", 4), true},
      {"overlong E0 80", times("\xE0\x80\xA5", 4), true},
      {"overlong E0 9F", times("\xE0\x9F\xA5", 4), true},
      {"overlong F0 8F", times("\xF0\x8F\xA5\xA5", 4), true},
      {"surrogate ED A0", times("\xED\xA0\xA5", 4), true},
      {"past U+10FFFF", times("\xF4\x90\xA5\xA5", 4), true},
      {"stray continuation bytes", times("\xA5", 8), true},
      {"well-formed around the bounds",
       "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80"
       "\xF4\x8F\xBF\xBF",
       false},
  };
  for (const auto& c : cases) ExpectLegacyInEveryCut(c.bytes, c.legacy, c.what);
  // Legacy text itself, in each detectable standard, capital letters too.
  for (int n = 1; n <= kDetectableCount; ++n) {
    ExpectLegacyInEveryCut(testutil::Encode(polish_utf8, n), true, "legacy");
    ExpectLegacyInEveryCut(testutil::Encode("ZAŻÓŁĆ GĘŚLĄ JAŹŃ\r\n", n), true,
                           "legacy capitals");
    EXPECT_TRUE(IsLegacyText(Scan(testutil::SampleTextIn(n)))) << n;
  }
}

// piece repeated and padded with x to exactly size bytes, lead last: then
// the part ends in that byte.
std::string Part(const std::string& piece, std::size_t count,
                 std::size_t size = kUtf8Part, const char* last = "") {
  std::string part;
  for (std::size_t i = 0; i < count; ++i) part += piece;
  part.resize(size - std::strlen(last), 'x');
  return part + last;
}

// Counted only where it can matter, as the short form counts a file, the
// answer is the whole count's wherever it can be given, at once or in
// blocks (a first one of any size); and it can be given for legacy text and
// for UTF-8 alike, leaving only mixed text to a second count. The tight
// cases stand at the rule's edge: parts passed over whose every pair begins
// a sequence of four bytes, three to each stray byte (13 high bytes a
// group, 3 pairs: they look legacy), and a part of such sequences alone,
// counted.
TEST(DetectTest, CountedWhereNeededTellsAsTheWholeCount) {
  const std::string four = "\xF0\x9F\x98\x80";
  const std::string group = four + four + four + "\xB9";
  const std::size_t m = 1000;               // groups in a part passed over
  const std::string rest = "\x9F\x98\x80";  // of a sequence begun before
  auto in_parts = [](const std::string& text, std::size_t parts) {
    std::string all;
    while (all.size() < parts * kUtf8Part) all += text;
    all.resize(parts * kUtf8Part);
    return all;
  };
  const struct {
    const char* what;
    std::string bytes;
    bool legacy;            // by the whole count
    bool known;             // without a second count
    bool unsure;            // some part passed over with its pairs bounded
    std::size_t first = 0;  // a first block of this size, blocks after it
  } cases[] = {
      {"CP1250", in_parts(testutil::SampleTextIn(3), 5), true, true, true},
      {"ISO 8859-2", in_parts(testutil::SampleTextIn(4), 5), true, true, true},
      {"CP852", in_parts(testutil::SampleTextIn(2), 5), true, true, true},
      {"Mazovia", in_parts(testutil::SampleTextIn(1), 5), true, true, false},
      {"UTF-8", in_parts(testutil::SampleTextUtf8(), 5), false, true, false},
      {"UTF-8, then CP1250",
       in_parts(testutil::SampleTextUtf8(), 4) +
           in_parts(testutil::SampleTextIn(3), 1),
       true, true, false},
      {"CP1250, then much UTF-8",
       in_parts(testutil::SampleTextIn(3), 1) +
           in_parts(testutil::SampleTextUtf8(), 8),
       false, false, true},
      {"one sequence short of mostly UTF-8", Part(group, m) + Part(four, m - 1),
       true, true, true},
      {"mostly UTF-8 at the edge", Part(group, m) + Part(four, m), false, false,
       true},
      {"a lead last in a part passed over, one short",
       Part(group, m, kUtf8Part, "\xF0") + rest + Part(four, m - 2), true, true,
       true},
      {"a lead last in a part passed over, at the edge",
       Part(group, m, kUtf8Part, "\xF0") + rest + Part(four, m - 1), false,
       false, true},
      {"a lead last in a block passed over, at the edge",
       Part(group, m, kUtf8Part - 3, "\xF0") + rest + Part(four, m - 1), false,
       false, true, kUtf8Part - 3},
      {"a lead carried into a part passed over, one short",
       Part(group, m) + Part(four, 2 * m - 2, kUtf8Part, "\xF0") + rest +
           Part(group, m),
       true, true, true},
      {"a lead carried into a part passed over, at the edge",
       Part(group, m) + Part(four, 2 * m - 1, kUtf8Part, "\xF0") + rest +
           Part(group, m),
       false, false, true},
  };
  for (const auto& c : cases) {
    const TextScan whole = Scan(c.bytes);
    ASSERT_EQ(IsLegacyText(whole), c.legacy) << c.what;
    for (const std::size_t first : {c.bytes.size(), kBlockSize, c.first}) {
      if (first == 0) continue;
      TextScan scan;
      scan.count_utf8_where_needed = true;
      for (std::size_t at = 0; at < c.bytes.size();
           at += at == 0 ? first : kBlockSize) {
        const std::string part =
            c.bytes.substr(at, at == 0 ? first : kBlockSize);
        ScanBytes(reinterpret_cast<const unsigned char*>(part.data()),
                  part.size(), &scan);
      }
      EXPECT_EQ(std::vector<std::uint64_t>(scan.rows, scan.rows + 6),
                std::vector<std::uint64_t>(whole.rows, whole.rows + 6))
          << c.what;
      EXPECT_EQ(LegacyTextKnown(scan), c.known) << c.what;
      EXPECT_EQ(scan.utf8_unsure != 0, c.unsure) << c.what;
      if (LegacyTextKnown(scan)) {
        EXPECT_EQ(IsLegacyText(scan), IsLegacyText(whole)) << c.what;
      } else {
        // Left to a second count, the file's answer is that count's.
        EXPECT_FALSE(IsLegacyText(scan)) << c.what;
      }
    }
  }
}

// What the map saw of text, converted from 3 to 1 in blocks of block bytes.
InputSigns MapSigns(const std::string& text, std::size_t block) {
  const ByteMap map = MakeByteMap(3, 1);
  TranscodeState state;
  std::vector<unsigned char> spare(TranscodeCapacity(block) + 2);
  for (std::size_t at = 0; at < text.size(); at += block) {
    std::vector<unsigned char> part(
        text.begin() + at, text.begin() + std::min(text.size(), at + block));
    TranscodeBlock(map, part.data(), part.size(), spare.data(), &state);
  }
  return state.signs;
}

// The full form's test, from what its map saw: every text of today may be
// one, in blocks of any size, the tightest case of the bound included (four
// sequences of four bytes to one stray byte); legacy text in every standard
// is proved legacy, so its file is not read a second time.
TEST(DetectTest, WhatTheMapSeesNeverMissesTextOfToday) {
  auto times = [](const std::string& piece, int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += piece;
    return text;
  };
  const std::string pad(40, 'x');  // long enough for the vector path
  const std::string today[] = {
      "Zażółć gęślą jaźń\r\n",
      "\xEF\xBB\xBFplain\r\n",
      Bytes({0x61, 0x00, 0x62}),
      pad + std::string(1, '\0'),
      Bytes({0xFF, 0xFE, 0x05, 0x01, 0x61, 0x00}),
      times("\xC4\x85", 4) + "\xB9",
      times("\xF0\x9F\x98\x80", 4) + "\xB9",
      pad + times("\xF0\x9F\x98\x80", 40) + times("\xB9", 10) + pad,
      pad + times("\xE2\x80\x93", 40) + times("\xB9", 10),
      testutil::SampleTextUtf8(),
  };
  for (const std::string& text : today) {
    ASSERT_FALSE(IsLegacyText(Scan(text))) << text;
    for (std::size_t block : {1u, 2u, 3u, 33u, 100000u}) {
      EXPECT_TRUE(MightBeToday(MapSigns(text, block)))
          << text.size() << " bytes in blocks of " << block;
    }
  }
  for (int n = 1; n <= kStandardCount; ++n) {
    EXPECT_FALSE(MightBeToday(MapSigns(testutil::SampleTextIn(n), 1 << 18)))
        << n;
  }
}

TEST(DetectStandardTest, ReadsTheFileAndLeavesItAlone) {
  testutil::ScopedTempDir dir;
  const std::string text = testutil::SampleTextIn(2);
  testutil::WriteFile(dir / "a.txt", text);
  const platform::Services& sys = platform::System();
  const platform::DirHandle d = sys.open_directory(dir.path() + "/").value;
  EXPECT_EQ(DetectStandard(sys, d, "a.txt"), 2);
  EXPECT_EQ(testutil::ReadFile(dir / "a.txt"), text);
  EXPECT_EQ(DetectStandard(sys, d, "missing.txt"), -1);
  sys.close_directory(d);
}

}  // namespace
}  // namespace przekod
