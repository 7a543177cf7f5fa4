// The driver in process, over the real file system with a recording console,
// for what happens between the search and a file's turn.
#include "converter/driver.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "tests/sample_text.h"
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

platform::Result<bool> FindThenRename(platform::DirHandle dir,
                                      const std::string& pattern,
                                      std::vector<std::string>* names) {
  const platform::Result<bool> found =
      platform::System().find_files(dir, pattern, names);
  // Once, after the search for the mask; the run looks for backups after.
  if (!rename_from.empty()) {
    EXPECT_EQ(rename(rename_from.c_str(), rename_to.c_str()), 0);
    rename_from.clear();
  }
  return found;
}

platform::Services Recording() {
  platform::Services sys = platform::System();
  sys.write_console = Record;
  sys.find_files = FindThenRename;
  sys.wait_for_key = [] {};
  sys.is_terminal = [](platform::Stream) { return false; };
  return sys;
}

// Put at a backup name once every search is over, unseen by them.
std::string backup_at;
std::string backup_bytes;
platform::Result<bool> FindThenPutBackup(platform::DirHandle dir,
                                         const std::string& pattern,
                                         std::vector<std::string>* names) {
  const platform::Result<bool> found =
      platform::System().find_files(dir, pattern, names);
  if (pattern == "*.~*" && !backup_at.empty()) {
    WriteFile(backup_at, backup_bytes);
    backup_at.clear();
  }
  return found;
}

// A backup the search did not see (put there since) is compared with its
// file before anything may replace it: a file made from it by the run's own
// pair is done, and the backup, its original, stays.
TEST(DriverTest, ABackupPutThereAfterTheSearchIsComparedToo) {
  testutil::ScopedTempDir dir;
  const std::string original = testutil::Encode("Zażółć gęślą jaźń\r\n", 1);
  const std::string converted = testutil::ConvertedText(original, 1, 2);
  WriteFile(dir / "a.txt", converted);
  backup_at = dir / "a.~xt";
  backup_bytes = original;
  platform::Services sys = Recording();
  sys.find_files = FindThenPutBackup;
  console.clear();
  EXPECT_EQ(RunPrzekod(sys, {"przekod", dir.path() + "/a.txt", "1", "2"}), 0)
      << console;
  EXPECT_NE(console.find("\tplik byl juz przekonwertowany z kopii zapasowej"),
            std::string::npos)
      << console;
  EXPECT_EQ(ReadFile(dir / "a.txt"), converted);
  EXPECT_EQ(ReadFile(dir / "a.~xt"), original);
}

// Saved again, the same bytes under a new file, between its comparison
// with its backup and its conversion: that tells nothing of the backup,
// which is compared again before anything may replace it, and stays the
// original.
std::string resave_at;
int opens_of_resaved = 0;
platform::Result<platform::FileHandle> OpenThenResave(
    platform::DirHandle d, const std::string& n, platform::FileIdentity* id) {
  if (!resave_at.empty() && n == "a.txt" && ++opens_of_resaved == 2) {
    const std::string bytes = *ReadFile(resave_at);
    WriteFile(resave_at + ".save", bytes);
    EXPECT_EQ(rename((resave_at + ".save").c_str(), resave_at.c_str()), 0);
  }
  return platform::System().open_for_reading(d, n, id);
}

TEST(DriverTest, AFileSavedAgainAfterItsComparisonKeepsItsOriginal) {
  testutil::ScopedTempDir dir;
  const std::string original = testutil::Encode("Żółw i Źrebak\r\n", 2);
  const std::string plain = testutil::ConvertedText(original, 2, 12);
  WriteFile(dir / "a.txt", plain);
  WriteFile(dir / "a.~xt", original);
  resave_at = dir / "a.txt";
  opens_of_resaved = 0;
  platform::Services sys = Recording();
  sys.open_for_reading = OpenThenResave;
  console.clear();
  EXPECT_EQ(RunPrzekod(sys, {"przekod", dir.path() + "/a.txt", "12", "2"}), 0)
      << console;
  resave_at.clear();
  EXPECT_EQ(ReadFile(dir / "a.~xt"), original) << console;
  EXPECT_EQ(ReadFile(dir / "a.txt"), testutil::ConvertedText(plain, 12, 2));
  EXPECT_NE(console.find("oryginal pozostaje w"), std::string::npos)
      << console;
}

