#include "converter/transcode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converter/standards.h"
#include "tests/test_util.h"

namespace przekod {
namespace {

using testutil::Bytes;

struct Converted {
  std::string bytes;
  std::uint64_t replaced;
};

// Feeds input in blocks of block_size bytes, as the file loop does.
Converted Convert(const ByteMap& map, const std::string& input,
                  std::size_t block_size) {
  TranscodeState state;
  std::string out;
  std::vector<unsigned char> spare(TranscodeCapacity(block_size) + 2);
  for (std::size_t at = 0; at < input.size(); at += block_size) {
    const std::size_t n = std::min(block_size, input.size() - at);
    std::vector<unsigned char> block(input.begin() + at,
                                     input.begin() + at + n);
    const Block made =
        TranscodeBlock(map, block.data(), n, spare.data(), &state);
    EXPECT_LE(made.size, TranscodeCapacity(n));
    out.append(reinterpret_cast<const char*>(made.data), made.size);
  }
  const std::size_t made = FinishTranscode(spare.data(), &state);
  out.append(reinterpret_cast<char*>(spare.data()), made);
  return {out, state.replaced};
}

// Both ways of mapping, the vector one where this processor has it, must
// give the same result.
Converted Convert(int from, int to, const std::string& input) {
  const Converted fast = Convert(MakeByteMap(from, to), input, 1 << 16);
  ByteMap scalar = MakeByteMap(from, to);
  scalar.use_avx2 = false;
  const Converted slow = Convert(scalar, input, 1 << 16);
  EXPECT_EQ(fast.bytes, slow.bytes);
  EXPECT_EQ(fast.replaced, slow.replaced);
  return slow;
}

TEST(TranscodeTest, ZazolcFromCp1250ToMazovia) {
  const Converted c =
      Convert(3, 1, Bytes({0x5A, 0x61, 0xBF, 0xF3, 0xB3, 0xE6, 0x0D, 0x0A}));
  EXPECT_EQ(c.bytes, Bytes({0x5A, 0x61, 0xA7, 0xA2, 0x92, 0x8D, 0x0D, 0x0A}));
  EXPECT_EQ(c.replaced, 4u);
}

// Every byte survives; each line ends in exactly one CR LF.
TEST(TranscodeTest, LineEnds) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"abc\r\ndef\r\n", "abc\r\ndef\r\n"},
      {"abc\ndef\n", "abc\r\ndef\r\n"},
      {"a\n", "a\r\n"},
      {"\n", "\r\n"},
      {"\r\n", "\r\n"},
      {"\n\n", "\r\n\r\n"},
      {"abc\r\ndef", "abc\r\ndef\r\n"},
      {"def", "def\r\n"},
      {"abc\r", "abc\r\n"},
      {"\r", "\r\n"},
      {"a\rb\r\n", "a\rb\r\n"},
      {"a\r\r\n", "a\r\r\n"},
      {std::string("ab\0cd\r\nxy\r\n", 11),
       std::string("ab\0cd\r\nxy\r\n", 11)},
      {std::string("\0x\n", 3), std::string("\0x\r\n", 4)},
      {"a\x1A"
       "b\r\n",
       "a\x1A"
       "b\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Convert(1, 2, c.in).bytes, c.out) << testing::PrintToString(c.in);
  }
  // Whole blocks of bare LFs, where the CRs put in grow a block the most.
  std::string lines;
  std::string ended;
  for (int i = 0; i < 12000; ++i) {
    const std::string line(static_cast<std::size_t>(i % 7), 'x');
    lines += line + "\n";
    ended += line + "\r\n";
  }
  EXPECT_EQ(Convert(1, 2, lines).bytes, ended);
  std::string all_ended;
  for (int i = 0; i < 70000; ++i) all_ended += "\r\n";
  EXPECT_EQ(Convert(1, 2, std::string(70000, '\n')).bytes, all_ended);
}

