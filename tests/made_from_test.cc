// Comparing a file with its backup: all pairs at once against each pair
// alone, in pieces of every size, and the chain check.
#include "converter/made_from.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "converter/standards.h"
#include "sample_text.h"
#include "test_util.h"

namespace przekod {
namespace {

const unsigned char* Data(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Fed in pieces of the given sizes (0: whole).
PairSet Match(const std::string& file, const std::string& backup,
              std::size_t piece = 0) {
  MadeFromMatch match;
  std::size_t f = 0;
  std::size_t b = 0;
  while (b < backup.size() && !match.done()) {
    const std::size_t fn =
        piece == 0 ? file.size() - f : std::min(piece, file.size() - f);
    const std::size_t bn =
        piece == 0 ? backup.size() - b : std::min(piece, backup.size() - b);
    if (fn == 0) return PairSet();
    std::size_t ft;
    std::size_t bt;
    match.Compare(Data(file) + f, fn, Data(backup) + b, bn, &ft, &bt);
    f += ft;
    b += bt;
  }
  if (match.done()) return PairSet();
  match.Finish(Data(file) + f, file.size() - f);
  return match.pairs();
}

// The pairs whose conversion of backup is file, one at a time.
PairSet Model(const std::string& file, const std::string& backup) {
  PairSet pairs;
  for (int from = 1; from <= kStandardCount; ++from) {
    for (int to = 1; to <= kStandardCount; ++to) {
      if (testutil::ConvertedText(backup, from, to) == file) {
        pairs.by_from[from - 1] |= static_cast<std::uint16_t>(1u << (to - 1));
      }
    }
  }
  return pairs;
}

// Every pair at once gives what each pair alone gives, in pieces of any
// size: over conversions, near misses and unrelated texts.
TEST(MadeFromTest, AllPairsAtOnceAgreeWithEachAlone) {
  std::mt19937 random(7);
  std::vector<std::string> backups = {
      "", "a", "\r", "\n", "abc\n", "abc\r", "ab\r\n\r\ncd", "Zz\n",
      testutil::SampleTextIn(1), testutil::SampleTextIn(3),
      testutil::SampleTextIn(12)};
  std::string bytes;
  for (int i = 0; i < 600; ++i) {
    bytes += static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random));
  }
  backups.push_back(bytes);
  for (const std::string& backup : backups) {
    std::vector<std::string> files = {backup, backup + "x", "",
                                      testutil::SampleTextIn(2)};
    for (int from : {1, 3, 11, 12}) {
      for (int to : {2, 4, 12}) {
        std::string made = testutil::ConvertedText(backup, from, to);
        files.push_back(made);
        if (!made.empty()) {
          made[made.size() / 2] ^= 1;  // one byte off
          files.push_back(made);
          made.pop_back();  // or one short
          files.push_back(made);
        }
      }
    }
    for (const std::string& file : files) {
      const PairSet model = Model(file, backup);
      for (std::size_t piece : {0, 1, 3, 8, 9, 64}) {
        EXPECT_TRUE(Match(file, backup, piece) == model)
            << "piece " << piece << ", backup of " << backup.size()
            << " bytes, file of " << file.size();
      }
    }
  }
}

TEST(MadeFromTest, AConversionIsFoundByItsPair) {
  const std::string original = testutil::Encode("Zażółć gęślą jaźń\n", 1);
  const PairSet pairs =
      Match(testutil::ConvertedText(original, 1, 2), original);
  EXPECT_TRUE(pairs.Has(1, 2));
  EXPECT_TRUE(pairs.AnyTo(2));
  EXPECT_FALSE(pairs.Has(1, 3));
  EXPECT_TRUE(Match("something else\r\n", original).Empty());
}

bool Chain(const std::string& file, const std::string& backup) {
  ChainMatch match;
  std::size_t f = 0;
  std::size_t b = 0;
  while (b < backup.size() && !match.done()) {
    if (f == file.size()) return false;
    std::size_t ft;
    std::size_t bt;
    match.Compare(Data(file) + f, file.size() - f, Data(backup) + b,
                  backup.size() - b, &ft, &bt);
    f += ft;
    b += bt;
  }
  if (match.done()) return false;
  match.Finish(Data(file) + f, file.size() - f);
  return match.made();
}

// A chain of conversions, through a standard that loses letters included,
// is told from an edit: any byte that is no letter code changed, or one
// code made into two different bytes, is no conversion.
TEST(MadeFromTest, AChainOfConversionsIsToldFromAnEdit) {
  const std::string original =
      testutil::Encode("Źle, że Żaneta zjadła żółw\nZZ zz\n", 3);
  std::string chain = original;
  for (const auto& [from, to] :
       {std::pair{3, 12}, std::pair{12, 3}, std::pair{3, 2}}) {
    chain = testutil::ConvertedText(chain, from, to);
    EXPECT_TRUE(Chain(chain, original)) << from << " to " << to;
  }
  EXPECT_TRUE(Match(chain, original).Empty());  // no one pair makes it
  std::string edited = chain;
  edited[edited.find(',')] = ';';
  EXPECT_FALSE(Chain(edited, original));
  std::string split = testutil::ConvertedText(original, 3, 2);
  split[split.rfind('z')] = 'Z';  // the same code made into two bytes
  EXPECT_FALSE(Chain(split, original));
  EXPECT_FALSE(Chain(chain + "x", original));
}

// A file and a backup read whole, as the comparison of files that fit in
// a block takes them, give what the same bytes give in pieces: pairs and
// chains, conversions and near misses, an end one line end longer or one
// byte short.
TEST(MadeFromTest, BytesReadWholeAgreeWithPieces) {
  const std::string original =
      testutil::Encode("Źle, że Żaneta zjadła żółw\nZZ zz\n", 3);
  std::string chain = original;
  for (const auto& [from, to] : {std::pair{3, 12}, std::pair{12, 3}}) {
    chain = testutil::ConvertedText(chain, from, to);
  }
  std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""}, {"\r\n", ""}, {"\r\n\r\n", ""}, {"a", "a"},
      {"a\r\n", "a"}, {"a\r\nx", "a"}, {"ab", "a"}, {"", "a"},
      {"a\r", "a\r"}, {"a\r\n", "a\r"}, {"a\r\n", "a\n"}, {"a\r", "a\n"},
      {chain, original}, {chain + "x", original},
  };
  for (int from : {1, 3, 12}) {
    for (int to : {2, 4}) {
      std::string made = testutil::ConvertedText(original, from, to);
      cases.push_back({made, original});
      made[made.size() / 2] ^= 1;
      cases.push_back({made, original});
      made.pop_back();
      cases.push_back({made, original});
    }
  }
  for (const auto& [file, backup] : cases) {
    EXPECT_TRUE(PairsMakingBytes(Data(file), file.size(), Data(backup),
                                 backup.size()) == Match(file, backup, 1))
        << file.size() << " bytes made of " << backup.size();
    EXPECT_EQ(ChainMakesBytes(Data(file), file.size(), Data(backup),
                              backup.size()),
              Chain(file, backup))
        << file.size() << " bytes made of " << backup.size();
  }
  EXPECT_TRUE(ChainMakesBytes(Data(chain), chain.size(), Data(original),
                              original.size()));
}