// No plain file at the backup name when the file was compared (a link),
// a file there by its swap: that file is looked at before anything may
// replace it.
bool backup_seen_as_link = false;
platform::Result<platform::FileHandle> OpenSeeingALink(
    platform::DirHandle d, const std::string& n, platform::FileIdentity* id) {
  if (backup_seen_as_link && n == "a.~xt") {
    backup_seen_as_link = false;
    return {platform::kNoFile, {}};  // no plain file: no cause
  }
  return platform::System().open_for_reading(d, n, id);
}

TEST(DriverTest, ABackupThatWasNoPlainFileIsLookedAtAgain) {
  testutil::ScopedTempDir dir;
  const std::string original = testutil::Encode("Zażółć gęślą jaźń\r\n", 1);
  const std::string converted = testutil::ConvertedText(original, 1, 2);
  WriteFile(dir / "a.txt", converted);
  WriteFile(dir / "a.~xt", original);
  backup_seen_as_link = true;
  platform::Services sys = Recording();
  sys.open_for_reading = OpenSeeingALink;
  console.clear();
  EXPECT_EQ(RunPrzekod(sys, {"przekod", dir.path() + "/a.txt", "1", "2"}), 0)
      << console;
  EXPECT_EQ(ReadFile(dir / "a.~xt"), original) << console;
  EXPECT_EQ(ReadFile(dir / "a.txt"), converted);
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
  EXPECT_NE(console.find("\tBLAD: nie mozna odczytac pliku - plik "
                         "pozostal bez zmian!\n\t\tprzyczyna: nie ma takiego "
                         "pliku ani katalogu\n"),
            std::string::npos)
      << console;
  EXPECT_NE(console.find("Przekonwertowalem 1 plikow."), std::string::npos);
  EXPECT_EQ(testutil::ListDir(dir.path()),
            (std::vector<std::string>{"b.txt", "b.~xt", "renamed.doc"}));
  EXPECT_EQ(ReadFile(dir / "renamed.doc"), "a\r\n");
}

// In the short form too a vanished file cannot be read, and says so, with
// no standard to name and no key to wait for.
TEST(DriverTest, VanishedFileInTheShortForm) {
  testutil::ScopedTempDir dir;
  WriteFile(dir / "a.txt", "\xB9\r\n");
  rename_from = dir / "a.txt";
  rename_to = dir / "a.doc";
  console.clear();
  const int status =
      RunPrzekod(Recording(), {"przekod", dir.path() + "/a.txt", "1"});
  rename_from.clear();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(console.rfind(">We. : \"" + dir.path() +
                              "/a.txt\"\t> Standard we.: NIEROZPOZNANY\n"
                              "<Wy. : BRAK\t< Standard wy.: BRAK\n"
                              "\tBLAD: nie mozna odczytac pliku - plik "
                              "pozostal bez zmian!\n"
                              "\t\tprzyczyna: nie ma takiego pliku ani "
                              "katalogu\n"
                              "\nPrzekonwertowalem 0 plikow.\n",
                          0),
            0u)
      << console;
  EXPECT_EQ(ReadFile(dir / "a.doc"), "\xB9\r\n");
}

