// Backup names, standard numbers, the mask matcher, the Windows search filter
// and the Windows command-line split.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converter/backup_name.h"
#include "converter/standard_number.h"
#include "platform/case_fold.h"
#include "platform/command_line.h"
#include "platform/mask_match.h"
#include "platform/windows_attributes.h"

namespace przekod {
namespace {

TEST(MakeBackupNameTest, Cases) {
  const struct {
    const char* name;
    const char* backup;
  } cases[] = {
      {"list.txt", "list.~xt"},
      {"a..", "a..~"},
      {"a.", "a.~"},
      {"notes", "notes.~"},
      {".profile", ".profile.~"},
      {"x.y.z", "x.y.~"},
      {"list.~xt", "list.~xt"},
      {"a..", "a..~"},
      {"README.TXT", "README.~XT"},
      {"plik.\xC5\xBCx", "plik.~x"},  // plik.żx: the whole ż
      {"a.\xE2\x82\xAC", "a.~"},      // a.€
      {"\xC5\xBC\xC3\xB3\xC5\x82w.txt", "\xC5\xBC\xC3\xB3\xC5\x82w.~xt"},
      {"plik.\xBFx", "plik.~x"},                // CP1250 ż: one byte
      {"plik.\xC5\xBC\xFF", "plik.~\xBC\xFF"},  // not UTF-8: one byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MakeBackupName(c.name), c.backup) << c.name;
  }
}

TEST(ParseStandardNumberTest, Cases) {
  const struct {
    const char* text;
    int value;
  } cases[] = {
      {"3", 3},
      {"12", 12},
      {"3abc", 3},
      {"3.9", 3},
      {"abc", 0},
      {"", 0},
      {"- 5", 0},
      {"-1", -1},
      {"+7", 7},
      {" \t\n\v\f\r4", 4},
      {"  -0012", -12},
      {"4294967308", 12},
      {"2147483647", 2147483647},
      {"2147483648", -2147483647 - 1},
      {"-2147483648", -2147483647 - 1},
      {"99999999999999999999", 1661992959},
      {"+-3", 0},
      {"0x10", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseStandardNumber(c.text), c.value) << '"' << c.text << '"';
  }
}

// The one matcher of both builds; on Windows over upper-cased UTF-16, so
// that a short name can never widen a mask.
TEST(MatchesMaskTest, Cases) {
  const struct {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"*.txt", "a.txt", true},
      {"*.txt", "d.txtx", false},
      {"*.txt", "Ab.Txt2", false},
      {"*.TXT", "b.txt", true},
      {"?.txt", "ab.txt", false},
      {"a*t", "a.txt", true},
      {"*.*", "notes", true},
      {"notes.*", "notes", true},
      {"notes.*", "notes2", false},
      {"*", "t.txt.", true},
      {"*.txt", "t.txt.", false},
      {"a**b", "ab", true},
      {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"", "a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        platform::MatchesMask(std::string(c.pattern), std::string(c.name)),
        c.matches)
        << c.pattern << " " << c.name;
  }
  // UTF-16: ? is one character, not one byte.
  EXPECT_TRUE(platform::MatchesMask(std::wstring(L"?ZA.TXT"),
                                    std::wstring(L"\u0141ZA.TXT")));
  EXPECT_FALSE(platform::MatchesMask(std::wstring(L"\u0141*.TXT"),
                                     std::wstring(L"LZA.TXT")));
  EXPECT_TRUE(platform::MatchesMask(std::wstring(L"\u017B*.TXT"),
                                    std::wstring(L"\u017Caba.txt")));
}

// Names without an extension, and letters beyond ASCII in UTF-8 names; a
// name that is not UTF-8 is matched byte by byte.
TEST(MatchesMaskTest, ExtensionsAndUtf8Letters) {
  const struct {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"*.", "notes", true},
      {"*.", "a.txt", false},
      {"*.", "a.", true},
      {"n*.", "notes", true},
      {"x*.", "notes", false},
      {"?ółw.txt", "żółw.txt", true},
      {"????.txt", "żółw.txt", true},
      {"?????.txt", "żółw.txt", false},
      {"ŻÓŁW.TXT", "żółw.txt", true},
      {"ząb.txt", "ZĄB.TXT", true},
      {"ząb.txt", "zab.txt", false},
      {"ЖУК.*", "жук.txt", true},
      {"σοφος", "ΣΟΦΟΣ", true},      // the final sigma meets the capital
      {"ǆ*", "ǅungla", true},        // and the title case letter its pair
      {"\xB9*", "\xA5.txt", false},  // bytes of no UTF-8 name: as they are
      {"?.txt", "\xB9.txt", true},
      {"??.txt", "\xC5\x82.txt", false},  // ł: one letter of a UTF-8 name
      {"?.txt", "\xC5\x82.txt", true},
      {"\xC5??.txt", "\xC5\x82\xFF.txt", true},  // not UTF-8: bytes again
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        platform::MatchesMask(std::string(c.pattern), std::string(c.name)),
        c.matches)
        << c.pattern << " " << c.name;
  }
}

