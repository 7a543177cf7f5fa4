// Backup names, standard numbers, the mask matcher, the Windows search filter
// and the Windows command-line split.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converter/backup_name.h"
#include "converter/standard_number.h"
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