// A swap that reports the name lost says "cannot restore" only when the
// name is really missing afterwards; either way it names the backup.
TEST(DriverTest, LostNameIsSaidOnlyWhenItIsMissing) {
  const struct {
    bool name_taken_meanwhile;
    const char* line;
  } cases[] = {
      {false,
       "\tBLAD: nie mozna przywrocic pliku - poprzednia zawartosc jest "
       "w \""},
      {true,
       "\tBLAD: plik zmienil sie w trakcie konwersji - poprzednia "
       "zawartosc jest w \""},
  };
  for (const auto& c : cases) {
    testutil::ScopedTempDir dir;
    WriteFile(dir / "a.txt", "\xB9\r\n");
    static bool taken;
    taken = c.name_taken_meanwhile;
    platform::Services sys = Recording();
    sys.swap_in = [](platform::DirHandle d, const std::string&,
                     const std::string& name, const platform::FileIdentity&,
                     const std::string& backup, bool) {
      // The original goes to the backup name; the new file never follows.
      EXPECT_EQ(renameat(static_cast<int>(d), name.c_str(), static_cast<int>(d),
                         backup.c_str()),
                0);
      if (taken) {
        WriteFile("/proc/self/fd/" + std::to_string(d) + "/" + name,
                  "another program's\r\n");
      }
      return platform::Swapped{platform::SwapResult::kNameLost, {}, {}};
    };
    console.clear();
    EXPECT_EQ(RunPrzekod(sys, {"przekod", dir.path() + "/a.txt", "3", "1"}), 1);
    EXPECT_NE(console.find(std::string(c.line) + dir.path() + "/a.~xt\"!\n"),
              std::string::npos)
        << console;
    EXPECT_EQ(ReadFile(dir / "a.~xt"), "\xB9\r\n");
  }
}

std::string link_at;      // replaced by a link just after the search, if set
std::string link_target;  // what that link points at

platform::Result<bool> FindThenLink(platform::DirHandle dir,
                                    const std::string& pattern,
                                    std::vector<std::string>* names) {
  const platform::Result<bool> found =
      platform::System().find_files(dir, pattern, names);
  // Once, after the search for the mask; the run looks for backups after.
  if (!link_at.empty()) {
    EXPECT_EQ(unlink(link_at.c_str()), 0);
    EXPECT_EQ(symlink(link_target.c_str(), link_at.c_str()), 0);
    link_at.clear();
  }
  return found;
}