// Cutting the input anywhere, CR and LF split between blocks included, must
// not change the result.
TEST(TranscodeTest, BlockBoundariesDoNotMatter) {
  const std::string input = Bytes({0xB9, 0x0D, 0x0A, 0x0D, 0x0D, 0x0A, 0x0A,
                                   0x61, 0x0D, 0x62, 0x0D, 0xEA, 0x0A, 0x0D});
  const ByteMap map = MakeByteMap(3, 2);
  const Converted whole = Convert(map, input, input.size());
  for (std::size_t block = 1; block < input.size(); ++block) {
    const Converted split = Convert(map, input, block);
    EXPECT_EQ(split.bytes, whole.bytes) << "block " << block;
    EXPECT_EQ(split.replaced, whole.replaced) << "block " << block;
  }
}

TEST(TranscodeTest, LongLineIsConvertedWhole) {
  std::string line(300000, 'x');
  line[102398] = static_cast<char>(0xB9);  // ą in CP1250, around the old limit
  line[102399] = static_cast<char>(0xB9);
  line.back() = static_cast<char>(0xB9);
  const Converted c = Convert(MakeByteMap(3, 4), line + "\r\n", 4096);
  std::string expected = line;
  expected[102398] = expected[102399] = expected.back() =
      static_cast<char>(0xB1);
  EXPECT_EQ(c.bytes, expected + "\r\n");
  EXPECT_EQ(c.replaced, 3u);
}

// All 144 pairs: each letter of the input standard becomes the same letter of
// the output standard (the first position holding its code, where a row
// repeats one), is counted when its code changes, and every other byte stays.
TEST(TranscodeTest, AllPairsOfStandards) {
  for (int from = 1; from <= kStandardCount; ++from) {
    for (int to = 1; to <= kStandardCount; ++to) {
      const unsigned char* in = StandardCodes(from);
      const unsigned char* out = StandardCodes(to);
      std::string text;
      std::string expected;
      std::uint64_t changes = 0;
      for (int b = 0; b < 256; ++b) {
        if (b == '\r' || b == '\n') continue;
        text += static_cast<char>(b);
        unsigned char want = static_cast<unsigned char>(b);
        for (int pos = 0; pos < kLetterCount; ++pos) {
          if (in[pos] == b) {
            want = out[pos];
            break;
          }
        }
        expected += static_cast<char>(want);
        changes += want != b;
      }
      const Converted c = Convert(from, to, text + "\r\n");
      EXPECT_EQ(c.bytes, expected + "\r\n") << from << " -> " << to;
      EXPECT_EQ(c.replaced, changes) << from << " -> " << to;
      if (from == to) {
        EXPECT_EQ(c.replaced, 0u);
      }
    }
  }
}

TEST(TranscodeTest, PlainLettersAsInputTakeTheFirstPosition) {
  // From standard 12, Z and z are Ź and ź, never Ż and ż.
  EXPECT_EQ(Convert(12, 3, "Zz\r\n").bytes, Bytes({0x8F, 0x9F, 0x0D, 0x0A}));
  // To standard 12, Ź and Ż both become Z.
  EXPECT_EQ(Convert(3, 12, Bytes({0x8F, 0xAF, 0x9F, 0xBF})).bytes, "ZZzz\r\n");
  // A letter whose code both rows share is left alone and not counted.
  const Converted o = Convert(1, 11, Bytes({0xA2, 0x0A}));
  EXPECT_EQ(o.bytes, Bytes({0xA2, 0x0D, 0x0A}));
  EXPECT_EQ(o.replaced, 0u);
  // A last letter with no line end after it is converted, then ended.
  const Converted last = Convert(3, 1, Bytes({0x61, 0xB9}));
  EXPECT_EQ(last.bytes, Bytes({0x61, 0x86, 0x0D, 0x0A}));
  EXPECT_EQ(last.replaced, 1u);
}

}  // namespace
}  // namespace przekod
