// The references a user reads: both manual pages as `man` shows them, and
// the Windows readmes made of them at build time. Every text the program
// can print must be explained in each, and the readmes must be in the form
// Notepad reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/test_util.h"

namespace {

using testutil::ReadFile;

// String literals of the sources that are no console text, each with why.
// Each must still be in the sources, so that the list cannot outlive them.
struct NotSaid {
  const char* literal;
  const char* why;
};
const NotSaid kNotSaid[] = {
    {"avx2", "a processor feature, asked of the compiler"},
    {"avx2,popcnt", "processor features, asked of the compiler"},
    {"an interrupt must be able to remove every temporary",
     "a compile-time check"},
    {"nazwa kopii zapasowej jest nazwa pliku",
     "tells the program's own backup from the refusals; it is never printed"},
};

struct Literal {
  std::string file;
  std::string text;  // as the program has it, escapes read
};

// Every string literal of a C++ source outside comments and preprocessor
// lines, adjacent ones joined as the compiler joins them.
std::vector<std::string> LiteralsOf(const std::string& source) {
  std::vector<std::string> found;
  bool joining = false;  // only white space since the last literal
  bool line_start = true;
  for (std::size_t at = 0; at < source.size();) {
    const char c = source[at];
    if (source.compare(at, 2, "//") == 0) {
      at = source.find('\n', at);
      if (at == std::string::npos) break;
      continue;
    }
    if (source.compare(at, 2, "/*") == 0) {
      at = source.find("*/", at + 2);
      if (at == std::string::npos) break;
      at += 2;
      continue;
    }
    if (line_start && c == '#') {  // to the end of the line, continued ones too
      while (at < source.size() && source[at] != '\n') {
        if (source[at] == '\\' && at + 1 < source.size()) ++at;
        ++at;
      }
      continue;
    }
    if (c == '\'') {  // a character literal, which may be '"'
      at = source.find('\'', at + (source[at + 1] == '\\' ? 3 : 2)) + 1;
      joining = false;
      line_start = false;
      continue;
    }
    if (c == '"') {
      std::string text;
      for (++at; at < source.size() && source[at] != '"'; ++at) {
        if (source[at] != '\\') {
          text += source[at];
          continue;
        }
        const char e = source[++at];
        if (e == 'n') {
          text += '\n';
        } else if (e == 't') {
          text += '\t';
        } else if (e == 'r') {
          text += '\r';
        } else if (e == 'x') {
          text += static_cast<char>(
              std::stoi(source.substr(at + 1, 2), nullptr, 16));
          at += 2;
        } else {
          text += e;  // \" \\ \'
        }
      }
      ++at;
      if (joining) {
        found.back() += text;
      } else {
        found.push_back(text);
      }
      joining = true;
      line_start = false;
      continue;
    }
    if (c == '\n') line_start = true;
    if (!std::isspace(static_cast<unsigned char>(c))) {
      joining = false;
      line_start = false;
    }
    ++at;
  }
  return found;
}

std::vector<Literal> ConverterLiterals() {
  const std::string dir = std::string(PRZEKOD_SOURCE_DIR) + "/converter";
  std::vector<Literal> all;
  for (const std::string& name : testutil::ListDir(dir)) {
    if (name.size() < 3 || (name.compare(name.size() - 3, 3, ".cc") != 0 &&
                            name.compare(name.size() - 2, 2, ".h") != 0)) {
      continue;
    }
    const std::string source = ReadFile(dir + "/" + name).value_or("");
    EXPECT_FALSE(source.empty()) << name;
    for (const std::string& text : LiteralsOf(source)) {
      all.push_back({"converter/" + name, text});
    }
  }
  return all;
}

bool HasAsciiLetter(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
  });
}