// A link put at a listed name after the search is never followed: the file
// it points at is not even opened, the link stays as it is, and the name
// fails as one that cannot be read, in both forms.
TEST(DriverTest, ALinkPutAtTheNameAfterTheSearchIsNotFollowed) {
  for (const bool short_form : {false, true}) {
    testutil::ScopedTempDir dir;
    testutil::ScopedTempDir elsewhere;
    WriteFile(dir / "a.txt", "\xB9\r\n");
    const std::string secret = elsewhere / "secret.txt";
    WriteFile(secret, "\xB9 secret\r\n");
    link_at = dir / "a.txt";
    link_target = secret;
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, secret.c_str(), IN_OPEN | IN_ACCESS), 0);
    platform::Services sys = Recording();
    sys.find_files = FindThenLink;
    console.clear();
    std::vector<std::string> args = {"przekod", dir.path() + "/*.txt", "3",
                                     "4"};
    if (short_form) args.erase(args.begin() + 2);
    const int status = RunPrzekod(sys, args);
    char events[4096];
    EXPECT_LT(read(watch, events, sizeof events), 0)
        << "the link's target was opened";
    close(watch);
    EXPECT_EQ(status, 1) << console;
    EXPECT_NE(console.find("\tBLAD: nie mozna odczytac pliku - plik "
                           "pozostal bez zmian!\n"),
              std::string::npos)
        << console;
    EXPECT_EQ(ReadFile(secret), "\xB9 secret\r\n");
    EXPECT_EQ(testutil::ListDir(dir.path()), std::vector<std::string>{"a.txt"});
    struct stat st;
    ASSERT_EQ(lstat((dir / "a.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
}

// A file that fails in the short form, once converted on its guess, makes
// the run's status 1 as in the full form; the other files go on.
TEST(DriverTest, AFailedFileInTheShortFormMakesTheStatusOne) {
  testutil::ScopedTempDir dir;
  WriteFile(dir / "a.txt", "\xB9\r\n");
  WriteFile(dir / "b.txt", "\xB9\r\n");
  platform::Services sys = Recording();
  sys.swap_in = [](platform::DirHandle d, const std::string& t,
                   const std::string& n, const platform::FileIdentity& read,
                   const std::string& b, bool r) {
    return n == "a.txt"
               ? platform::Swapped{platform::SwapResult::kFailed, {}, {}}
               : platform::System().swap_in(d, t, n, read, b, r);
  };
  console.clear();
  const int status = RunPrzekod(sys, {"przekod", dir.path() + "/*.txt", "4"});
  EXPECT_EQ(status, 1) << console;
  EXPECT_NE(console.find("\tBLAD: nie mozna zapisac pliku - plik pozostal "
                         "bez zmian!\n"),
            std::string::npos)
      << console;
  EXPECT_NE(console.find("Przekonwertowalem 1 plikow."), std::string::npos)
      << console;
  EXPECT_EQ(ReadFile(dir / "a.txt"), "\xB9\r\n");
  EXPECT_EQ(ReadFile(dir / "b.txt"), "\xB1\r\n");
}

// The data could not be put on the disk at the end (a failing disk's
// write-back error, say): said before the summary, and the status is 1.
TEST(DriverTest, AFailedFlushIsAnError) {
  for (bool flush_fails : {false, true}) {
    testutil::ScopedTempDir dir;
    WriteFile(dir / "a.txt", "\xB9\r\n");
    platform::Services sys = Recording();
    static bool fails;
    fails = flush_fails;
    sys.flush = [](platform::DirHandle) {
      return platform::Result<bool>{!fails, {}};
    };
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

std::string errors;  // what went to standard error
bool output_terminal = false;
bool error_terminal = false;

// Where the report goes to a file and standard error to a terminal, each
// BLAD and UWAGA line, and the cause under it, is also written there,
// naming its file as shown; lines about no file name none. The report
// stays as it is, and nothing else is copied.
TEST(DriverTest, ErrorsAreCopiedWhereTheReportIsUnseen) {
  platform::Services sys = Recording();
  sys.write_error = [](const char* text, std::size_t n) {
    errors.append(text, n);
    return true;
  };
  sys.is_terminal = [](platform::Stream stream) {
    return stream == platform::Stream::kOutput ? output_terminal
                                               : error_terminal;
  };
  sys.open_for_reading = [](platform::DirHandle d, const std::string& name,
                            platform::FileIdentity* id) {
    if (name == "b.txt") {
      const platform::DirHandle none = platform::kNoDirectory;
      platform::FileIdentity ignored;
      // Fails with EBADF's cause, as the real call gives it.
      return platform::System().open_for_reading(none, name, &ignored);
    }
    return platform::System().open_for_reading(d, name, id);
  };
  sys.flush = [](platform::DirHandle) {
    return platform::Result<bool>{false, {}};
  };
  std::string report_alone;
  for (const bool out : {false, true}) {
    for (const bool err : {false, true}) {
      testutil::ScopedTempDir dir;
      WriteFile(dir / "a.txt", "a\n");
      WriteFile(dir / "b.txt", "b\n");
      WriteFile(dir / "c\x1B.txt", "c\n");
      output_terminal = out;
      error_terminal = err;
      console.clear();
      errors.clear();
      EXPECT_EQ(RunPrzekod(sys, {"przekod", dir / "*.txt", "3", "3"}), 1);
      const std::string d = dir.path() + "/";
      const auto about = [&d](const std::string& name,
                              const std::string& line) {
        return "przekod: \"" + d + name + "\": " + line + "\n";
      };
      const std::string same =
          "UWAGA!: Standard wejsciowy i wyjsciowy sa takie same!";
      const std::string copied =
          about("a.txt", same) + about("b.txt", same) +
          about("b.txt",
                "BLAD: nie mozna odczytac pliku - plik pozostal bez zmian!") +
          about("b.txt", "przyczyna: kod bledu 9") + about("c?.txt", same) +
          "przekod: BLAD: nie mozna zapisac danych na dysk!\n";
      EXPECT_EQ(errors, !out && err ? copied : "") << out << err;
      // The report itself is the same whoever reads it, but for the
      // folder's name.
      std::string report = console;
      for (std::string::size_type at;
           (at = report.find(d)) != std::string::npos;) {
        report.erase(at, d.size());
      }
      if (report_alone.empty()) report_alone = report;
      EXPECT_EQ(report, report_alone);
    }
  }
  EXPECT_NE(report_alone.find("\tBLAD: nie mozna odczytac pliku"),
            std::string::npos)
      << report_alone;
}

}  // namespace
}  // namespace przekod
