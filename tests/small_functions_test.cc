// Backup names, standard numbers and the Windows command-line split.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converter/command_line.h"
#include "converter/conversion.h"
#include "converter/driver.h"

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
    EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
  }
}

}  // namespace
}  // namespace przekod
