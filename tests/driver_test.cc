// The driver in process, over the real file system with a recording console,
// for what happens between the search and a file's turn.
#include "converter/driver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "tests/test_util.h"

namespace przekod {
namespace {

using testutil::ReadFile;
using testutil::WriteFile;

std::string console;
std::string rename_from;  // renamed away just after the search, if set
std::string rename_to;

bool Record(const char* text, std::size_t n) {
  console.append(text, n);
  return true;
}

std::vector<std::string> FindThenRename(platform::DirHandle dir,
                                        const std::string& pattern) {
  std::vector<std::string> names = platform::System().find_files(dir, pattern);
  if (!rename_from.empty()) {
    EXPECT_EQ(rename(rename_from.c_str(), rename_to.c_str()), 0);
  }
  return names;
}

platform::Services Recording() {
  platform::Services sys = platform::System();
  sys.write_console = Record;
  sys.find_files = FindThenRename;
  sys.wait_for_key = [] {};
  return sys;
}

// A file listed by the search that is gone (removed or renamed) by its turn
// fails on its own, touches nothing, and the others go on.
TEST(DriverTest, FileGoneBeforeItsTurn) {
  testutil::ScopedTempDir dir;
  WriteFile(dir / "a.txt", "a\r\n");
  WriteFile(dir / "b.txt", "b\n");
  rename_from = dir / "a.txt";
  rename_to = dir / "renamed.doc";
  console.clear();
  const int status =
      RunPrzekod(Recording(), {"przekod", dir.path() + "/*.txt", "3", "1"});
  rename_from.clear();
  EXPECT_EQ(status, 1);
  EXPECT_NE(console.find("\tBLAD: nie mozna odczytac kopii zapasowej - plik "
                         "pozostal bez zmian!\n"),
            std::string::npos)
      << console;
  EXPECT_NE(console.find("Przekonwertowalem 1 plikow."), std::string::npos);
  EXPECT_EQ(testutil::ListDir(dir.path()),
            (std::vector<std::string>{"b.txt", "b.~xt", "renamed.doc"}));
  EXPECT_EQ(ReadFile(dir / "renamed.doc"), "a\r\n");
}

// In the short form a vanished file cannot be read: an invalid standard.
TEST(DriverTest, VanishedFileInTheShortForm) {
  testutil::ScopedTempDir dir;
  WriteFile(dir / "a.txt", "\xB9\r\n");
  rename_from = dir / "a.txt";
  rename_to = dir / "a.doc";
  console.clear();
  const int status =
      RunPrzekod(Recording(), {"przekod", dir.path() + "/a.txt", "1"});
  rename_from.clear();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(console.rfind("Nieprawidlowy standard !!!\n", 0), 0u) << console;
  EXPECT_EQ(ReadFile(dir / "a.doc"), "\xB9\r\n");
}

// The data could not be put on the disk at the end (a failing disk's
// write-back error, say): said before the summary, and the status is 1.
TEST(DriverTest, AFailedFlushIsAnError) {
  for (bool flush_fails : {false, true}) {
    testutil::ScopedTempDir dir;
    WriteFile(dir / "a.txt", "\xB9\r\n");
    platform::Services sys = Recording();
    sys.flush = flush_fails ? [](platform::DirHandle) { return false; }
                            : [](platform::DirHandle) { return true; };
    console.clear();
    const int status =
        RunPrzekod(sys, {"przekod", dir.path() + "/*.txt", "3", "1"});
    EXPECT_EQ(status, flush_fails ? 1 : 0) << console;
    const std::string said =
        "\tzamienilem 1 znakow!\n\tBLAD: nie mozna zapisac danych na dysk!\n"
        "\nPrzekonwertowalem 1 plikow.\n";
    EXPECT_EQ(console.find(said) != std::string::npos, flush_fails) << console;
    EXPECT_EQ(console.find("BLAD") != std::string::npos, flush_fails)
        << console;
    EXPECT_EQ(ReadFile(dir / "a.txt"), "\x86\r\n");
  }
}

// A console that cannot take the report makes the status 1, in a run that
// converts and on the usage screen alike.
TEST(DriverTest, AConsoleThatCannotBeWrittenIsAnError) {
  testutil::ScopedTempDir dir;
  WriteFile(dir / "a.txt", "\xB9\r\n");
  platform::Services sys = Recording();
  sys.write_console = [](const char*, std::size_t) { return false; };
  EXPECT_EQ(RunPrzekod(sys, {"przekod", dir.path() + "/*.txt", "3", "1"}), 1);
  EXPECT_EQ(ReadFile(dir / "a.txt"), "\x86\r\n");
  EXPECT_EQ(RunPrzekod(sys, {"przekod"}), 1);
  // The next run with a console that works starts afresh.
  EXPECT_EQ(RunPrzekod(Recording(), {"przekod"}), 0);
}

}  // namespace
}  // namespace przekod
