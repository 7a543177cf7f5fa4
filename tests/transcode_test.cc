// The byte map and the line-end rule, on every path and across block
// boundaries.
#include "converter/transcode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converter/standards.h"
#include "tests/sample_text.h"
#include "tests/test_util.h"

namespace przekod {
namespace {

using testutil::Bytes;

struct Converted {
  std::string bytes;
  std::uint64_t replaced;
};

// Feeds input in blocks of block_size bytes, as the file loop does: each
// block mapped in place, or out of place, which must leave it as it is.
Converted Convert(const ByteMap& map, const std::string& input,
                  std::size_t block_size, bool out_of_place = false) {
  TranscodeState state;
  std::string out;
  std::vector<unsigned char> spare(TranscodeCapacity(block_size) + 2);
  for (std::size_t at = 0; at < input.size(); at += block_size) {
    const std::size_t n = std::min(block_size, input.size() - at);
    std::vector<unsigned char> block(input.begin() + at,
                                     input.begin() + at + n);
    const Block made =
        out_of_place
            ? TranscodeBlockTo(map, block.data(), n, spare.data(), &state)
            : TranscodeBlock(map, block.data(), n, spare.data(), &state);
    EXPECT_LE(made.size, TranscodeCapacity(n));
    out.append(reinterpret_cast<const char*>(made.data), made.size);
    if (out_of_place) {
      EXPECT_TRUE(std::string(block.begin(), block.end()) ==
                  input.substr(at, n))
          << "block at " << at << " changed";
    }
  }
  const std::size_t made = FinishTranscode(spare.data(), &state);
  out.append(reinterpret_cast<char*>(spare.data()), made);
  return {out, state.replaced};
}

// Every way of mapping, the vector one where this processor has it, in
// place and out of it, must give the same result.
Converted Convert(int from, int to, const std::string& input) {
  ByteMap scalar = MakeByteMap(from, to);
  scalar.use_avx2 = false;
  const Converted slow = Convert(scalar, input, 1 << 16);
  for (const bool vector : {true, false}) {
    for (const bool out_of_place : {false, true}) {
      ByteMap map = MakeByteMap(from, to);
      map.use_avx2 = map.use_avx2 && vector;
      const Converted c = Convert(map, input, 1 << 16, out_of_place);
      const std::string way = std::string(vector ? "vector" : "plain") +
                              (out_of_place ? ", out of place" : ", in place");
      EXPECT_EQ(c.bytes, slow.bytes) << way;
      EXPECT_EQ(c.replaced, slow.replaced) << way;
    }
  }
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
  for (const bool out_of_place : {false, true}) {
    for (std::size_t block = 1; block < input.size(); ++block) {
      const Converted split = Convert(map, input, block, out_of_place);
      EXPECT_EQ(split.bytes, whole.bytes) << "block " << block;
      EXPECT_EQ(split.replaced, whole.replaced) << "block " << block;
    }
  }
}

// A CR LF text with one LF that lacks its CR, wherever it falls: inside a
// group of 32, between two, or first in a block, with the CR LF before it
// in the block before (then it is no bare LF) or not.
TEST(TranscodeTest, OneBareLfAnywhereGetsItsCr) {
  std::string crlf;
  while (crlf.size() < 300) crlf += "ab\xB9 cd\r\n";
  for (std::size_t at = 1; at < 200; ++at) {
    if (crlf[at] == '\n' || crlf[at - 1] == '\r') continue;
    std::string input = crlf;
    input.insert(at, "\n");
    std::string expected = testutil::ConvertedText(input, 3, 1);
    for (std::size_t block : {at, at - 1, std::size_t{64}, std::size_t{1000}}) {
      if (block == 0) continue;
      for (const bool out_of_place : {false, true}) {
        EXPECT_EQ(Convert(MakeByteMap(3, 1), input, block, out_of_place).bytes,
                  expected)
            << "LF at " << at << ", blocks of " << block
            << (out_of_place ? ", out of place" : "");
      }
    }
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

// What the map sees of input fed in blocks of block_size, and the same by a
// plain model: the first bytes, a 00 byte, the high bytes, and the bytes of
// C0 and above with one of 80 to BF after them.
InputSigns SignsOf(const ByteMap& map, const std::string& input,
                   std::size_t block_size, bool out_of_place) {
  TranscodeState state;
  std::vector<unsigned char> spare(TranscodeCapacity(block_size) + 2);
  for (std::size_t at = 0; at < input.size(); at += block_size) {
    const std::size_t n = std::min(block_size, input.size() - at);
    std::vector<unsigned char> block(input.begin() + at,
                                     input.begin() + at + n);
    if (out_of_place) {
      TranscodeBlockTo(map, block.data(), n, spare.data(), &state);
    } else {
      TranscodeBlock(map, block.data(), n, spare.data(), &state);
    }
  }
  return state.signs;
}
InputSigns ModelSigns(const std::string& input) {
  InputSigns signs;
  signs.seen = input.size();
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    if (i < 3) signs.first[i] = c;
    if (c == 0) signs.zero = true;
    if (c < 0x80) continue;
    ++signs.high_bytes;
    if (c >= 0xC0 && i + 1 < input.size()) {
      const auto next = static_cast<unsigned char>(input[i + 1]);
      if (next >= 0x80 && next <= 0xBF) ++signs.lead_pairs;
    }
  }
  return signs;
}

// The same signs on the vector path and the plain one, in blocks of any
// size (a pair across two blocks, across two groups, a 00 in a group of
// ASCII), and for a map that changes ASCII letters too.
TEST(TranscodeTest, SignsOfTextOfTodayOnEveryPath) {
  std::string noise;
  std::uint32_t seed = 1;
  for (int i = 0; i < 1000; ++i) {
    seed = seed * 1103515245u + 12345u;
    noise += static_cast<char>(seed >> 24);
  }
  std::string ascii_with_zero(200, 'a');
  ascii_with_zero[130] = '\0';
  std::string pair_at_group_ends(200, 'a');
  for (std::size_t at : {31u, 63u, 95u, 127u}) {
    pair_at_group_ends[at] = '\xC4';
    pair_at_group_ends[at + 1] = '\x85';
  }
  const std::string inputs[] = {
      noise,
      ascii_with_zero,
      pair_at_group_ends,
      "\xEF\xBB\xBF" + testutil::SampleTextUtf8(),
      testutil::SampleTextIn(3),
      std::string(100, '\xC4'),
  };
  for (const std::string& input : inputs) {
    const InputSigns model = ModelSigns(input);
    for (const auto& [from, to] : {std::pair{3, 1}, {2, 4}, {11, 3}}) {
      for (const bool vector : {true, false}) {
        ByteMap map = MakeByteMap(from, to);
        map.use_avx2 = map.use_avx2 && vector;
        for (std::size_t block : {1u, 7u, 32u, 33u, 64u, 65u, 100000u}) {
          for (const bool out_of_place : {false, true}) {
            const InputSigns signs = SignsOf(map, input, block, out_of_place);
            const std::string where = std::to_string(input.size()) +
                                      " bytes, " + std::to_string(from) +
                                      " to " + std::to_string(to) +
                                      (vector ? "" : ", plain") +
                                      (out_of_place ? ", out of place" : "") +
                                      ", blocks of " + std::to_string(block);
            EXPECT_EQ(signs.seen, model.seen) << where;
            EXPECT_EQ(std::string(signs.first, signs.first + 3),
                      std::string(model.first, model.first + 3))
                << where;
            EXPECT_EQ(signs.zero, model.zero) << where;
            EXPECT_EQ(signs.high_bytes, model.high_bytes) << where;
            EXPECT_EQ(signs.lead_pairs, model.lead_pairs) << where;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace przekod