TEST(DecodeUtf8Test, StrictForms) {
  std::u32string decoded;
  EXPECT_TRUE(
      platform::DecodeUtf8("a\xC5\xBC\xE2\x82\xAC\xF0\x9F\x98\x80", &decoded));
  EXPECT_EQ(decoded, U"a\u017C\u20AC\U0001F600");
  for (const char* bad :
       {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC5",
        "\x82", "\xF8\x88\x80\x80\x80", "\xB9\xEA"}) {
    EXPECT_FALSE(platform::DecodeUtf8(bad, &decoded)) << bad;
  }
}

// The table every mask folds letters with: each pair of cases meets, the
// fold of a fold is itself, and letters that only look alike stay apart.
TEST(CaseFoldTest, PairsMeetAndNothingElse) {
  using platform::FoldCase;
  const char32_t pairs[][2] = {
      {U'A', U'a'},           {U'\u0104', U'\u0105'},  // Ą ą
      {U'\u0141', U'\u0142'}, {U'\u017B', U'\u017C'},  // Ł ł, Ż ż
      {U'\u00D3', U'\u00F3'}, {U'\u0179', U'\u017A'},  // Ó ó, Ź ź
      {U'\u0106', U'\u0107'}, {U'\u0118', U'\u0119'},  // Ć ć, Ę ę
      {U'\u0143', U'\u0144'}, {U'\u015A', U'\u015B'},  // Ń ń, Ś ś
      {U'\u00C4', U'\u00E4'}, {U'\u0178', U'\u00FF'},  // Ä ä, Ÿ ÿ
      {U'\u0230', U'\u0231'}, {U'\u01C4', U'\u01C6'},  // Ȱ ȱ, Ǆ ǆ
      {U'\u01C5', U'\u01C6'}, {U'\u0391', U'\u03B1'},  // ǅ ǆ, Α α
      {U'\u03A3', U'\u03C2'}, {U'\u03A3', U'\u03C3'},  // Σ ς σ
      {U'\u0416', U'\u0436'}, {U'\u0401', U'\u0451'},  // Ж ж, Ё ё
      {U'\u0490', U'\u0491'}, {U'\u0524', U'\u0525'},  // Ґ ґ, Ԥ ԥ
      {U'\u1E9E', U'\u00DF'}, {U'\u1F08', U'\u1F00'},  // ẞ ß, Ἀ ἀ
  };
  for (const auto& p : pairs) {
    EXPECT_EQ(FoldCase(p[0]), FoldCase(p[1])) << std::hex << p[0];
  }
  const char32_t apart[][2] = {
      {U'L', U'\u0141'},      {U'z', U'\u017C'}, {U'\u017A', U'\u017C'},
      {U'A', U'\u0391'},      {U'B', U'\u0412'}, {U'\u0435', U'e'},
      {U'\u00D7', U'\u00F7'},  // × ÷
  };
  for (const auto& p : apart) {
    EXPECT_NE(FoldCase(p[0]), FoldCase(p[1])) << std::hex << p[0];
  }
  for (char32_t c = 0; c < 0x10000; ++c) {
    ASSERT_EQ(FoldCase(FoldCase(c)), FoldCase(c)) << std::hex << c;
  }
  for (std::size_t i = 1; i < platform::kCaseFoldCount; ++i) {
    ASSERT_LT(platform::kCaseFolds[i - 1].from, platform::kCaseFolds[i].from);
  }
  EXPECT_EQ(FoldCase(U'\U0001F600'), U'\U0001F600');
}

TEST(WindowsSearchFilterTest, PlainVisibleFilesOnly) {
  using namespace platform;
  const struct {
    std::uint32_t attributes;
    bool passed_over;
  } cases[] = {
      {0x20, false},    // archive
      {0x01, false},    // read-only
      {0x80, false},    // normal
      {0x2000, false},  // not content-indexed
      {kAttributeHidden, true},
      {kAttributeSystem, true},
      {kAttributeDirectory, true},
      {kAttributeReparsePoint | 0x20, true},  // symbolic link to a file
      {kAttributeReparsePoint | kAttributeDirectory, true},  // junction
      {kAttributeOffline | 0x20, true},
      {kAttributeDevice, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PassedOverInSearch(c.attributes), c.passed_over)
        << std::hex << c.attributes;
  }
}

TEST(SplitCommandLineTest, Cases) {
  using Args = std::vector<std::string>;
  const struct {
    const char* line;
    Args args;
  } cases[] = {
      {"przekod *.txt 3 1", {"przekod", "*.txt", "3", "1"}},
      {"  a \t b  ", {"a", "b"}},
      {"p \"My Documents\\*.txt\" 1", {"p", "My Documents\\*.txt", "1"}},
      {"p \"\" 1", {"p", "", "1"}},
      {"p a\"b c\"d", {"p", "ab cd"}},
      {"p \\\"x\\\"", {"p", "\"x\""}},
      {"p C:\\docs\\*.txt", {"p", "C:\\docs\\*.txt"}},
      {"p \"unterminated arg", {"p", "unterminated arg"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::SplitCommandLine(c.line), c.args) << c.line;
  }
}

}  // namespace
}  // namespace przekod
