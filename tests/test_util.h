// Helpers shared by the tests: a scratch directory and whole-file I/O.
#ifndef PRZEKOD_TESTS_TEST_UTIL_H_
#define PRZEKOD_TESTS_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testutil {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string operator/(const std::string& name) const;

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
// The file's bytes; nullopt when it cannot be read.
std::optional<std::string> ReadFile(const std::string& path);
bool Exists(const std::string& path);
// Names in a directory, sorted, without . and ..
std::vector<std::string> ListDir(const std::string& path);

// Whether name, or the part after its last '/', is one the program gives
// its own hidden files or its directory of temporaries.
bool IsProgramsHidden(const std::string& name);
// The hidden names a run gives a temporary of name, and an earlier backup
// of name set aside; n picks the digits.
std::string TemporaryOf(const std::string& name, unsigned n = 1);
std::string SetAsideOf(const std::string& name, unsigned n = 1);

// Every regular file in a directory with its bytes, by name (a run's
// directory of temporaries as "DIR/NAME" for each file in it).
std::map<std::string, std::string> DirectoryContent(const std::string& path);

// Whether actual holds exactly the files of expected. A failure names each
// file that differs and the first byte where, never the contents: printing
// files of megabytes (and gtest's diff of them) would swamp the log and
// the memory.
testing::AssertionResult SameFiles(
    const std::map<std::string, std::string>& actual,
    const std::map<std::string, std::string>& expected);

// text converted from standard `from` to `to` with CR LF line ends, as the
// program must write it: a plain byte-by-byte model over the test's own copy
// of the codes, independent of the program's map and block transform.
std::string ConvertedText(const std::string& text, int from, int to);

// How many bytes of text that model changes: the count the program reports.
long ReplacedLetters(const std::string& text, int from, int to);

// Bytes from a list of values, for fixtures written in hexadecimal.
std::string Bytes(std::initializer_list<int> values);

// Whether the environment says every case must run here (CI sets
// PRZEKOD_RUN_EVERY_CASE=1 on a machine that gives them root, strace and a
// mount of their own): a case that would be skipped for want of one fails
// instead, so that a lost permission or tool cannot pass cases unrun.
bool EveryCaseMustRun();

}  // namespace testutil

// Skips the rest of a case, saying why, when this machine does not have
// what it needs; fails it where every case must run. Placed after parts
// that did run, it still marks the case skipped, so that ctest lists a
// case run only in part.
#define PRZEKOD_NEEDS(have, why)                                 \
  do {                                                           \
    if (!(have)) {                                               \
      if (::testutil::EveryCaseMustRun()) {                      \
        FAIL() << "cannot run here, and every case must: " << why; \
      }                                                          \
      GTEST_SKIP() << why;                                       \
    }                                                            \
  } while (false)

#endif  // PRZEKOD_TESTS_TEST_UTIL_H_