// White space of any kind and length as one space, so that a text wrapped
// or indented differently still matches.
std::string Squeezed(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The pieces of a console text a reference must show: its lines and the
// parts between tabs, without the quotes around a name that the program
// fills in, and only those with a letter in them.
std::vector<std::string> PiecesOf(const std::string& text) {
  std::vector<std::string> pieces;
  std::string piece;
  for (std::size_t at = 0; at <= text.size(); ++at) {
    if (at < text.size() && text[at] != '\n' && text[at] != '\t') {
      piece += text[at];
      continue;
    }
    std::string trimmed = Squeezed(piece);
    while (!trimmed.empty() && trimmed.front() == '"') trimmed.erase(0, 1);
    while (!trimmed.empty() && trimmed.back() == '"') trimmed.pop_back();
    trimmed = Squeezed(trimmed);
    if (HasAsciiLetter(trimmed)) pieces.push_back(trimmed);
    piece.clear();
  }
  return pieces;
}

struct Reference {
  const char* name;  // in the build's readmes directory
  const char* what;
};
const Reference kReferences[] = {
    {"manual.txt", "the English manual page (przekod.1)"},
    {"manual.pl.txt", "the Polish manual page (share/man/pl/man1/przekod.1)"},
    {"README.txt", "the Windows README.txt (packaging/README-Windows.txt)"},
    {"README.pl.txt",
     "the Windows README.pl.txt (packaging/README-Windows.pl.txt)"},
};

std::string ReadmesDir() { return PRZEKOD_READMES_DIR; }

TEST(DocsTest, EveryConsoleTextIsExplainedInEachReference) {
  PRZEKOD_NEEDS(!ReadmesDir().empty(),
                "mandoc is not installed, so the manual pages are not "
                "rendered as the tests read them");
  const std::vector<Literal> literals = ConverterLiterals();
  ASSERT_GT(literals.size(), 50u);
  for (const NotSaid& not_said : kNotSaid) {
    EXPECT_TRUE(std::any_of(
        literals.begin(), literals.end(),
        [&](const Literal& l) { return l.text == not_said.literal; }))
        << "\"" << not_said.literal
        << "\" is no longer in converter/: take it out of kNotSaid";
  }
  for (const Reference& reference : kReferences) {
    const std::optional<std::string> text =
        ReadFile(ReadmesDir() + "/" + reference.name);
    ASSERT_TRUE(text.has_value()) << reference.name;
    const std::string shown = Squeezed(*text);
    std::string missing;
    std::set<std::string> seen;  // a text said in several places, once
    for (const Literal& literal : literals) {
      if (std::any_of(
              std::begin(kNotSaid), std::end(kNotSaid),
              [&](const NotSaid& n) { return literal.text == n.literal; })) {
        continue;
      }
      for (const std::string& piece : PiecesOf(literal.text)) {
        if (shown.find(piece) == std::string::npos &&
            seen.insert(piece).second) {
          missing += "\n  " + literal.file + ": \"" + piece + "\"";
        }
      }
    }
    EXPECT_TRUE(missing.empty())
        << reference.what << " does not show these texts the program can "
        << "print; explain each there, what it means and what to do:"
        << missing;
  }
}

// What the zip carries: each readme is its Windows part with the whole
// page in place of @MANUAL@, every line ended by CR LF for Notepad, the
// English one in ASCII, the Polish one in UTF-8 after a byte order mark.
TEST(DocsTest, WindowsReadmesAreTheirPartAndTheWholePageInNotepadsForm) {
  PRZEKOD_NEEDS(!ReadmesDir().empty(),
                "mandoc is not installed, so the readmes are not made");
  struct Readme {
    const char* name;
    const char* part;
    const char* manual;
    bool utf8;
  };
  const Readme readmes[] = {
      {"README.txt", "README-Windows.txt", "manual.txt", false},
      {"README.pl.txt", "README-Windows.pl.txt", "manual.pl.txt", true},
  };
  for (const Readme& readme : readmes) {
    std::string text = ReadFile(ReadmesDir() + "/" + readme.name).value_or("");
    ASSERT_FALSE(text.empty()) << readme.name;
    const std::string bom = "\xEF\xBB\xBF";
    EXPECT_EQ(text.compare(0, bom.size(), bom) == 0, readme.utf8)
        << readme.name;
    if (readme.utf8) text.erase(0, bom.size());
    std::string lf;  // the text with LF line ends, each checked for its CR
    std::size_t bare = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
      if (text[at] == '\n') {
        if (at > 0 && text[at - 1] == '\r') {
          lf.pop_back();
        } else if (bare++ == 0) {
          ADD_FAILURE() << readme.name << ": a line without CR LF at byte "
                        << at;
        }
      }
      lf += text[at];
    }
    EXPECT_EQ(lf.find('\r'), std::string::npos) << readme.name;
    for (std::size_t at = 0; at < lf.size(); ++at) {
      const unsigned char c = static_cast<unsigned char>(lf[at]);
      if (!readme.utf8) {
        ASSERT_LT(c, 0x80) << readme.name << " is not ASCII at byte " << at;
        continue;
      }
      // UTF-8: a leading byte and as many continuation bytes as it says.
      const int more = c < 0x80 ? 0 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
      ASSERT_TRUE(c < 0x80 || (c >= 0xC2 && c <= 0xF4))
          << readme.name << ": no UTF-8 at byte " << at;
      for (int i = 1; i <= more; ++i) {
        ASSERT_LT(at + i, lf.size()) << readme.name;
        ASSERT_EQ(static_cast<unsigned char>(lf[at + i]) & 0xC0, 0x80)
            << readme.name << ": no UTF-8 at byte " << at;
      }
      at += more;
    }
    const std::string part =
        ReadFile(std::string(PRZEKOD_SOURCE_DIR) + "/packaging/" + readme.part)
            .value_or("");
    const std::size_t marker = part.find("\n@MANUAL@\n");
    ASSERT_NE(marker, std::string::npos) << readme.part;
    const std::string manual =
        ReadFile(ReadmesDir() + "/" + readme.manual).value_or("");
    ASSERT_GT(manual.size(), 10000u) << readme.manual;
    // The version in the title, as the build numbers it.
    std::string head = part.substr(0, marker + 1);
    head.replace(head.find("@VERSION@"), 9, PRZEKOD_VERSION);
    EXPECT_EQ(lf.substr(0, head.size()), head) << readme.name;
    EXPECT_EQ(lf.substr(head.size()), manual) << readme.name;
    // Each of the page's sections is in it.
    for (const char* section :
         readme.utf8
             ? std::vector<const char*>{"NAZWA", "KONSOLA", "KOD ZAKOŃCZENIA",
                                        "ZASTRZEŻENIA"}
             : std::vector<const char*>{"NAME", "CONSOLE", "EXIT STATUS",
                                        "CAVEATS"}) {
      EXPECT_NE(("\n" + manual).find(std::string("\n") + section + "\n"),
                std::string::npos)
          << readme.manual << ": " << section;
    }
  }
}

}  // namespace
