// The raw system calls of platform/posix*.cc failing one at a time, beneath
// the Services seam: each call of a conversion (or of a whole run) fails in
// turn, then the same with every clean-up call after it failing too, and each
// outcome is checked against what that failure may lead to. The platform
// code here is posix*.cc compiled with posix_faults.h force-included.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "converter/convert_file.h"
#include "converter/driver.h"
#include "platform/hidden_name.h"
#include "platform/platform.h"
#include "tests/faults/fault_plan.h"
#include "tests/faults/outcome.h"
#include "tests/sample_text.h"
#include "tests/test_util.h"

namespace przekod {
namespace {

using faults::Describe;
using faults::Fault;
using faults::FileCase;
using faults::Files;
using faults::Has;
using faults::kNameLost;
using faults::TakeTemporaries;

std::string console;
std::vector<std::string> run_trace;  // the calls of the last run

// Ends a run's plan, keeping its calls for the checks.
void EndRun() {
  run_trace = faults::Trace();
  faults::SetTrace(run_trace);
  faults::SetPlan({});
}

const platform::Services& Sys() {
  static const platform::Services services = [] {
    platform::Services s = platform::System();
    s.write_console = [](const char* text, std::size_t n) {
      console.append(text, n);
      return true;
    };
    s.wait_for_key = [] {};
    // No worker threads: the calls of a run then come in one order, which
    // the sweep numbers.
    s.processors = [] { return 1u; };
    return s;
  }();
  return services;
}

// The errors each kind of call is failed with: the general one, and those
// that take another way through the code.
std::vector<int> ErrorsFor(const std::string& kind) {
  if (kind == "linkat") return {EIO, EPERM, EEXIST, EXDEV};
  if (kind == "renameat2") return {EIO, EINVAL, EEXIST};
  if (kind == "openat") return {EIO, EEXIST, ENOSPC};
  if (kind == "mkdirat") return {EACCES, EEXIST};
  if (kind == "renameat") return {EIO, EXDEV};
  if (kind == "write") return {ENOSPC, EINTR};
  if (kind == "read" || kind == "pread") return {EIO, EINTR};
  if (kind == "flistxattr") return {EIO, ENOTSUP};
  if (kind == "fremovexattr") return {EIO, EPERM};
  if (kind == "fchown") return {EPERM};
  if (kind == "flock") return {EWOULDBLOCK, ENOLCK};
  return {EIO};
}

std::string ManyBlocks() {
  std::string text;
  while (text.size() < 1100 * 1024) text += testutil::SampleTextIn(3);
  return text;
}

enum class Form { kFull, kShort };

// Each call of one conversion failing in turn, with each error it may give,
// once with the clean-ups working and once with them failing; background
// faults (every linkat refused, say) hold throughout.
long SweepOneFile(Form form, const std::vector<Fault>& background) {
  std::vector<FileCase> cases = {
      {"one line", "a.txt", "a.~xt",
       testutil::Encode("Zażółć gęślą jaźń\r\n", 3), 3, 2, false},
      {"stale backup", "a.txt", "a.~xt", testutil::Encode("Łódź\n", 3), 3, 2,
       true},
      {"many blocks", "a.txt", "a.~xt", ManyBlocks(), 3, 2, false},
      {"already converted", "a.txt", "a.~xt", testutil::Encode("Łódź\r\n", 2),
       2, 2, true},
  };
  // Read again after its conversion, to tell what it holds; the short form
  // leaves it alone.
  if (form == Form::kFull) {
    cases.push_back(
        {"UTF-8", "a.txt", "a.~xt", "Zażółć gęślą jaźń\r\n", 3, 2, false});
  }
  long points = 0;
  for (const FileCase& f : cases) {
    // The run with nothing failing gives the calls to fail.
    std::vector<std::string> calls;
    for (int cleanup = 0; cleanup < 2; ++cleanup) {
      for (long k = -1;; ++k) {
        const std::string kind =
            k < 0 ? "" : faults::KindOf(calls[static_cast<std::size_t>(k)]);
        const std::vector<int> errors =
            k < 0 ? std::vector<int>{0} : ErrorsFor(kind);
        for (int error : errors) {
          testutil::ScopedTempDir dir;
          testutil::WriteFile(dir / f.name, f.content);
          if (f.stale_backup) testutil::WriteFile(dir / f.backup, "stale");
          faults::Plan plan;
          plan.faults = background;
          if (k >= 0) plan.faults.push_back(Fault{"", k, error});
          plan.cleanup_fails = cleanup != 0;
          Folder folder;
          folder.dir = Sys().open_directory(dir.path() + "/").value;
          console.clear();
          faults::SetPlan(plan);
          bool unreadable = false;
          if (form == Form::kFull) {
            ConvertFile(Sys(), &folder, f.name, f.from, f.to);
          } else {
            const DetectedResult r =
                ConvertDetectedFile(Sys(), &folder, f.name, f.to);
            unreadable = r == DetectedResult::kUnreadable;
            if (r == DetectedResult::kNotTried) {
              ConvertFile(Sys(), &folder, f.name, f.from, f.to);
            }
          }
          EndRun();
          Sys().close_directory(folder.dir);
          if (k < 0) calls = run_trace;
          const std::string where =
              Describe(f.what + (cleanup ? ", clean-up failing" : "") +
                           ", failing call " + std::to_string(k) + " with " +
                           std::to_string(error),
                       console);
          Files after = testutil::DirectoryContent(dir.path());
          // With nothing failing, the file is converted.
          if (k < 0) {
            EXPECT_TRUE(Has(console, "\tzamienilem ") ||
                        Has(console, faults::kLeftAsItWas))
                << where;
          }
          if (unreadable) {
            EXPECT_TRUE(Has(console, "\tBLAD: nie mozna odczytac pliku") ||
                        Has(console,
                            "\tBLAD: nie mozna odczytac kopii zapasowej"))
                << where;
          }
          faults::CheckFile(f, console, &after, where);
          faults::CheckRest(console, &after, where);
          if (k >= 0) ++points;
        }
        if (k + 1 >= static_cast<long>(calls.size())) break;
      }
    }
  }
  return points;
}

TEST(RawFaultTest, EachCallOfAConversionFailing) {
  const long points = SweepOneFile(Form::kFull, {});
  std::printf("failure points tried: %ld\n", points);
  EXPECT_GT(points, 100);
}

// A file system without hard links: the swap by two renames.
TEST(RawFaultTest, EachCallFailingWhereLinksAreRefused) {
  const long points = SweepOneFile(Form::kFull, {Fault{"linkat", -1, EPERM}});
  std::printf("failure points tried: %ld\n", points);
  EXPECT_GT(points, 100);
}

TEST(RawFaultTest, EachCallOfTheShortFormFailing) {
  const long points = SweepOneFile(Form::kShort, {}) +
                      SweepOneFile(Form::kShort, {Fault{"linkat", -1, EPERM}});
  std::printf("failure points tried: %ld\n", points);
  EXPECT_GT(points, 200);
}

// Another program saving the file (written beside it, then renamed over
// it) before each call of a conversion in turn, by each way of swapping: a
// save made once the file was read is never replaced, and never reported
// converted; it stays at the name, or whole where the console says.
TEST(RawFaultTest, ASaveLandingBeforeAnyCallIsNeverLost) {
  struct Way {
    const char* what;
    std::vector<Fault> background;
    // Where the file system has no exchanges: the plain rename after a
    // last look, which a save landing between the two still meets.
    const char* unguarded;
  };
  const Way ways[] = {
      {"a link and an exchange", {}, ""},
      {"two renames", {Fault{"linkat", -1, EPERM}}, ""},
      {"a link and a rename",
       {Fault{"renameat2_exchange", -1, EINVAL}},
       "renameat"},
  };
  const FileCase cases[] = {
      {"one line", "a.txt", "a.~xt",
       testutil::Encode("Zażółć gęślą jaźń\r\n", 3), 3, 2, false},
      {"stale backup", "a.txt", "a.~xt", testutil::Encode("Łódź\n", 3), 3, 2,
       true},
  };
  long points = 0;
  for (const Way& way : ways) {
    for (const FileCase& f : cases) {
      std::vector<std::string> calls;
      for (long k = -1;; ++k) {
        testutil::ScopedTempDir dir;
        testutil::WriteFile(dir / f.name, f.content);
        if (f.stale_backup) testutil::WriteFile(dir / f.backup, "stale");
        faults::Plan plan;
        plan.faults = way.background;
        if (k >= 0) plan.faults.push_back(Fault{"", k, faults::kSaveLands});
        plan.save_at = dir / f.name;
        Folder folder;
        folder.dir = Sys().open_directory(dir.path() + "/").value;
        console.clear();
        faults::SetPlan(plan);
        const ConvertResult result =
            ConvertFile(Sys(), &folder, f.name, f.from, f.to);
        EndRun();
        Sys().close_directory(folder.dir);
        if (k < 0) calls = run_trace;
        const std::string where =
            Describe(std::string(way.what) + ", " + f.what +
                         ", a save before call " + std::to_string(k),
                     console);
        EXPECT_EQ(result == ConvertResult::kFailed,
                  Has(console, "\tBLAD: "))
            << where;
        Files after = testutil::DirectoryContent(dir.path());
        faults::CheckFileWithSave(f, console, &after, where, way.unguarded);
        faults::CheckRest(console, &after, where);
        if (k >= 0) ++points;
        if (k + 1 >= static_cast<long>(calls.size())) break;
      }
    }
  }
  std::printf("failure points tried: %ld\n", points);
  EXPECT_GT(points, 100);
}

// A save landing just before each step of each way of swapping: where it
// stays and what the console says, exactly.
TEST(RawFaultTest, ASaveInTheSwapStaysAtTheName) {
  const std::string text = testutil::Encode("Łódź\r\n", 3);
  const std::string unchanged =
      "\tBLAD: plik zmienil sie w trakcie konwersji - plik pozostal bez "
      "zmian!\n";
  const std::string previous =
      "\tBLAD: plik zmienil sie w trakcie konwersji - poprzednia zawartosc "
      "jest w \"a.~xt\"!\n";
  struct Case {
    const char* what;
    std::vector<Fault> faults;
    std::string said;
    Files after;
  };
  const Case cases[] = {
      // The link names the save, which goes back, and the link goes.
      {"before the link",
       {Fault{"linkat", 0, faults::kSaveLands}},
       unchanged,
       {{"a.txt", faults::kSavedText}}},
      // The exchange brings the save out and puts it back; the link is
      // then the only name of the file read.
      {"before the exchange",
       {Fault{"renameat2_exchange", 0, faults::kSaveLands}},
       previous,
       {{"a.txt", faults::kSavedText}, {"a.~xt", text}}},
      {"before the last look, without exchanges",
       {Fault{"renameat2_exchange", -1, EINVAL},
        Fault{"fstatat", 1, faults::kSaveLands}},
       previous,
       {{"a.txt", faults::kSavedText}, {"a.~xt", text}}},
      // The save is what moved to the backup name, and it moves back.
      {"before the name moves, without links",
       {Fault{"linkat", -1, EPERM}, Fault{"renameat2", 0, faults::kSaveLands}},
       unchanged,
       {{"a.txt", faults::kSavedText}}},
      // The name is missing: the save lands there, and the new file never
      // replaces it.
      {"before the new file moves, without links",
       {Fault{"linkat", -1, EPERM}, Fault{"renameat2", 1, faults::kSaveLands}},
       previous,
       {{"a.txt", faults::kSavedText}, {"a.~xt", text}}},
  };
  for (const Case& c : cases) {
    testutil::ScopedTempDir dir;
    testutil::WriteFile(dir / "a.txt", text);
    Folder folder;
    folder.dir = Sys().open_directory(dir.path() + "/").value;
    folder.backups_listed = true;  // as after a search that saw no backup
    console.clear();
    faults::Plan plan;
    plan.faults = c.faults;
    plan.save_at = dir / "a.txt";
    faults::SetPlan(plan);
    EXPECT_EQ(ConvertFile(Sys(), &folder, "a.txt", 3, 4),
              ConvertResult::kFailed)
        << c.what;
    EndRun();
    const std::string where = Describe(c.what, console);
    Sys().close_directory(folder.dir);
    EXPECT_TRUE(Has(console, c.said)) << where;
    EXPECT_FALSE(Has(console, "zamienilem")) << where;
    EXPECT_EQ(testutil::DirectoryContent(dir.path()), c.after) << where;
  }
}

// A whole run of two files, the lock and the search included.
TEST(RawFaultTest, EachCallOfARunFailing) {
  const std::vector<FileCase> files = {
      {"a", "a.txt", "a.~xt", testutil::Encode("Łódź\r\n", 3), 3, 4, false},
      {"b", "b.txt", "b.~xt", testutil::Encode("Żółw\n", 3), 3, 4, true},
  };
  long points = 0;
  for (const bool detect : {false, true}) {
    std::vector<std::string> calls;
    for (int cleanup = 0; cleanup < 2; ++cleanup) {
      for (long k = -1;; ++k) {
        const std::vector<int> errors =
            k < 0
                ? std::vector<int>{0}
                : ErrorsFor(faults::KindOf(calls[static_cast<std::size_t>(k)]));
        for (int error : errors) {
          testutil::ScopedTempDir dir;
          for (const FileCase& f : files) {
            testutil::WriteFile(dir / f.name, f.content);
            if (f.stale_backup) testutil::WriteFile(dir / f.backup, "stale");
          }
          faults::Plan plan;
          if (k >= 0) plan.faults.push_back(Fault{"", k, error});
          plan.cleanup_fails = cleanup != 0;
          console.clear();
          faults::SetPlan(plan);
          const std::vector<std::string> args =
              detect ? std::vector<std::string>{"przekod",
                                                dir.path() + "/*.txt", "4"}
                     : std::vector<std::string>{
                           "przekod", dir.path() + "/*.txt", "3", "4"};
          const int status = RunPrzekod(Sys(), args);
          EndRun();
          if (k < 0) calls = run_trace;
          const std::string where = Describe(
              std::string(detect ? "short form" : "full form") +
                  (cleanup ? ", clean-up failing" : "") + ", failing call " +
                  std::to_string(k) + " with " + std::to_string(error),
              console);
          // One status for the whole run: 2 when the folder could not be
          // searched, else 1 exactly when a file failed.
          EXPECT_EQ(status,
                    Has(console, "\tBLAD: nie mozna przeszukac katalogu") ? 2
                    : Has(console, "\tBLAD: ")                            ? 1
                                                                          : 0)
              << where;
          EXPECT_TRUE(Has(console, "Przekonwertowalem ")) << where;
          Files after = testutil::DirectoryContent(dir.path());
          const std::map<std::string, std::string> said = faults::SaidPerFile(
              console, dir.path() + "/", {"a.txt", "b.txt"});
          for (const FileCase& f : files) {
            faults::CheckFile(f, said.count(f.name) ? said.at(f.name) : "",
                              &after, where);
          }
          faults::CheckRest(console, &after, where);
          // The run's directory of temporaries stays only said.
          for (const std::string& entry : testutil::ListDir(dir.path())) {
            if (platform::IsWorkDirName(entry)) {
              EXPECT_TRUE(Has(console, faults::kWorkDirLeft + dir.path() + "/" +
                                           entry + "\"!\n"))
                  << entry << " left unnamed: " << where;
            }
          }
          if (k >= 0) ++points;
        }
        if (k + 1 >= static_cast<long>(calls.size())) break;
      }
    }
  }
  std::printf("failure points tried: %ld\n", points);
  EXPECT_GT(points, 100);
}

// The system's codes that have words of their own, as the user reads them
// under a failure (here the folder's open); any other keeps its number.
TEST(RawFaultTest, CausesAreSaidInWords) {
  const struct {
    int error;
    const char* words;
  } cases[] = {
      {EACCES, "brak uprawnien"},
      {EPERM, "brak uprawnien"},
      {ENOSPC, "brak miejsca na dysku"},
      {EDQUOT, "brak miejsca na dysku"},
      {EROFS, "system plikow tylko do odczytu"},
      {ENAMETOOLONG, "nazwa za dluga"},
      {EIO, "blad urzadzenia"},
      {EBUSY, "plik jest uzywany przez inny program"},
      {ETXTBSY, "plik jest uzywany przez inny program"},
      {ENOENT, "nie ma takiego pliku ani katalogu"},
      {ENOTDIR, "to nie jest katalog"},
      {EMFILE, "za duzo otwartych plikow"},
      {ENFILE, "za duzo otwartych plikow"},
      {EFBIG, "plik jest za duzy"},
      {ELOOP, "petla dowiazan symbolicznych"},
      {EXDEV, "kod bledu 18"},
  };
  for (const auto& c : cases) {
    testutil::ScopedTempDir dir;
    faults::Plan plan;
    plan.faults = {Fault{"open", 0, c.error}};
    console.clear();
    faults::SetPlan(plan);
    const int status = RunPrzekod(Sys(), {"przekod", dir / "*.txt", "3", "4"});
    EndRun();
    EXPECT_EQ(status, 2) << c.error;
    EXPECT_TRUE(Has(console, "\tBLAD: nie mozna przeszukac katalogu \"" +
                                 dir.path() + "/\"!\n\t\tprzyczyna: " +
                                 c.words + "\n"))
        << Describe("the folder's open failing with " +
                        std::to_string(c.error),
                    console);
  }
}

// The run's directory of temporaries that cannot be removed at its end (a
// read-only remount, a device failing, a temporary that could not be
// removed from it): the console names it, with the system's cause where
// there is one, the run's status stays, and the next run removes it.
TEST(RawFaultTest, ATemporariesDirectoryLeftIsNamed) {
  const std::string converts = testutil::Encode("Łódź\r\n", 3);
  struct Case {
    const char* what;
    std::string text;
    const char* kind;  // the call failed, on what it names
    bool on_work_dir;  // else on a temporary
    int error;
    std::string cause;  // under the directory's line
  };
  const Case cases[] = {
      {"removal on a read-only remount", converts, "unlinkat", true, EROFS,
       "\t\tprzyczyna: system plikow tylko do odczytu\n"},
      {"removal failing", converts, "unlinkat", true, EIO,
       "\t\tprzyczyna: blad urzadzenia\n"},
      {"no status of it", converts, "fstatat", true, EIO,
       "\t\tprzyczyna: blad urzadzenia\n"},
      {"a temporary left in it", "plain\r\n", "unlinkat", false, EIO, ""},
  };
  for (const Case& c : cases) {
    testutil::ScopedTempDir dir;
    testutil::WriteFile(dir / "a.txt", c.text);
    const std::vector<std::string> args = {"przekod", dir.path() + "/a.txt",
                                           "3", "4"};
    // The call to fail: the last of its kind on the directory (a
    // temporary), as a run with nothing failing makes it.
    long nth = -1;
    {
      testutil::ScopedTempDir dry;
      testutil::WriteFile(dry / "a.txt", c.text);
      faults::SetPlan({});
      RunPrzekod(Sys(), {"przekod", dry.path() + "/a.txt", "3", "4"});
      EndRun();
      long seen = 0;
      for (const std::string& line : run_trace) {
        if (faults::KindOf(line) != c.kind) continue;
        const std::string leaf = line.substr(line.find(' ') + 1);
        platform::Leftover leftover;
        if (c.on_work_dir ? platform::IsWorkDirName(leaf)
                          : platform::ParseHiddenName(leaf, &leftover)) {
          nth = seen;
        }
        ++seen;
      }
    }
    ASSERT_GE(nth, 0) << c.what;
    faults::Plan plan;
    plan.faults = {Fault{c.kind, nth, c.error}};
    console.clear();
    faults::SetPlan(plan);
    const int status = RunPrzekod(Sys(), args);
    EndRun();
    const std::string where = Describe(c.what, console);
    EXPECT_EQ(status, 0) << where;
    std::vector<std::string> left;
    for (const std::string& entry : testutil::ListDir(dir.path())) {
      if (platform::IsWorkDirName(entry)) left.push_back(entry);
    }
    ASSERT_EQ(left.size(), 1u) << where;
    const std::string line = std::string(faults::kWorkDirLeft) + dir.path() +
                             "/" + left[0] + "\"!\n" + c.cause +
                             "\nPrzekonwertowalem ";
    EXPECT_TRUE(Has(console, line)) << where;
    if (!c.on_work_dir) {
      EXPECT_TRUE(
          Has(console, faults::kTempLeft + dir.path() + "/" + left[0] + "/"))
          << where;
    }
    // The next run heals it: the directory goes, and what was in it.
    console.clear();
    EXPECT_EQ(
        RunPrzekod(Sys(), {"przekod", dir.path() + "/none.xyz", "3", "4"}), 0);
    EXPECT_FALSE(testutil::Exists(dir / left[0])) << where << console;
  }
}

// What converting a.txt, holding text, from 3 to 4 comes to where the
// calls of faults fail: the result, what the console said, and the folder
// after.
struct FaultedRun {
  ConvertResult result;
  std::string console;
  Files after;
};
FaultedRun ConvertWithFaults(const std::string& text,
                             const std::vector<Fault>& faults) {
  testutil::ScopedTempDir dir;
  testutil::WriteFile(dir / "a.txt", text);
  Folder folder;
  folder.dir = Sys().open_directory(dir.path() + "/").value;
  console.clear();
  faults::Plan plan;
  plan.faults = faults;
  faults::SetPlan(plan);
  FaultedRun run;
  run.result = ConvertFile(Sys(), &folder, "a.txt", 3, 4);
  EndRun();
  run.console = console;
  Sys().close_directory(folder.dir);
  run.after = testutil::DirectoryContent(dir.path());
  return run;
}

// One call failing once, where it has a way out of its own:
// - the link-then-exchange swap, the exchange failing after the link: no
//   second name of the original is left at the backup;
// - a file system that passes O_NONBLOCK on (some FUSE ones) refusing a
//   read it would have to wait for: the file is read again as one that
//   waits, and converted as if nothing had happened.
TEST(RawFaultTest, OneCallFailingOnceLeavesTheFileWhole) {
  const std::string text = testutil::Encode("Łódź\r\n", 3);
  const struct {
    const char* what;
    Fault fault;
    ConvertResult result;
    const char* said;  // a line the console must hold, or ""
    Files after;
  } cases[] = {
      {"exchange after link failing", Fault{"renameat2_exchange", 0, EIO},
       ConvertResult::kFailed, "nie mozna zapisac pliku", {{"a.txt", text}}},
      {"a read refused for want of data", Fault{"read", 0, EAGAIN},
       ConvertResult::kConverted, "",
       {{"a.txt", testutil::ConvertedText(text, 3, 4)}, {"a.~xt", text}}},
  };
  for (const auto& c : cases) {
    const FaultedRun run = ConvertWithFaults(text, {c.fault});
    const std::string where = Describe(c.what, run.console);
    EXPECT_EQ(run.result, c.result) << where;
    if (*c.said != '\0') {
      EXPECT_TRUE(Has(run.console, c.said)) << where;
    }
    EXPECT_EQ(run.after, c.after) << where;
  }
}

// Where the run's own directory for temporaries cannot be made (no right to
// make directories there, a name taken at every try) or opened once made
// (the second open: the file, the directory, the temporary), or is removed
// or shut before a temporary is made in it (the third), they are made in
// the folder itself, and the file is converted all the same; a directory
// made and not opened goes at once.
TEST(RawFaultTest, TemporariesGoInTheFolderWithoutTheirOwnDirectory) {
  const std::string text = testutil::Encode("Łódź\r\n", 3);
  std::vector<Fault> every_try;
  for (long n = 0; n < 100; ++n) every_try.push_back(Fault{"mkdirat", n, EEXIST});
  for (const std::vector<Fault>& faults :
       {std::vector<Fault>{Fault{"mkdirat", 0, EACCES}}, every_try,
        std::vector<Fault>{Fault{"openat", 1, EIO}},
        std::vector<Fault>{Fault{"openat", 2, ENOENT}},
        std::vector<Fault>{Fault{"openat", 2, EACCES}}}) {
    testutil::ScopedTempDir dir;
    testutil::WriteFile(dir / "a.txt", text);
    Folder folder;
    folder.dir = Sys().open_directory(dir.path() + "/").value;
    console.clear();
    faults::Plan plan;
    plan.faults = faults;
    faults::SetPlan(plan);
    EXPECT_EQ(ConvertFile(Sys(), &folder, "a.txt", 3, 4),
              ConvertResult::kConverted);
    EndRun();
    const std::string where = Describe("mkdirat failing", console);
    Sys().close_directory(folder.dir);
    EXPECT_EQ(testutil::ListDir(dir.path()),
              (std::vector<std::string>{"a.txt", "a.~xt"}))
        << where;
  }
}

// The swap by two renames: the second failing moves the original back; both
// failing leave it at the backup, and the console names it.
TEST(RawFaultTest, TheTwoRenameSwapMovesTheOriginalBack) {
  const std::string text = testutil::Encode("Łódź\r\n", 3);
  struct Case {
    std::vector<Fault> faults;
    Files expected;
    std::string said;
  };
  const Case cases[] = {
      {{Fault{"linkat", 0, EPERM}, Fault{"renameat2", 1, EIO}},
       {{"a.txt", text}},
       "\tBLAD: nie mozna zapisac pliku - plik pozostal bez zmian!\n"},
      {{Fault{"linkat", 0, EPERM}, Fault{"renameat2", 1, EIO},
        Fault{"renameat2", 2, EIO}},
       {{"a.~xt", text}},
       std::string(kNameLost) + "a.~xt\"!\n"},
  };
  for (const Case& c : cases) {
    FaultedRun run = ConvertWithFaults(text, c.faults);
    const std::string where = Describe("two renames", run.console);
    EXPECT_EQ(run.result, ConvertResult::kFailed) << where;
    EXPECT_TRUE(Has(run.console, c.said)) << where;
    TakeTemporaries(&run.after);
    EXPECT_EQ(run.after, c.expected) << where;
  }
}

// One replace_name as the converter makes it, in dir: a.txt (first) read,
// its replacement written into a temporary, the swap, the temporary then
// discarded; faults and saves as plan says.
faults::Replaced ReplaceOnce(const std::string& dir, const faults::Plan& plan) {
  faults::Replaced r;
  r.name = "a.txt";
  r.first = "first conversion\r\n";
  r.second = "second conversion\r\n";
  faults::SetPlan(plan);
  const platform::DirHandle d = Sys().open_directory(dir + "/").value;
  platform::FileIdentity read;
  const platform::FileHandle in =
      Sys().open_for_reading(d, r.name, &read).value;
  if (in != platform::kNoFile) {
    const platform::Temporary temp = Sys().create_temporary(d, r.name, in);
    r.temporary = temp.name;
    if (temp.file != platform::kNoFile) {
      const bool written =
          Sys().write(temp.file, r.second.data(), r.second.size()).value;
      if (Sys().close(temp.file).value && written) {
        const platform::Swapped swapped =
            Sys().replace_name(d, temp.name, r.name, read);
        r.result = static_cast<int>(swapped.result);
        r.aside = swapped.set_aside;
      }
      r.discarded =
          r.result == static_cast<int>(platform::SwapResult::kChangeAside) ||
          Sys().discard_temporary(d, temp.name).value;
      if (r.result == static_cast<int>(platform::SwapResult::kChangeAside)) {
        r.discarded = false;
      }
    }
    Sys().close(in);
  }
  Sys().close_directory(d);
  EndRun();
  return r;
}

// replace_name, whatever call fails and with a save landing at the name
// before any call: the save is never replaced (it stays at the name, or
// whole where the result says), the backup is never touched, and nothing
// is left but what the result names. With exchanges and where the file
// system refuses them.
TEST(RawFaultTest, ReplaceNameNeverReplacesASave) {
  long points = 0;
  for (const bool exchanges : {true, false}) {
    std::vector<std::string> calls;
    for (int cleanup = 0; cleanup < 2; ++cleanup) {
      for (long k = -1;; ++k) {
        const std::string kind =
            k < 0 ? "" : faults::KindOf(calls[static_cast<std::size_t>(k)]);
        std::vector<int> errors =
            k < 0 ? std::vector<int>{0} : ErrorsFor(kind);
        if (k >= 0) errors.push_back(faults::kSaveLands);
        for (int error : errors) {
          testutil::ScopedTempDir dir;
          testutil::WriteFile(dir / "a.txt", "first conversion\r\n");
          testutil::WriteFile(dir / "a.~xt", "the original");
          faults::Plan plan;
          if (!exchanges) {
            plan.faults.push_back(Fault{"renameat2_exchange", -1, EINVAL});
          }
          if (k >= 0) plan.faults.push_back(Fault{"", k, error});
          plan.cleanup_fails = cleanup != 0;
          plan.save_at = dir / "a.txt";
          faults::Replaced r = ReplaceOnce(dir.path(), plan);
          // Without exchanges a save landing between the last look and
          // the rename is lost, as it would be to the rename of any other
          // program.
          if (!exchanges) r.unguarded = "renameat";
          if (k < 0) calls = run_trace;
          const std::string where = Describe(
              std::string(exchanges ? "" : "no exchanges, ") +
                  (cleanup ? "clean-up failing, " : "") + "call " +
                  std::to_string(k) +
                  (error == faults::kSaveLands
                       ? " after a save"
                       : " failing with " + std::to_string(error)) +
                  ", result " + std::to_string(r.result) + ", aside " +
                  r.aside,
              "");
          if (k < 0) {
            EXPECT_EQ(r.result,
                      static_cast<int>(platform::SwapResult::kSwapped))
                << where;
          }
          Files after = testutil::DirectoryContent(dir.path());
          EXPECT_EQ(after["a.~xt"], "the original") << where;
          after.erase("a.~xt");
          if (r.result >= 0) faults::CheckReplaced(r, &after, where);
          faults::TakeTemporaries(&after);
          after.erase("a.txt");
          EXPECT_TRUE(after.empty()) << where;
          if (k >= 0) ++points;
        }
        if (k + 1 >= static_cast<long>(calls.size())) break;
      }
    }
  }
  std::printf("failure points tried: %ld\n", points);
  EXPECT_GT(points, 40);
}

// The access of a file as the permission bits and the ACL give it.
struct Access {
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  bool acl = false;  // an access ACL of its own
};

Access AccessOf(const std::string& path) {
  Access a;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return a;
  a.mode = st.st_mode & 07777;
  a.uid = st.st_uid;
  a.gid = st.st_gid;
  a.acl = getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) > 0;
  return a;
}

// The new file never grants more than the original did: no bit the
// original lacks, nothing for a group it does not have, and an ACL it did
// not have only with the ACL's mask (the group bits) empty.
void ExpectNoWider(const Access& now, const Access& original,
                   const std::string& where) {
  EXPECT_EQ(now.mode & ~original.mode, 0u) << std::oct << now.mode << where;
  if (now.gid != original.gid) {
    EXPECT_EQ(now.mode & 02070, 0u) << where;
  }
  if (now.uid != original.uid) {
    EXPECT_EQ(now.mode & 04000, 0u) << where;
  }
  if (now.acl && !original.acl) {
    EXPECT_EQ(now.mode & 0070, 0u) << where;
  }
}

// Another user's file, set-group-ID or set-user-ID, in a folder whose
// default ACL opens new files to a user the original keeps out: whichever
// of the owner, attribute and ACL calls fails, the new file is never more
// open than the original.
TEST(RawFaultTest, AttributeFailuresNarrowNeverWiden) {
  PRZEKOD_NEEDS(geteuid() == 0, "needs root to give files away");
  testutil::ScopedTempDir probe;
  if (std::system(
          ("setfacl -d -m u:nobody:rwx '" + probe.path() + "' 2>/dev/null")
              .c_str()) != 0) {
    GTEST_SKIP() << "no setfacl or no ACLs here";
  }
  const std::string text = testutil::Encode("Łódź\r\n", 3);
  long points = 0;
  // The group's bit stays while the group is carried over; the owner's
  // must go whenever the owner is not.
  for (const mode_t mode : {mode_t{02640}, mode_t{04755}}) {
    // Some run must convert the file without carrying its owner over, or
    // the set-user-ID check below never comes into play.
    bool owner_lost = false;
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
    std::vector<std::string> calls;
    for (int cleanup = 0; cleanup < 2; ++cleanup) {
      for (long k = -1;; ++k) {
        const std::string kind =
            k < 0 ? "" : faults::KindOf(calls[static_cast<std::size_t>(k)]);
        for (int error : k < 0 ? std::vector<int>{0} : ErrorsFor(kind)) {
          testutil::ScopedTempDir dir;
          testutil::WriteFile(dir / "a.txt", text);
          const std::string file = dir / "a.txt";
          ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
          ASSERT_EQ(chmod(file.c_str(), mode), 0);
          setxattr(file.c_str(), "user.note", "kept", 4, 0);
          ASSERT_EQ(std::system(("setfacl -d -m u:daemon:rwx,g::rwx,o::rwx '" +
                                 dir.path() + "'")
                                    .c_str()),
                    0);
          const Access original = AccessOf(file);
          ASSERT_FALSE(original.acl);
          Folder folder;
          folder.dir = Sys().open_directory(dir.path() + "/").value;
          console.clear();
          faults::Plan plan;
          if (k >= 0) plan.faults.push_back(Fault{"", k, error});
          plan.cleanup_fails = cleanup != 0;
          faults::SetPlan(plan);
          const ConvertResult result =
              ConvertFile(Sys(), &folder, "a.txt", 3, 4);
          EndRun();
          if (k < 0) calls = run_trace;
          const std::string where = Describe(
              "mode " + std::string(octal) + ", failing call " +
                  std::to_string(k) + " with " + std::to_string(error) +
                  (cleanup ? ", clean-up failing" : ""),
              console);
          Sys().close_directory(folder.dir);
          if (k < 0) {
            // Nothing failing: everything carried over, nothing said.
            ASSERT_EQ(result, ConvertResult::kConverted) << where;
            EXPECT_FALSE(Has(console, "UWAGA")) << where;
            const Access now = AccessOf(file);
            EXPECT_EQ(now.mode, original.mode) << std::oct << now.mode << where;
            EXPECT_FALSE(now.acl) << where;
          }
          if (result == ConvertResult::kConverted) {
            const Access now = AccessOf(file);
            ExpectNoWider(now, original, where);
            if (now.uid != original.uid) owner_lost = true;
            const bool all_kept =
                now.mode == original.mode && now.uid == original.uid &&
                now.gid == original.gid && now.acl == original.acl;
            // Whatever was not carried over is said.
            if (!all_kept) {
              EXPECT_TRUE(Has(console, "dostep do pliku ograniczono")) << where;
            }
          }
          // The temporary, wherever it stays, is no more open either.
          Files after = testutil::DirectoryContent(dir.path());
          for (const std::string& t : TakeTemporaries(&after)) {
            const Access left = AccessOf(dir / t);
            EXPECT_EQ(left.mode & 0077 & ~original.mode, 0u) << where;
            if (left.acl) {
              EXPECT_EQ(left.mode & 0070, 0u) << where;
            }
          }
          if (k >= 0) ++points;
        }
        if (k + 1 >= static_cast<long>(calls.size())) break;
      }
    }
    EXPECT_TRUE(owner_lost) << std::oct << mode;
  }
  std::printf("failure points tried: %ld\n", points);
  EXPECT_GT(points, 20);
}

}  // namespace
}  // namespace przekod
