// Makes every platform call of one file's conversion fail in turn, at every
// call in order, and checks for each which outcomes that failure allows: no
// failure may lose or damage the file's content. A second sweep makes the
// clean-up of the temporary file fail as well.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "converter/convert_file.h"
#include "converter/detect.h"
#include "platform/platform.h"
#include "tests/sample_text.h"
#include "tests/test_util.h"

namespace przekod {
namespace {

using platform::DirHandle;
using platform::FileHandle;
using platform::FileIdentity;
using platform::RemoveResult;
using platform::SwapResult;
using platform::Temporary;
using Files = std::map<std::string, std::string>;

// The call to fail (counting from 0), the calls seen so far by name, and
// whether every clean-up call fails too. Plain globals: the services are a
// table of plain functions.
long fail_at = -1;
bool cleanup_fails = false;
std::vector<std::string> trace;
FileHandle temporary_file = platform::kNoFile;
std::string console;

bool Fails(const char* call) {
  trace.push_back(call);
  return static_cast<long>(trace.size()) - 1 == fail_at;
}
const platform::Services& Real() { return platform::System(); }

bool EntryExists(DirHandle d, const std::string& n) {
  return Fails("entry_exists") ? false : Real().entry_exists(d, n);
}
RemoveResult RemoveEntry(DirHandle d, const std::string& n) {
  return Fails("remove_entry") ? RemoveResult::kFailed
                               : Real().remove_entry(d, n);
}
FileHandle OpenForReading(DirHandle d, const std::string& n, FileIdentity* id) {
  return Fails("open_for_reading") ? platform::kNoFile
                                   : Real().open_for_reading(d, n, id);
}
bool Identify(DirHandle d, const std::string& n, FileIdentity* id) {
  return Fails("identify") ? false : Real().identify(d, n, id);
}
bool Unwritten(FileHandle f) {
  return Fails("unwritten") ? false : Real().unwritten(f);
}
Temporary CreateTemporary(DirHandle d, const std::string& n, FileHandle like) {
  if (Fails("create_temporary")) return Temporary{};
  const Temporary made = Real().create_temporary(d, n, like);
  temporary_file = made.file;
  return made;
}
bool DiscardTemporary(DirHandle d, const std::string& t) {
  if (Fails("discard_temporary") || cleanup_fails) return false;
  return Real().discard_temporary(d, t);
}
SwapResult SwapIn(DirHandle d, const std::string& t, const std::string& n,
                  const std::string& b, bool replace) {
  return Fails("swap_in") ? SwapResult::kFailed
                          : Real().swap_in(d, t, n, b, replace);
}
std::int64_t Read(FileHandle f, void* b, std::size_t n) {
  return Fails("read") ? -1 : Real().read(f, b, n);
}
bool Write(FileHandle f, const void* d, std::size_t n) {
  if (!Fails("write")) return Real().write(f, d, n);
  // A failing write may have written part of its data, as a full disk does.
  Real().write(f, d, n / 2);
  return false;
}
bool Close(FileHandle f) {
  // The handle is gone either way; only the answer is a failure.
  const bool failed =
      Fails(f == temporary_file ? "close temporary" : "close input");
  const bool closed = Real().close(f);
  return closed && !failed;
}
bool WriteConsole(const char* text, std::size_t n) {
  console.append(text, n);
  return true;
}

// The real services with every call of a conversion wrapped.
platform::Services MakeFaulty() {
  platform::Services sys = Real();
  sys.entry_exists = EntryExists;
  sys.remove_entry = RemoveEntry;
  sys.open_for_reading = OpenForReading;
  sys.identify = Identify;
  sys.unwritten = Unwritten;
  sys.create_temporary = CreateTemporary;
  sys.discard_temporary = DiscardTemporary;
  sys.swap_in = SwapIn;
  sys.read = Read;
  sys.write = Write;
  sys.close = Close;
  sys.write_console = WriteConsole;
  sys.wait_for_key = [] {};
  return sys;
}
const platform::Services kFaulty = MakeFaulty();

struct Fixture {
  const char* what;
  std::string content;
  bool stale_backup;
  int from;
  int to;
};

std::string Unchanged(const char* reason) {
  return std::string("\tBLAD: ") + reason + " - plik pozostal bez zmian!\n";
}

// What a failure of the given call may lead to: the reason on the console
// when the file stays as it was, or "" when the conversion still succeeds.
std::string ExpectedReason(const std::string& call, const Fixture& f) {
  if (call == "open_for_reading" || call == "read") {
    return Unchanged("nie mozna odczytac kopii zapasowej");
  }
  if (call == "create_temporary" || call == "write" ||
      call == "close temporary" || call == "swap_in") {
    return Unchanged("nie mozna zapisac pliku");
  }
  if (call == "identify" || call == "unwritten") {
    return Unchanged("plik zmienil sie w trakcie konwersji");
  }
  if (call == "remove_entry") {
    return Unchanged("nie mozna utworzyc kopii zapasowej");
  }
  // Not seeing the stale backup, the swap finds its name taken.
  if (call == "entry_exists" && f.stale_backup) {
    return Unchanged("nie mozna utworzyc kopii zapasowej");
  }
  return "";  // the input's close, the discard of an unchanged text
}

enum class Form { kFull, kShort };

void Sweep(Form form, bool with_cleanup_failing, long* points) {
  std::string many_blocks;
  while (many_blocks.size() < 1100 * 1024) {
    many_blocks += testutil::SampleTextIn(3);
  }
  const Fixture fixtures[] = {
      {"empty", "", false, 3, 2},
      {"one line", testutil::Encode("Zażółć gęślą jaźń\r\n", 3), false, 3, 2},
      {"many blocks", many_blocks, false, 3, 2},
      {"one line, stale backup", testutil::Encode("Łódź\n", 3), true, 3, 2},
      {"already converted", testutil::Encode("Łódź\r\n", 2), true, 2, 2},
  };
  for (const Fixture& f : fixtures) {
    const std::string converted =
        testutil::ConvertedText(f.content, f.from, f.to);
    const bool identical = converted == f.content;
    for (long k = -1;; ++k) {
      testutil::ScopedTempDir dir;
      testutil::WriteFile(dir / "a.txt", f.content);
      if (f.stale_backup) testutil::WriteFile(dir / "a.~xt", "stale");
      const Files before = testutil::DirectoryContent(dir.path());
      fail_at = k;
      cleanup_fails = with_cleanup_failing;
      trace.clear();
      console.clear();
      temporary_file = platform::kNoFile;
      Folder folder;
      folder.dir = Real().open_directory(dir.path() + "/");
      ConvertResult result = ConvertResult::kFailed;
      bool unreadable = false;
      if (form == Form::kFull) {
        result = ConvertFile(kFaulty, &folder, "a.txt", f.from, f.to);
      } else {
        // The short form, detecting f.from itself.
        switch (ConvertDetectedFile(kFaulty, &folder, "a.txt", f.to)) {
          case DetectedResult::kConverted:
            result = ConvertResult::kConverted;
            break;
          case DetectedResult::kUnreadable:
            unreadable = true;
            break;
          case DetectedResult::kNotTried:
            // Only the empty file, where there is nothing to guess from;
            // the plain way, swept above, takes it.
            EXPECT_EQ(f.content, "");
            break;
          default:
            break;
        }
      }
      Real().close_directory(folder.dir);
      fail_at = -1;
      cleanup_fails = false;
      if (k >= static_cast<long>(trace.size())) break;  // all calls done
      if (form == Form::kShort && f.content.empty()) continue;
      if (k >= 0) ++*points;

      const std::string call = k >= 0 ? trace[k] : "none";
      const std::string where =
          std::string(f.what) + ", failing " + call + " (call " +
          std::to_string(k) + ")" +
          (with_cleanup_failing ? ", clean-up failing" : "") + ":\n" + console;
      Files after = testutil::DirectoryContent(dir.path());
      // A temporary whose clean-up failed may stay, hidden; nothing else.
      bool cleanup_warned =
          console.find("\tUWAGA: nie mozna usunac pliku tymczasowego \"") !=
          std::string::npos;
      for (auto it = after.begin(); it != after.end();) {
        if (it->first.rfind(".a.txt.przekod-", 0) == 0) {
          EXPECT_TRUE(cleanup_warned) << "temporary left unnamed: " << where;
          it = after.erase(it);
        } else {
          ++it;
        }
      }
      std::string reason = k >= 0 ? ExpectedReason(call, f) : "";
      // After the swap the same checks, failing, say that the backup may
      // hold a change the conversion lacks, and claim it.
      const bool swapped_before =
          k >= 0 && std::find(trace.begin(), trace.begin() + k, "swap_in") !=
                        trace.begin() + k;
      if (swapped_before && (call == "identify" || call == "unwritten")) {
        EXPECT_EQ(result, ConvertResult::kFailed) << where;
        EXPECT_NE(console.find("\tBLAD: plik zmienil sie w trakcie konwersji "
                               "- ostatnie zmiany sa tylko w \"a.~xt\"!\n"),
                  std::string::npos)
            << where;
        EXPECT_EQ(console.find("zamienilem"), std::string::npos) << where;
        EXPECT_EQ(folder.claimed_backups.count("a.~xt"), 1u) << where;
        EXPECT_TRUE(after ==
                    (Files{{"a.txt", converted}, {"a.~xt", f.content}}))
            << where;
        continue;
      }
      if (form == Form::kShort &&
          (call == "open_for_reading" || call == "read")) {
        // To the short form an unreadable file is an invalid standard,
        // reported by the driver.
        EXPECT_TRUE(unreadable) << where;
        // Nothing said, but where a temporary stays.
        EXPECT_TRUE(
            console.empty() ||
            (cleanup_warned && console.find("BLAD") == std::string::npos))
            << where;
        EXPECT_EQ(after, before) << where;
        continue;
      }
      if (reason.empty()) {
        EXPECT_EQ(result, ConvertResult::kConverted) << where;
        EXPECT_NE(console.find("\tzamienilem "), std::string::npos) << where;
        if (identical) {
          EXPECT_EQ(after, before) << where;  // nothing touched at all
        } else {
          EXPECT_EQ(after, (Files{{"a.txt", converted}, {"a.~xt", f.content}}))
              << where;
        }
      } else {
        EXPECT_EQ(result, ConvertResult::kFailed) << where;
        EXPECT_NE(console.find(reason), std::string::npos) << where;
        // The file and its earlier backup exactly as they were.
        EXPECT_EQ(after, before) << where;
      }
    }
  }
}

TEST(FaultInjectionTest, NoFailureLosesTheFile) {
  long points = 0;
  Sweep(Form::kFull, false, &points);
  std::printf("failure points tried: %ld\n", points);
  EXPECT_GT(points, 20);
}

TEST(FaultInjectionTest, NoFailureLosesTheFileWhenTheCleanUpFailsToo) {
  long points = 0;
  Sweep(Form::kFull, true, &points);
  std::printf("failure points tried: %ld\n", points);
  EXPECT_GT(points, 20);
}

// The short form converts while it detects: the same guarantees.
TEST(FaultInjectionTest, NoFailureOfTheShortFormLosesTheFile) {
  long points = 0;
  Sweep(Form::kShort, false, &points);
  Sweep(Form::kShort, true, &points);
  std::printf("failure points tried: %ld\n", points);
  EXPECT_GT(points, 40);
}

// Where the swap lost the name (a file system without hard links, both
// renames failing), the console names the backup that holds the original.
TEST(FaultInjectionTest, LostNameNamesTheBackup) {
  testutil::ScopedTempDir dir;
  testutil::WriteFile(dir / "a.txt", "\xB9\r\n");
  platform::Services sys = kFaulty;
  sys.swap_in = [](DirHandle, const std::string&, const std::string&,
                   const std::string&, bool) { return SwapResult::kNameLost; };
  console.clear();
  Folder folder;
  folder.dir = Real().open_directory(dir.path() + "/");
  folder.shown = "d/";
  EXPECT_EQ(ConvertFile(sys, &folder, "a.txt", 3, 1), ConvertResult::kFailed);
  Real().close_directory(folder.dir);
  EXPECT_NE(console.find("\tBLAD: nie mozna przywrocic pliku - poprzednia "
                         "zawartosc jest w \"d/a.~xt\"!\n"),
            std::string::npos)
      << console;
  EXPECT_EQ(console.find("zamienilem"), std::string::npos) << console;
}

// After a lost name the backup holds the only copy of that original: a
// later file with the same backup name must not remove it as stale.
TEST(FaultInjectionTest, ALostNamesBackupIsKeptFromLaterFiles) {
  testutil::ScopedTempDir dir;
  testutil::WriteFile(dir / "prog.c", "\xB9 c\n");
  testutil::WriteFile(dir / "prog.h", "\xB9 h\n");
  platform::Services sys = kFaulty;
  // The first swap moves the original to the backup and fails there.
  sys.swap_in = [](DirHandle d, const std::string& t, const std::string& n,
                   const std::string& b, bool replace) {
    if (n != "prog.c") return Real().swap_in(d, t, n, b, replace);
    renameat(static_cast<int>(d), n.c_str(), static_cast<int>(d), b.c_str());
    return SwapResult::kNameLost;
  };
  console.clear();
  Folder folder;
  folder.dir = Real().open_directory(dir.path() + "/");
  EXPECT_EQ(ConvertFile(sys, &folder, "prog.c", 3, 1), ConvertResult::kFailed);
  EXPECT_EQ(ConvertFile(sys, &folder, "prog.h", 3, 1), ConvertResult::kFailed);
  Real().close_directory(folder.dir);
  EXPECT_NE(console.find("nazwa kopii zapasowej zajeta przez inny plik"),
            std::string::npos)
      << console;
  EXPECT_EQ(testutil::DirectoryContent(dir.path()),
            (Files{{"prog.h", "\xB9 h\n"}, {"prog.~", "\xB9 c\n"}}));
}

TEST(FaultInjectionTest, DetectionFailuresReadAsUnreadable) {
  testutil::ScopedTempDir dir;
  const std::string text = testutil::SampleTextIn(4);
  testutil::WriteFile(dir / "a.txt", text);
  const DirHandle d = Real().open_directory(dir.path() + "/");
  trace.clear();
  ASSERT_EQ(DetectStandard(kFaulty, d, "a.txt"), 4);
  const long total = static_cast<long>(trace.size());
  for (long k = 0; k < total; ++k) {
    fail_at = k;
    trace.clear();
    const int found = DetectStandard(kFaulty, d, "a.txt");
    fail_at = -1;
    // Any failed open or read makes the file unreadable; a failed close of
    // a file read to its end does not matter.
    EXPECT_EQ(found, trace[k] == "close input" ? 4 : -1) << trace[k];
    EXPECT_EQ(testutil::ReadFile(dir / "a.txt"), text);
  }
  Real().close_directory(d);
}

}  // namespace
}  // namespace przekod
