// The names of the program's hidden files (platform/hidden_name.h): what it
// makes it reads back, and nothing else, however close.
#include "platform/hidden_name.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

namespace platform {
namespace {

const LeftoverKind kKinds[] = {LeftoverKind::kTemporary,
                               LeftoverKind::kSetAside};

std::string KindName(LeftoverKind kind) {
  return kind == LeftoverKind::kTemporary ? "temporary" : "set aside";
}

std::string Repeat(const std::string& piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(HiddenNameTest, NamesReadBackAsTheFileTheyWereMadeFor) {
  const std::string names[] = {
      "list.txt",
      "a",
      ".profile",
      "a.~",                            // a backup name
      "a~",                             // a '~' where a cut shows one
      "x.przekod~kopia",                // the marks inside a name
      ".x.przekod~00000000aaa",         // a hidden name as a name
      "\xC5\xBC\xC3\xB3\xC5\x82w.txt",  // żółw.txt
      "\xBF\xF3\xB3w.txt",              // CP1250 bytes, not UTF-8
      "plik z odst\xC4\x99pami.txt",    // spaces, ę
      std::string(200, 'n'),            // long, still whole
  };
  for (const std::string& name : names) {
    for (const LeftoverKind kind : kKinds) {
      const std::string hidden = HiddenName(name, kind, 12345);
      const std::string where = KindName(kind) + " " + hidden;
      EXPECT_EQ(hidden[0], '.') << where;
      EXPECT_LE(hidden.size(), kLongestHiddenName) << where;
      Leftover leftover;
      ASSERT_TRUE(ParseHiddenName(hidden, &leftover)) << where;
      EXPECT_EQ(leftover.temporary, hidden) << where;
      EXPECT_EQ(leftover.name, name) << where;
      EXPECT_EQ(leftover.kind, kind) << where;
      EXPECT_FALSE(IsWorkDirName(hidden)) << where;
    }
  }
}

// What a killed run of one build or version left, another reads: the names
// stay these.
TEST(HiddenNameTest, TheFormsStayTheSame) {
  EXPECT_EQ(HiddenName("list.txt", LeftoverKind::kTemporary, 40417728),
            ".list.txt.przekod~40417728osw");
  EXPECT_EQ(HiddenName("list.txt", LeftoverKind::kSetAside, 40417728),
            ".list.txt.przekod~kopia~40417728nkf");
  EXPECT_EQ(WorkDirName(40417728), ".przekod~robocze~40417728mil");
}

// Only the last eight digits count, and they make the names differ.
TEST(HiddenNameTest, TheDigitsAreTheNumbersLastEight) {
  const std::string a = HiddenName("a.txt", LeftoverKind::kTemporary, 7);
  EXPECT_EQ(a.rfind(".a.txt.przekod~00000007", 0), 0u) << a;
  EXPECT_EQ(a.size(), std::string(".a.txt.przekod~00000007").size() + 3);
  EXPECT_EQ(HiddenName("a.txt", LeftoverKind::kTemporary, 100000007), a);
  const std::string aside = HiddenName("a.txt", LeftoverKind::kSetAside, 7);
  EXPECT_EQ(aside.rfind(".a.txt.przekod~kopia~00000007", 0), 0u) << aside;
  const std::string dir = WorkDirName(123456789);
  EXPECT_EQ(dir.rfind(".przekod~robocze~23456789", 0), 0u) << dir;
  std::set<std::string> made;
  for (std::uint64_t n = 0; n < 1000; ++n) {
    made.insert(HiddenName("a.txt", LeftoverKind::kTemporary, n));
    made.insert(HiddenName("a.txt", LeftoverKind::kSetAside, n));
    made.insert(WorkDirName(n));
  }
  EXPECT_EQ(made.size(), 3000u);
}

// Too long to hold whole: cut to fit, between two whole UTF-8 characters
// and as late as that allows, and read back as cut (whose file it was, no
// name tells).
TEST(HiddenNameTest, ALongNameIsCutBetweenCharactersAndKnownForCut) {
  struct Case {
    const char* what;
    std::string name;
  };
  const Case cases[] = {
      {"ASCII", std::string(300, 'x')},
      {"two-byte letters", "x" + Repeat("\xC5\xBC", 150)},  // ż
      {"two-byte letters, even", Repeat("\xC5\xBC", 150)},
      {"three-byte", "xy" + Repeat("\xE2\x82\xAC", 100)},   // €
      {"four-byte", "z" + Repeat("\xF0\x9F\x98\x80", 80)},  // an emoji
      {"not UTF-8", std::string(300, '\xBF')},
  };
  for (const Case& c : cases) {
    for (const LeftoverKind kind : kKinds) {
      const std::string hidden = HiddenName(c.name, kind, 99);
      const std::string where = std::string(c.what) + ", " + KindName(kind);
      EXPECT_LE(hidden.size(), kLongestHiddenName) << where;
      Leftover leftover;
      ASSERT_TRUE(ParseHiddenName(hidden, &leftover)) << where;
      EXPECT_EQ(leftover.name, "") << where;
      EXPECT_EQ(leftover.kind, kind) << where;
      const std::size_t mark = hidden.rfind("~przekod~");
      ASSERT_NE(mark, std::string::npos) << where;
      const std::string part = hidden.substr(1, mark - 1);
      ASSERT_LT(part.size(), c.name.size()) << where;
      EXPECT_EQ(c.name.compare(0, part.size(), part), 0) << where;
      const bool utf8 = c.name[0] != '\xBF';
      if (utf8) {
        EXPECT_NE(static_cast<unsigned char>(c.name[part.size()]) & 0xC0, 0x80)
            << "cut inside a character: " << where;
      }
      // The next character would not have fitted.
      std::size_t next = part.size() + 1;
      while (utf8 && next < c.name.size() &&
             (static_cast<unsigned char>(c.name[next]) & 0xC0) == 0x80) {
        ++next;
      }
      EXPECT_GT(hidden.size() + (next - part.size()), kLongestHiddenName)
          << where;
    }
  }
  // The longest name kept whole, and one byte more.
  for (const LeftoverKind kind : kKinds) {
    const auto kept_whole = [kind](const std::string& name) {
      Leftover leftover;
      return ParseHiddenName(HiddenName(name, kind, 1), &leftover) &&
             leftover.name == name;
    };
    std::string name = "n";
    while (kept_whole(name + "n")) name += "n";
    Leftover whole;
    ASSERT_TRUE(ParseHiddenName(HiddenName(name, kind, 1), &whole));
    EXPECT_EQ(whole.name, name);
    EXPECT_EQ(HiddenName(name, kind, 1).size(), kLongestHiddenName);
    Leftover cut;
    ASSERT_TRUE(ParseHiddenName(HiddenName(name + "n", kind, 1), &cut));
    EXPECT_EQ(cut.name, "") << KindName(kind);
  }
}

// A user's own files that look like the program's: the earlier forms, and
// words where the digits go. None is taken for one.
TEST(HiddenNameTest, NamesOfOtherMakingAreNotTheProgramsOwn) {
  std::vector<std::string> others = {
      ".config.przekod-backup",
      ".list.txt.przekod-kopia-backup",
      ".przekod-robocze-abc123",
      ".a.txt.przekod-0a1b2c",  // the forms of earlier versions
      ".a.txt.przekod-kopia-00ab01",
      ".przekod-robocze-3f9a1c",
      ".a.txt.przekod~",
      ".a.txt.przekod~12345678",
      ".a.txt.przekod~1234567abc",
      ".przekod~12345678abc",  // no name
      "a.txt.przekod~12345678abc",
      "",
  };
  const char* words[] = {"backup",   "kopia1",   "zapasowa", "robocze",
                         "password", "dokument", "przekod",  "abcdefghijk",
                         "kopia",    "notatki1", "20240101", "2024010112a"};
  for (const char* word : words) {
    for (const char* mark :
         {".x.txt.przekod~", ".x.txt.przekod~kopia~", ".przekod~robocze~",
          ".x.txt.przekod-", ".x.txt.przekod-kopia-", ".przekod-robocze-"}) {
      others.push_back(mark + std::string(word));
    }
  }
  // Made ones, changed as a person might: upper case, another name.
  std::string upper = HiddenName("a.txt", LeftoverKind::kTemporary, 42);
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  others.push_back(upper);
  std::string renamed = HiddenName("a.txt", LeftoverKind::kSetAside, 42);
  renamed.replace(1, 5, "b.txt");
  others.push_back(renamed);
  std::string dir = WorkDirName(42);
  others.push_back(dir + "x");
  others.push_back("x" + dir);
  for (const std::string& other : others) {
    Leftover leftover;
    EXPECT_FALSE(ParseHiddenName(other, &leftover)) << other;
    EXPECT_FALSE(IsWorkDirName(other)) << other;
  }
}

// Any one byte of a name made changed, or two side by side swapped: the
// check fails, so no slip of a hand turns a name into the program's.
TEST(HiddenNameTest, EveryChangeOfOneByteOrOneSwapFailsTheCheck) {
  const std::string made[] = {
      HiddenName("list.txt", LeftoverKind::kTemporary, 40417728),
      HiddenName("\xC5\xBC\xC3\xB3\xC5\x82w.txt", LeftoverKind::kSetAside, 3),
      HiddenName(std::string(300, 'x'), LeftoverKind::kSetAside, 5),
      WorkDirName(271828),
  };
  for (const std::string& name : made) {
    const auto ours = [](const std::string& entry) {
      Leftover leftover;
      return ParseHiddenName(entry, &leftover) || IsWorkDirName(entry);
    };
    ASSERT_TRUE(ours(name)) << name;
    for (std::size_t i = 0; i < name.size(); ++i) {
      for (int byte = 1; byte < 256; ++byte) {
        if (static_cast<char>(byte) == name[i]) continue;
        std::string changed = name;
        changed[i] = static_cast<char>(byte);
        EXPECT_FALSE(ours(changed)) << name << " at " << i << ": " << byte;
      }
      if (i + 1 < name.size() && name[i] != name[i + 1]) {
        std::string swapped = name;
        std::swap(swapped[i], swapped[i + 1]);
        EXPECT_FALSE(ours(swapped)) << swapped;
      }
    }
  }
}

}  // namespace
}  // namespace platform