// The lines a program appended to the original after its conversion: the
// file is a pair's conversion of the backup's lines up to one of them, and
// of nothing less.
TEST(MadeFromTest, AFileMadeOfTheBackupsFirstLinesIsTold) {
  const std::string lines = testutil::Encode("Łódź\r\nŚląsk\n", 3);
  const std::string made = testutil::ConvertedText(lines, 3, 1);
  const std::string added = testutil::Encode("Żółw\r\n", 3);
  const struct {
    std::string file;
    std::string backup;
    bool of_a_start;
  } cases[] = {
      {made, lines + added, true},
      {made, lines + "\n", true},
      {made, lines, false},  // made of it whole
      {made.substr(0, made.size() - 2), lines + added, false},  // a line cut
      {made.substr(0, 4), lines, false},
      {"", lines, false},
      {testutil::Encode("Ala\r\n", 3), lines + added, false},
      {made + added, lines, false},  // the file has the more
  };
  for (const auto& c : cases) {
    bool of_a_start = !c.of_a_start;
    PairsMakingBytes(Data(c.file), c.file.size(), Data(c.backup),
                     c.backup.size(), &of_a_start);
    EXPECT_EQ(of_a_start, c.of_a_start)
        << c.file.size() << " bytes made of " << c.backup.size();
  }
  // Through a standard that loses letters and back, no pair: the chain.
  std::string chain = lines;
  for (const auto& [from, to] : {std::pair{3, 12}, std::pair{12, 3}}) {
    chain = testutil::ConvertedText(chain, from, to);
  }
  bool of_a_start = false;
  EXPECT_FALSE(ChainMakesBytes(Data(chain), chain.size(),
                               Data(lines + added), lines.size() + added.size(),
                               &of_a_start));
  EXPECT_TRUE(of_a_start);
}

}  // namespace
}  // namespace przekod
