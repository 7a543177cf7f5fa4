// Makes every platform call of one file's conversion fail in turn, at every
// call in order, and checks for each which outcomes that failure allows: no
// failure may lose or damage the file's content. A second sweep makes the
// clean-up of the temporary file fail as well.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "converter/buffers.h"
#include "converter/convert_file.h"
#include "converter/detect.h"
#include "converter/driver.h"
#include "converter/report.h"
#include "platform/hidden_name.h"
#include "platform/platform.h"
#include "tests/sample_text.h"
#include "tests/test_util.h"

namespace przekod {
namespace {

using platform::DirHandle;
using platform::FileHandle;
using platform::FileIdentity;
using platform::RemoveResult;
using platform::Result;
using platform::Swapped;
using platform::SwapResult;
using platform::Temporary;
using Files = std::map<std::string, std::string>;

// The call to fail (counting from 0), the calls seen so far by name, and
// whether every clean-up call fails too. Plain globals: the services are a
// table of plain functions. The short form reads a large file on a thread
// of its own, so the calls are counted under a lock.
std::mutex calls_guard;
long fail_at = -1;
bool cleanup_fails = false;
std::vector<std::string> trace;
FileHandle temporary_file = platform::kNoFile;
std::string console;

// Each call fails with a cause of its own, so the console shows whose cause
// it took: the failed call's, not that of a clean-up after it.
struct InjectedCause {
  const char* call;
  platform::Failure failure;
  const char* words;
};
const InjectedCause kCauses[] = {
    {"open_for_reading", {platform::Cause::kPermission, 13}, "brak uprawnien"},
    {"open backup", {platform::Cause::kPermission, 13}, "brak uprawnien"},
    {"read backup", {platform::Cause::kDevice, 5}, "blad urzadzenia"},
    {"read", {platform::Cause::kDevice, 5}, "blad urzadzenia"},
    {"create_temporary",
     {platform::Cause::kReadOnly, 30},
     "system plikow tylko do odczytu"},
    {"write", {platform::Cause::kNoSpace, 28}, "brak miejsca na dysku"},
    {"close temporary", {platform::Cause::kOther, 9001}, "kod bledu 9001"},
    {"swap_in",
     {platform::Cause::kInUse, 16},
     "plik jest uzywany przez inny program"},
    {"identify", {platform::Cause::kNameTooLong, 36}, "nazwa za dluga"},
    {"remove_entry", {platform::Cause::kOther, 9002}, "kod bledu 9002"},
    {"close input", {platform::Cause::kOther, 9003}, "kod bledu 9003"},
    {"discard_temporary", {platform::Cause::kOther, 9004}, "kod bledu 9004"},
};

const InjectedCause& CauseOf(const std::string& call) {
  for (const InjectedCause& c : kCauses) {
    if (call == c.call) return c;
  }
  static const InjectedCause none = {"", {}, ""};
  return none;
}

// "\t\tprzyczyna: ..." for a failure of call.
std::string CauseLine(const std::string& call) {
  return std::string("\t\tprzyczyna: ") + CauseOf(call).words + "\n";
}

bool Fails(const char* call) {
  const std::lock_guard<std::mutex> lock(calls_guard);
  trace.push_back(call);
  return static_cast<long>(trace.size()) - 1 == fail_at;
}

// The cause a failure of call comes with.
platform::Failure Injected(const char* call) { return CauseOf(call).failure; }
const platform::Services& Real() { return platform::System(); }

bool EntryExists(DirHandle d, const std::string& n) {
  return Fails("entry_exists") ? false : Real().entry_exists(d, n);
}
Result<RemoveResult> RemoveEntry(DirHandle d, const std::string& n) {
  if (Fails("remove_entry")) {
    return {RemoveResult::kFailed, Injected("remove_entry")};
  }
  return Real().remove_entry(d, n);
}
// The backup, opened to be compared with the file, read and closed.
FileHandle backup_file = platform::kNoFile;
bool IsBackup(const std::string& n) { return n == "a.~xt"; }

Result<FileHandle> OpenForReading(DirHandle d, const std::string& n,
                                  FileIdentity* id) {
  const char* call = IsBackup(n) ? "open backup" : "open_for_reading";
  if (Fails(call)) return {platform::kNoFile, Injected(call)};
  const Result<FileHandle> file = Real().open_for_reading(d, n, id);
  if (IsBackup(n)) backup_file = file.value;
  return file;
}
Result<bool> Identify(DirHandle d, const std::string& n, FileIdentity* id) {
  const char* call = IsBackup(n) ? "identify backup" : "identify";
  if (Fails(call)) return {false, Injected(call)};
  return Real().identify(d, n, id);
}
bool Unwritten(FileHandle f) {
  return Fails("unwritten") ? false : Real().unwritten(f);
}
Temporary CreateTemporary(DirHandle d, const std::string& n, FileHandle like) {
  if (Fails("create_temporary")) {
    Temporary none;
    none.why = Injected("create_temporary");
    return none;
  }
  const Temporary made = Real().create_temporary(d, n, like);
  temporary_file = made.file;
  return made;
}
Result<bool> DiscardTemporary(DirHandle d, const std::string& t) {
  if (Fails("discard_temporary") || cleanup_fails) {
    return {false, Injected("discard_temporary")};
  }
  return Real().discard_temporary(d, t);
}
Swapped SwapIn(DirHandle d, const std::string& t, const std::string& n,
               const FileIdentity& read, const std::string& b, bool replace) {
  if (Fails("swap_in")) return {SwapResult::kFailed, Injected("swap_in"), {}};
  return Real().swap_in(d, t, n, read, b, replace);
}
Result<std::int64_t> Read(FileHandle f, void* b, std::size_t n) {
  const char* call = f == backup_file ? "read backup" : "read";
  if (Fails(call)) return {-1, Injected(call)};
  return Real().read(f, b, n);
}
Result<std::int64_t> ReadAt(FileHandle f, void* b, std::size_t n,
                            std::uint64_t at) {
  const char* call = f == backup_file ? "read backup" : "read";
  if (Fails(call)) return {-1, Injected(call)};
  return Real().read_at(f, b, n, at);
}
Result<bool> Write(FileHandle f, const void* d, std::size_t n) {
  if (!Fails("write")) return Real().write(f, d, n);
  // A failing write may have written part of its data, as a full disk does.
  Real().write(f, d, n / 2);
  return {false, Injected("write")};
}
Result<bool> Close(FileHandle f) {
  // The handle is gone either way; only the answer is a failure.
  const char* call = f == temporary_file ? "close temporary"
                     : f == backup_file  ? "close backup"
                                         : "close input";
  const bool failed = Fails(call);
  if (f == backup_file) backup_file = platform::kNoFile;
  const Result<bool> closed = Real().close(f);
  if (failed) return {false, Injected(call)};
  return closed;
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
  sys.read_at = ReadAt;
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

const char kLeftAsItWas[] =
    "\tplik pozostal bez zmian - nie ma w nim nic do zamiany";

// What a failure of the given call may lead to: the reason on the console,
// with the call's cause under it, when the file stays as it was, or "" when
// the conversion still succeeds.
std::string ExpectedReason(const std::string& call) {
  if (call == "open_for_reading" || call == "read") {
    return Unchanged("nie mozna odczytac pliku") + CauseLine(call);
  }
  if (call == "open backup" || call == "read backup") {
    return Unchanged("nie mozna odczytac kopii zapasowej") + CauseLine(call);
  }
  // A backup no longer seen as compared is never replaced: the swap finds
  // its name taken.
  if (call == "identify backup") {
    return Unchanged("nie mozna utworzyc kopii zapasowej");
  }
  if (call == "create_temporary" || call == "write" ||
      call == "close temporary" || call == "swap_in") {
    return Unchanged("nie mozna zapisac pliku") + CauseLine(call);
  }
  if (call == "identify") {
    return Unchanged("plik zmienil sie w trakcie konwersji") + CauseLine(call);
  }
  if (call == "unwritten") {
    return Unchanged("plik zmienil sie w trakcie konwersji");
  }
  if (call == "remove_entry") {
    return Unchanged("nie mozna utworzyc kopii zapasowej") + CauseLine(call);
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
      folder.dir = Real().open_directory(dir.path() + "/").value;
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
      const std::string::size_type warning =
          console.find("\tUWAGA: nie mozna usunac pliku tymczasowego \"");
      const bool cleanup_warned = warning != std::string::npos;
      if (cleanup_warned) {
        EXPECT_NE(
            console.find("\"!\n" + CauseLine("discard_temporary"), warning),
            std::string::npos)
            << where;
      }
      for (auto it = after.begin(); it != after.end();) {
        // Where the run keeps its temporaries, or in the folder itself.
        const std::string leaf = it->first.substr(it->first.rfind('/') + 1);
        platform::Leftover leftover;
        if (platform::ParseHiddenName(leaf, &leftover) &&
            leftover.name == "a.txt") {
          EXPECT_TRUE(cleanup_warned) << "temporary left unnamed: " << where;
          it = after.erase(it);
        } else {
          ++it;
        }
      }
      std::string reason = k >= 0 ? ExpectedReason(call) : "";
      // After the swap the same checks, failing, say that the backup may
      // hold a change the conversion lacks, and claim it.
      const bool swapped_before =
          k >= 0 && std::find(trace.begin(), trace.begin() + k, "swap_in") !=
                        trace.begin() + k;
      if (swapped_before && (call == "identify" || call == "identify backup" ||
                             call == "unwritten")) {
        EXPECT_EQ(result, ConvertResult::kFailed) << where;
        EXPECT_NE(console.find("\tBLAD: plik zmienil sie w trakcie konwersji "
                               "- najnowsza tresc jest tylko w \"a.~xt\"!\n"),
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
          (call == "open_for_reading" || call == "read" ||
           call == "open backup" || call == "read backup")) {
        // The short form has no standard to name for it.
        EXPECT_TRUE(unreadable) << where;
        EXPECT_EQ(console.rfind(">We. : \"a.txt\"\t> Standard we.: "
                                "NIEROZPOZNANY\n<Wy. : BRAK\t< Standard wy.: "
                                "BRAK\n" +
                                    reason,
                                0),
                  0u)
            << where;
        EXPECT_TRUE(testutil::SameFiles(after, before)) << where;
        continue;
      }
      if (reason.empty()) {
        EXPECT_EQ(result, ConvertResult::kConverted) << where;
        EXPECT_EQ(console.find("\tzamienilem ") != std::string::npos,
                  !identical)
            << where;
        if (identical) {
          EXPECT_NE(console.find(kLeftAsItWas), std::string::npos) << where;
          // Nothing touched at all.
          EXPECT_TRUE(testutil::SameFiles(after, before)) << where;
        } else {
          EXPECT_TRUE(testutil::SameFiles(
              after, {{"a.txt", converted}, {"a.~xt", f.content}}))
              << where;
        }
      } else {
        EXPECT_EQ(result, ConvertResult::kFailed) << where;
        EXPECT_NE(console.find(reason), std::string::npos) << where;
        // The file and its earlier backup exactly as they were.
        EXPECT_TRUE(testutil::SameFiles(after, before)) << where;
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
  // As such a swap leaves it: the original at the backup, nothing at name.
  sys.swap_in = [](DirHandle d, const std::string&, const std::string& n,
                   const FileIdentity&, const std::string& b, bool) {
    renameat(static_cast<int>(d), n.c_str(), static_cast<int>(d), b.c_str());
    return Swapped{SwapResult::kNameLost, {}, {}};
  };
  console.clear();
  Folder folder;
  folder.dir = Real().open_directory(dir.path() + "/").value;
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
                   const FileIdentity& read, const std::string& b,
                   bool replace) {
    if (n != "prog.c") return Real().swap_in(d, t, n, read, b, replace);
    renameat(static_cast<int>(d), n.c_str(), static_cast<int>(d), b.c_str());
    return Swapped{SwapResult::kNameLost, {}, {}};
  };
  console.clear();
  Folder folder;
  folder.dir = Real().open_directory(dir.path() + "/").value;
  EXPECT_EQ(ConvertFile(sys, &folder, "prog.c", 3, 1), ConvertResult::kFailed);
  EXPECT_EQ(ConvertFile(sys, &folder, "prog.h", 3, 1), ConvertResult::kFailed);
  Real().close_directory(folder.dir);
  EXPECT_NE(console.find("nazwa kopii zapasowej zajeta przez inny plik"),
            std::string::npos)
      << console;
  EXPECT_EQ(testutil::DirectoryContent(dir.path()),
            (Files{{"prog.h", "\xB9 h\n"}, {"prog.~", "\xB9 c\n"}}));
}

// A failed swap that could not put the earlier backup it had set aside
// back under prog.~: that name must stay free for it, so that prog.h, which
// shares it, takes no backup there and the next run can put it back.

TEST(FaultInjectionTest, AnEarlierBackupLeftAsideKeepsItsNameFree) {
  testutil::ScopedTempDir dir;
  testutil::WriteFile(dir / "prog.c", "\xB9 c\n");
  testutil::WriteFile(dir / "prog.h", "\xB9 h\n");
  testutil::WriteFile(dir / "prog.~", "stale");
  platform::Services sys = kFaulty;
  sys.swap_in = [](DirHandle d, const std::string& t, const std::string& n,
                   const FileIdentity& read, const std::string& b,
                   bool replace) {
    if (n != "prog.c") return Real().swap_in(d, t, n, read, b, replace);
    const std::string hidden_earlier = testutil::SetAsideOf("prog.c");
    renameat(static_cast<int>(d), b.c_str(), static_cast<int>(d),
             hidden_earlier.c_str());
    return Swapped{SwapResult::kFailed, {}, hidden_earlier};
  };
  console.clear();
  Folder folder;
  folder.dir = Real().open_directory(dir.path() + "/").value;
  EXPECT_EQ(ConvertFile(sys, &folder, "prog.c", 3, 1), ConvertResult::kFailed);
  EXPECT_EQ(ConvertFile(sys, &folder, "prog.h", 3, 1), ConvertResult::kFailed);
  Real().close_directory(folder.dir);
  EXPECT_NE(console.find("\tUWAGA: poprzednia kopia zapasowa jest w \"" +
                         testutil::SetAsideOf("prog.c") + "\"!\n"),
            std::string::npos)
      << console;
  EXPECT_NE(console.find("nazwa kopii zapasowej zajeta przez inny plik"),
            std::string::npos)
      << console;
  EXPECT_EQ(testutil::DirectoryContent(dir.path()),
            (Files{{"prog.c", "\xB9 c\n"},
                   {"prog.h", "\xB9 h\n"},
                   {testutil::SetAsideOf("prog.c"), "stale"}}));
}

// Another program changing the file between its reading and the swap: the
// swap must see that the name no longer holds what was read, and leave the
// change alone rather than back it up as the original.
void (*change_before_swap)(const std::string& dir) = nullptr;
std::string changed_dir;

Result<bool> IdentifyAfterAChange(DirHandle d, const std::string& n,
                                  FileIdentity* id) {
  if (change_before_swap != nullptr) change_before_swap(changed_dir);
  return Real().identify(d, n, id);
}

// The identity check alone: without the read lease, which would hold the
// change's own open for writing until the file is closed (this process's
// lease is never given up) and tell of the change by itself.
Result<FileHandle> OpenWithoutLease(DirHandle d, const std::string& n,
                                    FileIdentity* id) {
  const Result<FileHandle> in = Real().open_for_reading(d, n, id);
  if (in.value != platform::kNoFile) {
    fcntl(static_cast<int>(in.value), F_SETLEASE, F_UNLCK);
  }
  return in;
}

TEST(FaultInjectionTest, AFileChangedBeforeTheSwapIsLeftAlone) {
  struct Case {
    const char* what;
    void (*change)(const std::string& dir);
    std::string after;  // at a.txt
  };
  const std::string text = "\xB9\xB9\r\n";
  const Case cases[] = {
      {"appended to",
       [](const std::string& dir) {
         FILE* f = fopen((dir + "/a.txt").c_str(), "ab");
         fputs("more\r\n", f);
         fclose(f);
       },
       text + "more\r\n"},
      {"rewritten, same size, later time",
       [](const std::string& dir) {
         FILE* f = fopen((dir + "/a.txt").c_str(), "r+b");
         fputs("ab", f);
         fclose(f);
         const timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
         utimensat(AT_FDCWD, (dir + "/a.txt").c_str(), later, 0);
       },
       "ab\r\n"},
      {"rewritten in place, same size, time put back",
       [](const std::string& dir) {
         const std::string path = dir + "/a.txt";
         struct stat before;
         stat(path.c_str(), &before);
         FILE* f = fopen(path.c_str(), "r+b");
         fputs("ab", f);
         fclose(f);
         // Only the change time tells. A coarse clock may not have moved on
         // since the file was written: the time is put back until it has,
         // as putting it back moves the change time on too.
         const timespec same[2] = {{0, UTIME_OMIT}, before.st_mtim};
         struct stat after;
         do {
           utimensat(AT_FDCWD, path.c_str(), same, 0);
           stat(path.c_str(), &after);
         } while (after.st_ctim.tv_sec == before.st_ctim.tv_sec &&
                  after.st_ctim.tv_nsec == before.st_ctim.tv_nsec);
       },
       "ab\r\n"},
      {"another file put in its place, size and time kept",
       [](const std::string& dir) {
         struct stat st;
         stat((dir + "/a.txt").c_str(), &st);
         testutil::WriteFile(dir + "/new", "\xB3\xB3\r\n");
         const timespec same[2] = {st.st_atim, st.st_mtim};
         utimensat(AT_FDCWD, (dir + "/new").c_str(), same, 0);
         rename((dir + "/new").c_str(), (dir + "/a.txt").c_str());
       },
       "\xB3\xB3\r\n"},
  };
  for (const Case& c : cases) {
    testutil::ScopedTempDir dir;
    testutil::WriteFile(dir / "a.txt", text);
    platform::Services sys = kFaulty;
    sys.identify = IdentifyAfterAChange;
    sys.open_for_reading = OpenWithoutLease;
    sys.unwritten = [](FileHandle) { return true; };
    change_before_swap = c.change;
    changed_dir = dir.path();
    console.clear();
    fail_at = -1;
    Folder folder;
    folder.dir = Real().open_directory(dir.path() + "/").value;
    EXPECT_EQ(ConvertFile(sys, &folder, "a.txt", 3, 1), ConvertResult::kFailed)
        << c.what;
    Real().close_directory(folder.dir);
    change_before_swap = nullptr;
    EXPECT_NE(console.find(Unchanged("plik zmienil sie w trakcie konwersji")),
              std::string::npos)
        << c.what << "\n"
        << console;
    EXPECT_EQ(testutil::DirectoryContent(dir.path()),
              (Files{{"a.txt", c.after}}))
        << c.what;
  }
}

// A file that grows while it is read (no lease to tell): its conversion
// stops at the size it was opened at, and the swap's identity check, which
// holds the size, leaves it alone with all it was given.
FileHandle grown_file = platform::kNoFile;
Result<std::int64_t> ReadThenGrow(FileHandle f, void* b, std::size_t n) {
  const Result<std::int64_t> got = Real().read(f, b, n);
  if (f == grown_file && got.value > 0) {
    grown_file = platform::kNoFile;
    FILE* more = fopen((changed_dir + "/a.txt").c_str(), "ab");
    fputs("\xB9 more\r\n", more);
    fclose(more);
  }
  return got;
}

Result<FileHandle> OpenToGrow(DirHandle d, const std::string& n,
                              FileIdentity* id) {
  const Result<FileHandle> in = OpenWithoutLease(d, n, id);
  if (n == "a.txt") grown_file = in.value;
  return in;
}

TEST(FaultInjectionTest, AFileThatGrowsWhileReadIsLeftAlone) {
  const std::string text = testutil::SampleTextIn(3);
  for (const bool short_form : {false, true}) {
    testutil::ScopedTempDir dir;
    testutil::WriteFile(dir / "a.txt", text);
    platform::Services sys = kFaulty;
    sys.open_for_reading = OpenToGrow;
    sys.read = ReadThenGrow;
    sys.unwritten = [](FileHandle) { return true; };
    changed_dir = dir.path();
    console.clear();
    fail_at = -1;
    Folder folder;
    folder.dir = Real().open_directory(dir.path() + "/").value;
    const bool failed =
        short_form
            ? ConvertDetectedFile(sys, &folder, "a.txt", 1) ==
                  DetectedResult::kFailed
            : ConvertFile(sys, &folder, "a.txt", 3, 1) == ConvertResult::kFailed;
    Real().close_directory(folder.dir);
    grown_file = platform::kNoFile;
    EXPECT_TRUE(failed) << short_form << "\n" << console;
    EXPECT_NE(console.find(Unchanged("plik zmienil sie w trakcie konwersji")),
              std::string::npos)
        << short_form << "\n"
        << console;
    EXPECT_EQ(testutil::DirectoryContent(dir.path()),
              (Files{{"a.txt", text + "\xB9 more\r\n"}}))
        << short_form;
  }
}

// Another file put at the name by a rename, its size and times copied,
// after the last check and before the swap: the swap sees that what it
// took out of the name is not the file read, and puts it back; the run
// says the file changed, not that it was converted.
Swapped SwapAfterARename(DirHandle d, const std::string& t,
                         const std::string& n, const FileIdentity& read,
                         const std::string& b, bool replace) {
  const std::string at = changed_dir + "/" + n;
  struct stat st;
  stat(at.c_str(), &st);
  testutil::WriteFile(changed_dir + "/new", "\xB3\xB3\r\n");
  const timespec same[2] = {st.st_atim, st.st_mtim};
  utimensat(AT_FDCWD, (changed_dir + "/new").c_str(), same, 0);
  rename((changed_dir + "/new").c_str(), at.c_str());
  return Real().swap_in(d, t, n, read, b, replace);
}

TEST(FaultInjectionTest, AFileReplacedJustBeforeTheSwapIsSaid) {
  testutil::ScopedTempDir dir;
  testutil::WriteFile(dir / "a.txt", "\xB9\xB9\r\n");
  platform::Services sys = kFaulty;
  sys.swap_in = SwapAfterARename;
  changed_dir = dir.path();
  console.clear();
  fail_at = -1;
  Folder folder;
  folder.dir = Real().open_directory(dir.path() + "/").value;
  EXPECT_EQ(ConvertFile(sys, &folder, "a.txt", 3, 1), ConvertResult::kFailed);
  Real().close_directory(folder.dir);
  EXPECT_NE(console.find(Unchanged("plik zmienil sie w trakcie konwersji")),
            std::string::npos)
      << console;
  EXPECT_EQ(console.find("zamienilem"), std::string::npos) << console;
  EXPECT_EQ(testutil::DirectoryContent(dir.path()),
            (Files{{"a.txt", "\xB3\xB3\r\n"}}));
}

// Another program opening the file to write while the run holds its read
// lease, nothing written yet: its open breaks the lease, which alone tells.
// It asks not to wait, so it is refused until the run lets the file go.
// Before the last check the file is left alone; let in just before the
// swap, its latest content is the backup's.
bool writer_before_check = false;
int writer_refused = 0;  // the open's errno, 0 where it was let in

void OpenToWrite(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  writer_refused = fd < 0 ? errno : 0;
  if (fd >= 0) close(fd);
}

Result<bool> IdentifyAfterAWriter(DirHandle d, const std::string& n,
                                  FileIdentity* id) {
  if (writer_before_check && n == "a.txt") OpenToWrite(changed_dir + "/" + n);
  return Real().identify(d, n, id);
}

Swapped SwapAfterAWriter(DirHandle d, const std::string& t,
                         const std::string& n, const FileIdentity& read,
                         const std::string& b, bool replace) {
  if (!writer_before_check) OpenToWrite(changed_dir + "/" + n);
  return Real().swap_in(d, t, n, read, b, replace);
}

TEST(FaultInjectionTest, AWriterBreakingTheLeaseIsSeen) {
  const std::string text = "\xB9\xB9\r\n";
  struct Case {
    const char* what;
    bool before_check;
    std::string said;
    Files after;
  };
  const Case cases[] = {
      {"before the last check",
       true,
       Unchanged("plik zmienil sie w trakcie konwersji"),
       {{"a.txt", text}}},
      {"just before the swap",
       false,
       "\tBLAD: plik zmienil sie w trakcie konwersji - najnowsza tresc jest "
       "tylko w \"a.~xt\"!\n",
       {{"a.txt", testutil::ConvertedText(text, 3, 1)}, {"a.~xt", text}}},
  };
  for (const Case& c : cases) {
    testutil::ScopedTempDir dir;
    testutil::WriteFile(dir / "a.txt", text);
    platform::Services sys = kFaulty;
    sys.identify = IdentifyAfterAWriter;
    sys.swap_in = SwapAfterAWriter;
    writer_before_check = c.before_check;
    writer_refused = 0;
    changed_dir = dir.path();
    console.clear();
    fail_at = -1;
    Folder folder;
    folder.dir = Real().open_directory(dir.path() + "/").value;
    const ConvertResult result = ConvertFile(sys, &folder, "a.txt", 3, 1);
    Real().close_directory(folder.dir);
    // Let in at once where no lease could be had.
    PRZEKOD_NEEDS(writer_refused == EWOULDBLOCK,
                  "no read lease on the test's own file here");
    EXPECT_EQ(result, ConvertResult::kFailed) << c.what;
    EXPECT_NE(console.find(c.said), std::string::npos)
        << c.what << "\n"
        << console;
    EXPECT_EQ(console.find("zamienilem"), std::string::npos)
        << c.what << "\n"
        << console;
    EXPECT_EQ(testutil::DirectoryContent(dir.path()), c.after) << c.what;
    // The file let go, the writer waits no more.
    OpenToWrite(dir / "a.txt");
    EXPECT_EQ(writer_refused, 0) << c.what;
  }
}

TEST(FaultInjectionTest, DetectionFailuresReadAsUnreadable) {
  testutil::ScopedTempDir dir;
  const std::string text = testutil::SampleTextIn(4);
  testutil::WriteFile(dir / "a.txt", text);
  const DirHandle d = Real().open_directory(dir.path() + "/").value;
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

// A file found to be no legacy text (a 00 byte) needs nothing read after
// the block that showed it: a read failing later does not make it
// unreadable, though the conversion reads on while the thread counts; one
// failing at that block itself does. The thread is held before the block
// with the 00 until the conversion's read has failed, so that the
// conversion reads past it first.
TEST(FaultInjectionTest, AReadFailingAfterTheDecidingBlockIsNoFailure) {
  std::string text;
  while (text.size() < 2 * kBlockSize + 10) text += testutil::SampleTextIn(3);
  text.resize(2 * kBlockSize + 10);
  text += '\0';
  while (text.size() < 6 * kBlockSize) text += testutil::SampleTextIn(3);
  static std::thread::id converting;
  static std::uint64_t failing;
  static std::mutex guard;
  static std::condition_variable failed;
  static bool has_failed;
  const struct {
    const char* what;
    std::uint64_t failing;
    DetectedResult result;
  } cases[] = {
      {"the block after the 00", 3 * kBlockSize, DetectedResult::kUnrecognised},
      {"the block with the 00", 2 * kBlockSize, DetectedResult::kUnreadable},
  };
  for (const auto& c : cases) {
    platform::Services sys = Real();
    sys.read_at = [](FileHandle f, void* b, std::size_t n, std::uint64_t at) {
      std::unique_lock<std::mutex> lock(guard);
      if (std::this_thread::get_id() == converting) {
        if (at != failing) return Real().read_at(f, b, n, at);
        has_failed = true;
        failed.notify_all();
        return Result<std::int64_t>{-1, Injected("read")};
      }
      if (at == 2 * kBlockSize) failed.wait(lock, [] { return has_failed; });
      return Real().read_at(f, b, n, at);
    };
    sys.write_console = WriteConsole;
    testutil::ScopedTempDir dir;
    testutil::WriteFile(dir / "a.txt", text);
    Folder folder;
    folder.dir = Real().open_directory(dir.path() + "/").value;
    converting = std::this_thread::get_id();
    failing = c.failing;
    has_failed = false;
    console.clear();
    const DetectedResult result = ConvertDetectedFile(sys, &folder, "a.txt", 4);
    Real().close_directory(folder.dir);
    EXPECT_TRUE(has_failed) << c.what;
    EXPECT_EQ(result, c.result) << c.what << "\n" << console;
    EXPECT_TRUE(testutil::SameFiles(testutil::DirectoryContent(dir.path()),
                                    {{"a.txt", text}}))
        << c.what;
  }
}

// Text whose count passed over parts that can tip it (legacy text, then
// much UTF-8) is read again for the whole count, and judged by it; where
// that reading fails or finds the file changed since, the file is left as
// it was, as one that could not be read. On the thread's way and without.
TEST(FaultInjectionTest, AFileCountedAgainIsJudgedByWhatWasRead) {
  auto mixed = [](std::size_t utf8_percent) {
    const std::size_t size = 3 << 20;
    std::string text;
    while (text.size() < size * (100 - utf8_percent) / 100) {
      text += testutil::SampleTextIn(3);
    }
    while (text.size() < size) text += testutil::SampleTextUtf8();
    return text;
  };
  const std::string legacy = mixed(78);
  const std::string today = mixed(90);
  static int opens;
  static FileHandle again;
  enum class Fault { kNone, kOpen, kChange, kRead };
  static Fault fault;
  static std::string changed_path;
  const struct {
    const char* what;
    const std::string& text;
    Fault fault;
    DetectedResult result;
    std::string said;
  } cases[] = {
      {"legacy by the whole count", legacy, Fault::kNone,
       DetectedResult::kConverted, "zamienilem"},
      {"of today by the whole count", today, Fault::kNone,
       DetectedResult::kUnrecognised, ""},
      {"its second open failing", today, Fault::kOpen,
       DetectedResult::kUnreadable,
       Unchanged("nie mozna odczytac pliku") + CauseLine("open_for_reading")},
      {"changed before it is read again", today, Fault::kChange,
       DetectedResult::kUnreadable, Unchanged("nie mozna odczytac pliku")},
      {"a read of it failing", legacy, Fault::kRead,
       DetectedResult::kUnreadable,
       Unchanged("nie mozna odczytac pliku") + CauseLine("read")},
  };
  for (const auto& c : cases) {
    for (const unsigned processors : {1u, 2u}) {
      const std::string what =
          std::string(c.what) + ", " + std::to_string(processors) + " cores";
      testutil::ScopedTempDir dir;
      testutil::WriteFile(dir / "a.txt", c.text);
      TextScan whole;
      ScanBytes(reinterpret_cast<const unsigned char*>(c.text.data()),
                c.text.size(), &whole);
      ASSERT_EQ(IsLegacyText(whole), &c.text == &legacy) << what;
      platform::Services sys = Real();
      if (processors == 1) {
        sys.processors = [] { return 1u; };
      } else {
        sys.processors = [] { return 2u; };
      }
      sys.open_for_reading = [](DirHandle d, const std::string& n,
                                FileIdentity* id) {
        if (n == "a.txt" && ++opens == 2) {
          if (fault == Fault::kOpen) {
            return Result<FileHandle>{platform::kNoFile,
                                      Injected("open_for_reading")};
          }
          if (fault == Fault::kChange) {
            const timespec times[2] = {{1, 0}, {1, 0}};
            utimensat(AT_FDCWD, changed_path.c_str(), times, 0);
          }
          const Result<FileHandle> in = Real().open_for_reading(d, n, id);
          again = in.value;
          return in;
        }
        return Real().open_for_reading(d, n, id);
      };
      sys.read = [](FileHandle f, void* b, std::size_t n) {
        if (fault == Fault::kRead && f == again) {
          return Result<std::int64_t>{-1, Injected("read")};
        }
        return Real().read(f, b, n);
      };
      sys.write_console = WriteConsole;
      opens = 0;
      again = platform::kNoFile;
      fault = c.fault;
      changed_path = dir / "a.txt";
      console.clear();
      Folder folder;
      folder.dir = Real().open_directory(dir.path() + "/").value;
      const DetectedResult result =
          ConvertDetectedFile(sys, &folder, "a.txt", 1);
      Real().close_directory(folder.dir);
      // The second open is the second count's.
      EXPECT_GE(opens, 2) << what;
      EXPECT_EQ(result, c.result) << what << "\n" << console;
      EXPECT_NE(console.find(c.said), std::string::npos)
          << what << "\n" << console;
      const Files expected =
          result == DetectedResult::kConverted
              ? Files{{"a.txt", testutil::ConvertedText(
                                    c.text, ChooseStandard(whole), 1)},
                      {"a.~xt", c.text}}
              : Files{{"a.txt", c.text}};
      EXPECT_TRUE(
          testutil::SameFiles(testutil::DirectoryContent(dir.path()), expected))
          << what;
    }
  }
}

// The swap that keeps the backup, where a file is a conversion of it,
// failing each way it can: the backup, its original, is never touched, and
// the console says where the file's content is. A writer let in meanwhile
// gets the file back at its name, where it writes; a save that lands at
// the name as it goes back stays whole where the console says.
TEST(FaultInjectionTest, TheSwapKeepingTheBackupNeverLosesAnything) {
  const std::string original = testutil::Encode("Zażółć gęślą jaźń\r\n", 3);
  const std::string file = testutil::ConvertedText(original, 3, 4);
  static SwapResult answer;
  static SwapResult back;
  static int swaps;
  static int unwritten_calls;
  struct Case {
    const char* what;
    SwapResult answer;  // kSwapped: the real swap, then a writer seen
    SwapResult back;    // the swap that puts the file back for the writer
    const char* said;
    bool converted;  // the name holds the conversion
    // What the hidden file the console names holds whole: the file the
    // writer was let into, or a save that landed at the name between the
    // swap and the one putting the file back; nullptr: nothing named.
    const char* named_holds = nullptr;
  };
  static const std::string save = "a save\r\n";
  const Case cases[] = {
      {"a save at the name", SwapResult::kNameChanged, SwapResult::kSwapped,
       "\tBLAD: plik zmienil sie w trakcie konwersji - plik pozostal bez "
       "zmian!\n",
       false},
      {"a failed swap", SwapResult::kFailed, SwapResult::kSwapped,
       "\tBLAD: nie mozna zapisac pliku - plik pozostal bez zmian!\n", false},
      {"a writer let in, the file put back", SwapResult::kSwapped,
       SwapResult::kSwapped,
       "\tBLAD: plik zmienil sie w trakcie konwersji - plik pozostal bez "
       "zmian!\n",
       false},
      {"a writer let in, the file not put back", SwapResult::kSwapped,
       SwapResult::kFailed,
       "\tBLAD: plik zmienil sie w trakcie konwersji - najnowsza tresc jest "
       "tylko w \"",
       true, "file"},
      {"a writer let in, a save landing as the file goes back",
       SwapResult::kSwapped, SwapResult::kChangeAside,
       "\tBLAD: plik zmienil sie w trakcie konwersji - najnowsza tresc jest "
       "tylko w \"",
       false, "save"},
  };
  for (const Case& c : cases) {
    testutil::ScopedTempDir dir;
    testutil::WriteFile(dir / "a.txt", file);
    testutil::WriteFile(dir / "a.~xt", original);
    platform::Services sys = Real();
    answer = c.answer;
    back = c.back;
    swaps = 0;
    unwritten_calls = 0;
    sys.write_console = WriteConsole;
    changed_dir = dir.path();
    sys.replace_name = [](DirHandle d, const std::string& t,
                          const std::string& n, const FileIdentity& read) {
      const SwapResult now = ++swaps == 1 ? answer : back;
      if (now == SwapResult::kChangeAside) {
        // A save lands at the name, the exchange takes it out, and the one
        // that would put it back fails: it stays under the temporary's name.
        testutil::WriteFile(changed_dir + "/saved", save);
        const std::string at = changed_dir + "/" + n;
        const std::string temporary = changed_dir + "/" + t;
        EXPECT_EQ(rename((changed_dir + "/saved").c_str(), at.c_str()), 0);
        EXPECT_EQ(renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, at.c_str(),
                            RENAME_EXCHANGE),
                  0);
        return Swapped{now, {}, {}};
      }
      return now == SwapResult::kSwapped ? Real().replace_name(d, t, n, read)
                                         : Swapped{now, {}, {}};
    };
    // Unwritten at the look before the swap, asked for once it is done.
    sys.unwritten = [](FileHandle f) {
      return ++unwritten_calls == 1 && Real().unwritten(f);
    };
    Folder folder;
    folder.dir = Real().open_directory(dir.path() + "/").value;
    console.clear();
    EXPECT_EQ(ConvertFile(sys, &folder, "a.txt", 4, 3), ConvertResult::kFailed)
        << c.what;
    Real().close_directory(folder.dir);
    EXPECT_NE(console.find(c.said), std::string::npos) << c.what << console;
    EXPECT_EQ(console.find("zamienilem"), std::string::npos) << c.what;
    Files after = testutil::DirectoryContent(dir.path());
    EXPECT_EQ(after["a.~xt"], original) << c.what;
    EXPECT_EQ(after["a.txt"], c.converted ? original : file) << c.what;
    if (c.named_holds != nullptr) {
      // What the writer was let into, or the save, is whole where the
      // console says.
      const std::string& held =
          std::string(c.named_holds) == "save" ? save : file;
      bool named = false;
      for (const auto& [name, bytes] : after) {
        if (bytes == held && name != "a.txt" &&
            console.find(name.substr(name.rfind('/') + 1) + "\"!\n") !=
                std::string::npos) {
          named = true;
        }
      }
      EXPECT_TRUE(named) << c.what << console;
    }
  }
}

// A writer asking for the file just before the swap that keeps the backup
// (the file a conversion of it) is let in once the run lets the file go,
// and writes into what came out of the name: the only copy of its latest
// content. Neither an interrupt later in the same run nor the same command
// run again may remove it. The writer's open resolved the name before the
// swap: the test keeps that file open to write into it as the writer would.
int writer_target = -1;

Swapped ReplaceAfterAWriter(DirHandle d, const std::string& t,
                            const std::string& n, const FileIdentity& read) {
  if (writer_target < 0) {  // the writer comes once
    writer_target = open((changed_dir + "/" + n).c_str(), O_RDONLY | O_CLOEXEC);
    OpenToWrite(changed_dir + "/" + n);
  }
  return Real().replace_name(d, t, n, read);
}

TEST(FaultInjectionTest, WhatAWriterWasLetIntoOutlivesTheRun) {
  const std::string original = testutil::Encode("Zażółć gęślą jaźń\r\n", 3);
  const std::string file = testutil::ConvertedText(original, 3, 4);
  const std::string added = "later\n";
  for (const bool interrupted : {true, false}) {
    const char* const what = interrupted ? "an interrupt later in the run"
                                         : "the same command again";
    testutil::ScopedTempDir dir;
    testutil::WriteFile(dir / "a.txt", file);
    testutil::WriteFile(dir / "a.~xt", original);
    platform::Services sys = Real();
    sys.write_console = WriteConsole;
    sys.replace_name = ReplaceAfterAWriter;
    changed_dir = dir.path();
    writer_refused = 0;
    writer_target = -1;
    console.clear();
    Folder folder;
    folder.dir = Real().open_directory(dir.path() + "/").value;
    ConvertFile(sys, &folder, "a.txt", 4, 3);
    ASSERT_GE(writer_target, 0) << what;
    const int writer =
        open(("/proc/self/fd/" + std::to_string(writer_target)).c_str(),
             O_WRONLY | O_APPEND | O_CLOEXEC);
    close(writer_target);
    if (writer_refused != EWOULDBLOCK) Real().close_directory(folder.dir);
    PRZEKOD_NEEDS(writer_refused == EWOULDBLOCK,
                  "no read lease on the test's own file here");
    ASSERT_GE(writer, 0) << what;
    EXPECT_EQ(write(writer, added.data(), added.size()),
              static_cast<ssize_t>(added.size()));
    close(writer);
    if (interrupted) {
      // The run's own handler, in a copy of this process: what it removes
      // is removed from the folder all the same.
      const pid_t child = fork();
      if (child == 0) {
        raise(SIGTERM);
        _exit(0);
      }
      int status = 0;
      waitpid(child, &status, 0);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << what;
    }
    Real().close_directory(folder.dir);
    if (!interrupted) {
      platform::Services again = Real();
      again.write_console = WriteConsole;
      RunPrzekod(again, {"przekod", dir.path() + "/a.txt", "4", "3"});
    }
    bool kept = false;
    for (const auto& [name, bytes] : testutil::DirectoryContent(dir.path())) {
      kept = kept || bytes == file + added;
    }
    EXPECT_TRUE(kept) << what << ": the writer's content is gone\n" << console;
  }
}

// A file with an earlier backup is read whole for its comparison, and
// converted before a temporary is made: one that stays as it is (an edit
// that left nothing to convert) gets none, and is left as it was with its
// backup; any other gets one and is converted, whatever it is that changes.
TEST(FaultInjectionTest, AFileThatStaysAsItIsNeedsNoTemporary) {
  struct Case {
    const char* what;
    std::string text;
    bool stays;
  };
  const Case cases[] = {
      {"plain lines", "abc\r\ndef\r\n", true},
      {"empty", "", true},
      {"a bare LF", "abc\ndef\r\n", false},
      {"no line end at the end", "abc\r\ndef", false},
      {"a CR at the very end", "abc\r\ndef\r", false},
      {"a letter to convert", "abc\r\n\xB9\r\n", false},
  };
  static int made;
  for (const Case& c : cases) {
    testutil::ScopedTempDir dir;
    testutil::WriteFile(dir / "a.txt", c.text);
    testutil::WriteFile(dir / "a.~xt", "earlier\r\n");
    platform::Services sys = Real();
    sys.write_console = WriteConsole;
    sys.create_temporary = [](DirHandle d, const std::string& n,
                              FileHandle in) {
      ++made;
      return Real().create_temporary(d, n, in);
    };
    made = 0;
    console.clear();
    Folder folder;
    folder.dir = Real().open_directory(dir.path() + "/").value;
    const ConvertResult result = ConvertFile(sys, &folder, "a.txt", 3, 1);
    Real().close_directory(folder.dir);
    EXPECT_EQ(result, ConvertResult::kConverted) << c.what << console;
    EXPECT_EQ(made, c.stays ? 0 : 1) << c.what;
    const Files after = testutil::DirectoryContent(dir.path());
    if (c.stays) {
      EXPECT_NE(console.find(kLeftAsItWas), std::string::npos)
          << c.what << console;
      EXPECT_EQ(after, (Files{{"a.txt", c.text}, {"a.~xt", "earlier\r\n"}}))
          << c.what;
    } else {
      EXPECT_NE(console.find("zamienilem"), std::string::npos)
          << c.what << console;
      EXPECT_EQ(after,
                (Files{{"a.txt", testutil::ConvertedText(c.text, 3, 1)},
                       {"a.~xt", c.text}}))
          << c.what;
    }
  }
}

// A clean-up failing after a failure has a cause of its own: the line
// about the failure gives the failed call's cause, never the clean-up's.
TEST(FaultInjectionTest, ACauseIsNeverThatOfALaterCall) {
  const std::string original = testutil::Encode("Zażółć gęślą jaźń\r\n", 3);
  struct Case {
    const char* what;
    Files before;
    int from;
    void (*fake)(platform::Services* sys);
    std::string said;
  };
  const Case cases[] = {
      {"the backup's read, then every close",
       {{"a.txt", original}, {"a.~xt", "stale"}},
       3,
       [](platform::Services* sys) {
         sys->read = [](FileHandle f, void* b, std::size_t n) {
           return f == backup_file
                      ? Result<std::int64_t>{-1, Injected("read backup")}
                      : Real().read(f, b, n);
         };
         sys->close = [](FileHandle f) {
           if (f == backup_file) backup_file = platform::kNoFile;
           (void)Real().close(f);
           return Result<bool>{false, Injected("close input")};
         };
       },
       Unchanged("nie mozna odczytac kopii zapasowej") +
           CauseLine("read backup")},
      {"what the swap kept aside, then the temporary's discard",
       {{"a.txt", testutil::ConvertedText(original, 3, 4)},
        {"a.~xt", original}},
       4,
       [](platform::Services* sys) {
         sys->replace_name = [](DirHandle d, const std::string& t,
                                const std::string& n,
                                const FileIdentity& read) {
           Swapped swapped = Real().replace_name(d, t, n, read);
           if (swapped.result == SwapResult::kSwapped) {
             swapped.set_aside = ".kept";
             swapped.why = Injected("swap_in");
           }
           return swapped;
         };
         sys->discard_temporary = [](DirHandle, const std::string&) {
           return Result<bool>{false, Injected("discard_temporary")};
         };
       },
       "\tUWAGA: nie mozna usunac pliku tymczasowego \".kept\"!\n" +
           CauseLine("swap_in")},
  };
  for (const Case& c : cases) {
    testutil::ScopedTempDir dir;
    for (const auto& [name, bytes] : c.before) {
      testutil::WriteFile(dir / name, bytes);
    }
    platform::Services sys = kFaulty;
    c.fake(&sys);
    fail_at = -1;
    console.clear();
    Folder folder;
    folder.dir = Real().open_directory(dir.path() + "/").value;
    ConvertFile(sys, &folder, "a.txt", c.from, 3);
    Real().close_directory(folder.dir);
    EXPECT_NE(console.find(c.said), std::string::npos) << c.what << console;
  }
}

}  // namespace
}  // namespace przekod
