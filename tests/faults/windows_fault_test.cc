// The kernel32 calls of platform/win32*.cc failing one at a time, beneath the
// Services seam: przekod_faults.exe (the Windows program with its calls
// wrapped, see win32_faults.cc) run under wine with a plan in its
// environment, each call of a run failing in turn, then with the clean-ups
// failing too. The outcomes are checked as for Linux (outcome.h).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/hidden_name.h"
#include "platform/platform.h"
#include "tests/faults/fault_plan.h"
#include "tests/faults/outcome.h"
#include "tests/run_tool.h"
#include "tests/sample_text.h"
#include "tests/test_util.h"

namespace {

using faults::Describe;
using faults::Fault;
using faults::FileCase;
using faults::Files;
using faults::Has;

// The error codes the sweep uses, as winerror.h numbers them.
constexpr int kFileNotFound = 2;
constexpr int kAccessDenied = 5;
constexpr int kSharingViolation = 32;
constexpr int kFileExists = 80;
constexpr int kDiskFull = 112;
constexpr int kUnableToRemoveReplaced = 1175;
constexpr int kUnableToMoveReplacement = 1176;
constexpr int kUnableToMoveReplacement2 = 1177;
constexpr int kWaitTimeout = 258;  // a wait's answer: the lock is held
constexpr int kReadOnly = 1;       // FILE_ATTRIBUTE_READONLY

class WindowsFaultTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!testutil::TestingWindowsBuild()) GTEST_SKIP() << "Windows build only";
  }
};

struct WineRun {
  std::string out;  // with \n line ends
  int status = -1;
};

// The path wine takes for a Linux one: the Linux root is drive Z:.
std::string WinePath(const std::string& path) {
  std::string wine = "Z:" + path;
  for (char& c : wine) c = c == '/' ? '\\' : c;
  return wine;
}

// The opens of the last run, as "name access share" (in hexadecimal).
std::vector<std::string> run_opens;

// One run of the fault exe (or of program, built beside it) in dir under
// plan; the calls it made go to faults::RunTrace(), its opens to run_opens.
WineRun RunWithFaults(const std::string& dir,
                      const std::vector<std::string>& args,
                      const faults::Plan& plan, const std::string& program = "",
                      const testutil::RunOptions& options = {}) {
  testutil::ScopedTempDir trace_dir;
  const std::string trace_path = WinePath(trace_dir / "trace");
  setenv("PRZEKOD_FAULTS", faults::Format(plan).c_str(), 1);
  setenv("PRZEKOD_FAULT_TRACE", trace_path.c_str(), 1);
  setenv("PRZEKOD_FAULT_OPENS", WinePath(trace_dir / "opens").c_str(), 1);
  const std::string exe = testutil::ToolPath();
  if (!program.empty()) {
    testutil::SetTool(exe.substr(0, exe.rfind('/') + 1) + program,
                      testutil::RunnerPath());
  }
  const testutil::ToolRun tool = testutil::RunTool(dir, args, options);
  testutil::SetTool(exe, testutil::RunnerPath());
  unsetenv("PRZEKOD_FAULTS");
  unsetenv("PRZEKOD_FAULT_TRACE");
  unsetenv("PRZEKOD_FAULT_OPENS");
  WineRun run;
  run.status = tool.status;
  for (char c : tool.out) {
    if (c == '\n' && !run.out.empty() && run.out.back() == '\r') {
      run.out.back() = '\n';
    } else {
      run.out += c;
    }
  }
  std::vector<std::string> lines;
  std::istringstream trace(
      testutil::ReadFile(trace_dir / "trace").value_or(""));
  for (std::string line; std::getline(trace, line);) lines.push_back(line);
  faults::SetTrace(lines);
  run_opens.clear();
  std::istringstream opens(
      testutil::ReadFile(trace_dir / "opens").value_or(""));
  for (std::string line; std::getline(opens, line);) run_opens.push_back(line);
  return run;
}

// As a Polish user runs it (ANSI code page 1250, console 852).
testutil::RunOptions Polish() {
  testutil::RunOptions options;
  options.environment = {testutil::kPolishLocale};
  return options;
}

// The errors each kind of call is failed with: the usual one, and those that
// take another way through the code.
std::vector<int> ErrorsFor(const std::string& kind) {
  if (kind == "CreateFileW") {
    return {kAccessDenied, kSharingViolation, kFileExists};
  }
  if (kind == "ReplaceFileW") {
    return {kUnableToRemoveReplaced, kUnableToMoveReplacement,
            kUnableToMoveReplacement2, kAccessDenied, kSharingViolation};
  }
  if (kind == "WriteFile") return {kDiskFull};
  if (kind == "GetFileAttributesW" || kind == "GetFileAttributesExW" ||
      kind == "DeleteFileW") {
    return {kAccessDenied, kFileNotFound};
  }
  if (kind == "WaitForSingleObject") return {kWaitTimeout, kAccessDenied};
  return {kAccessDenied};
}

bool ReadOnly(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
}

// True when the trace shows a failed attempt to set name's attributes.
bool AttributesNotSet(const std::string& name) {
  for (const std::string& line : faults::RunTrace()) {
    if (line.rfind("SetFileAttributesW " + name + " ", 0) == 0 &&
        Has(line, "-> FAILED")) {
      return true;
    }
  }
  return false;
}

// Which of the calls of kind in the last run (from 0) is the first, or the
// last, whose line goes on with detail; -1 where there is none.
long CallIndex(const std::string& kind, const std::string& detail, bool last) {
  long found = -1;
  long seen = 0;
  for (const std::string& line : faults::RunTrace()) {
    if (faults::KindOf(line) != kind) continue;
    if (line.rfind(kind + " " + detail, 0) == 0) {
      found = seen;
      if (!last) break;
    }
    ++seen;
  }
  return found;
}

// Hidden to Windows (wine keeps the DOS attributes in an extended
// attribute): a mask would pass it over.
bool Hidden(const std::string& path) {
  char value[32] = {};
  if (getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value - 1) <= 0) {
    return false;
  }
  return (std::strtoul(value, nullptr, 0) & 0x2) != 0;
}

// A read-only file stays read-only, wherever the original is (at the name,
// or after the swap at the backup) and the new file too, unless the call
// that sets the attribute again failed, or the name was lost.
void CheckReadOnly(const std::string& dir, const FileCase& f,
                   const Files& after, const std::string& where) {
  if (after.count(f.name) == 0) return;
  for (const std::string& name : {f.name, f.backup}) {
    if (after.count(name) == 0) continue;
    if (name == f.backup && after.at(name) != f.content) continue;
    EXPECT_TRUE(ReadOnly(dir + "/" + name) || AttributesNotSet(name))
        << name << " lost its read-only attribute: " << where;
  }
}

// The sweep of each call of a run failing, cut into parts that ctest runs
// side by side: one setup, with the clean-ups failing or not, and one share
// of the calls. Each part counts the calls of a run with nothing failing
// and takes its share of that count, so that together the parts fail every
// call, however many there are.
constexpr int kSweepParts = 3;

// The calls [first, end) that part (from 0) of a sweep over count calls
// takes: the parts' shares meet end to end, from 0 to count.
std::pair<long, long> ShareOfCalls(long count, int part) {
  return {count * part / kSweepParts, count * (part + 1) / kSweepParts};
}

// "_PartNOfM", as ctest names the part's case.
std::string PartName(int part) {
  return "_Part" + std::to_string(part + 1) + "Of" +
         std::to_string(kSweepParts);
}

struct SweepSetup {
  const char* name;  // in the case's name
  FileCase file;
  bool read_only;
};

const std::vector<SweepSetup>& SweepSetups() {
  static const std::vector<SweepSetup> setups = [] {
    const std::string text = testutil::Encode("Zażółć gęślą jaźń\r\n", 3);
    return std::vector<SweepSetup>{
        {"Plain", {"plain", "a.txt", "a.~xt", text, 3, 1, false}, false},
        {"ReadOnlyStaleBackup",
         {"read-only, stale backup", "a.txt", "a.~xt", text, 3, 1, true},
         true},
        // Read again after its conversion, to tell what it holds.
        {"Utf8",
         {"UTF-8", "a.txt", "a.~xt", "Zażółć gęślą jaźń\r\n", 3, 1, false},
         false},
    };
  }();
  return setups;
}

struct SweepPart {
  int setup;  // in SweepSetups()
  bool cleanup_fails;
  int part;  // of kSweepParts
};

std::vector<SweepPart> AllSweepParts() {
  std::vector<SweepPart> parts;
  for (int setup = 0; setup < static_cast<int>(SweepSetups().size()); ++setup) {
    for (const bool cleanup_fails : {false, true}) {
      for (int part = 0; part < kSweepParts; ++part) {
        parts.push_back({setup, cleanup_fails, part});
      }
    }
  }
  return parts;
}

// The part as ctest names its case.
void PrintTo(const SweepPart& p, std::ostream* out) {
  *out << SweepSetups()[static_cast<std::size_t>(p.setup)].name
       << (p.cleanup_fails ? "CleanUpFailing" : "") << PartName(p.part);
}

class WindowsFaultSweepTest : public testing::TestWithParam<SweepPart> {
 protected:
  void SetUp() override {
    if (!testutil::TestingWindowsBuild()) GTEST_SKIP() << "Windows build only";
  }
};

// Each call of a run over one file failing in turn, with each error it may
// give, then the same with the clean-ups failing too.
TEST_P(WindowsFaultSweepTest, EachKernelCallOfARunFailing) {
  const SweepSetup& s =
      SweepSetups()[static_cast<std::size_t>(GetParam().setup)];
  const FileCase& f = s.file;
  const bool cleanup = GetParam().cleanup_fails;
  std::vector<std::string> calls;
  // The run with call k failing with error; k -1 fails none, and lists
  // the calls.
  const auto run_failing = [&](long k, int error) {
    testutil::ScopedTempDir dir;
    testutil::WriteFile(dir / f.name, f.content);
    if (f.stale_backup) testutil::WriteFile(dir / f.backup, "stale");
    if (s.read_only) chmod((dir / f.name).c_str(), 0444);
    faults::Plan plan;
    if (k >= 0) plan.faults.push_back(Fault{"", k, error});
    plan.cleanup_fails = cleanup;
    const WineRun run = RunWithFaults(dir.path(), {"*.txt", "3", "1"}, plan);
    if (k < 0) calls = faults::RunTrace();
    const std::string where = Describe(
        f.what + (cleanup ? ", clean-up failing" : "") + ", failing call " +
            std::to_string(k) + " with " + std::to_string(error),
        run.out);
    ASSERT_FALSE(calls.empty()) << where;
    if (k < 0) {
      // Nothing failing: converted, by one ReplaceFileW that keeps a
      // backup and ignores the merge errors of attributes and ACLs it
      // cannot carry (REPLACEFILE_IGNORE_MERGE_ERRORS).
      EXPECT_TRUE(Has(run.out, "\tzamienilem ") ||
                  Has(run.out, faults::kLeftAsItWas))
          << where;
      bool replaced = false;
      for (const std::string& line : calls) {
        if (faults::KindOf(line) != "ReplaceFileW") continue;
        replaced = true;
        // "ReplaceFileW replaced replacement backup flags=N"
        std::istringstream parts(line);
        std::string kind, target, replacement, backup, flags;
        parts >> kind >> target >> replacement >> backup >> flags;
        EXPECT_EQ(target, "a.txt") << where;
        platform::Leftover made;
        EXPECT_TRUE(platform::ParseHiddenName(replacement, &made) &&
                    made.kind == platform::LeftoverKind::kTemporary &&
                    made.name == "a.txt")
            << replacement << where;
        EXPECT_NE(backup, "-") << where;
        EXPECT_EQ(flags, "flags=2") << where;
      }
      EXPECT_TRUE(replaced) << where;
    }
    EXPECT_EQ(run.status, Has(run.out, "\tBLAD: nie mozna przeszukac katalogu")
                              ? 2
                          : Has(run.out, "\tBLAD: ") ? 1
                                                     : 0)
        << where;
    Files after = testutil::DirectoryContent(dir.path());
    if (s.read_only) CheckReadOnly(dir.path(), f, after, where);
    // The name never ends up with the temporary's hidden attribute,
    // whatever failed: the next run would not see the file.
    EXPECT_FALSE(Hidden(dir / f.name)) << where;
    const std::map<std::string, std::string> said =
        faults::SaidPerFile(run.out, "", {f.name});
    faults::CheckFile(f, said.count(f.name) ? said.at(f.name) : "", &after,
                      where);
    faults::CheckRest(run.out, &after, where);
  };
  run_failing(-1, 0);
  if (HasFailure()) return;
  const long count = static_cast<long>(calls.size());
  const auto [first, end] = ShareOfCalls(count, GetParam().part);
  long points = 0;
  for (long k = first; k < end; ++k) {
    for (int error :
         ErrorsFor(faults::KindOf(calls[static_cast<std::size_t>(k)]))) {
      run_failing(k, error);
      ++points;
      if (HasFailure()) return;
    }
  }
  // What all the parts of this setup try between them, clean-ups failing
  // or not: over 30 each, so over 100 in the whole sweep.
  long setup_points = 0;
  for (const std::string& line : calls) {
    setup_points += static_cast<long>(ErrorsFor(faults::KindOf(line)).size());
  }
  std::printf(
      "failure points tried: %ld (calls %ld to %ld of %ld), %ld in "
      "all the parts\n",
      points, first, end - 1, count, setup_points);
  EXPECT_GT(setup_points, 30);
}

INSTANTIATE_TEST_SUITE_P(Sweep, WindowsFaultSweepTest,
                         testing::ValuesIn(AllSweepParts()));

// Another program saving the file (written beside it, then moved over it)
// before each call of a run in turn: a save made once the file was read
// is never replaced, and never reported converted; it stays at the name,
// or whole where the console says. While the run holds the file open it
// cannot land, as on Windows. Each setup's calls are cut into parts as
// the sweep above's.
struct SavePart {
  int setup;  // in SaveSetups()
  int part;   // of kSweepParts
};

const std::vector<std::pair<const char*, FileCase>>& SaveSetups() {
  static const std::vector<std::pair<const char*, FileCase>> setups = [] {
    const std::string text = testutil::Encode("Zażółć gęślą jaźń\r\n", 3);
    return std::vector<std::pair<const char*, FileCase>>{
        {"Plain", {"plain", "a.txt", "a.~xt", text, 3, 1, false}},
        {"StaleBackup", {"stale backup", "a.txt", "a.~xt", text, 3, 1, true}},
    };
  }();
  return setups;
}

std::vector<SavePart> AllSaveParts() {
  std::vector<SavePart> parts;
  for (int setup = 0; setup < static_cast<int>(SaveSetups().size()); ++setup) {
    for (int part = 0; part < kSweepParts; ++part) {
      parts.push_back({setup, part});
    }
  }
  return parts;
}

void PrintTo(const SavePart& p, std::ostream* out) {
  *out << SaveSetups()[static_cast<std::size_t>(p.setup)].first
       << PartName(p.part);
}

class WindowsSaveSweepTest : public testing::TestWithParam<SavePart> {
 protected:
  void SetUp() override {
    if (!testutil::TestingWindowsBuild()) GTEST_SKIP() << "Windows build only";
  }
};

TEST_P(WindowsSaveSweepTest, ASaveLandingBeforeAnyCallIsNeverLost) {
  const FileCase& f =
      SaveSetups()[static_cast<std::size_t>(GetParam().setup)].second;
  std::vector<std::string> calls;
  long landed = 0;
  // The run with a save landing before call k; k -1 lands none, and lists
  // the calls.
  const auto run_saving = [&](long k) {
    testutil::ScopedTempDir dir;
    testutil::WriteFile(dir / f.name, f.content);
    if (f.stale_backup) testutil::WriteFile(dir / f.backup, "stale");
    faults::Plan plan;
    if (k >= 0) plan.faults.push_back(Fault{"", k, faults::kSaveLands});
    plan.save_at = WinePath(dir / f.name);
    const WineRun run = RunWithFaults(dir.path(), {"a.txt", "3", "1"}, plan);
    if (k < 0) calls = faults::RunTrace();
    const std::string where =
        Describe(f.what + ", a save before call " + std::to_string(k), run.out);
    ASSERT_FALSE(calls.empty()) << where;
    EXPECT_EQ(run.status, Has(run.out, "\tBLAD: ") ? 1 : 0) << where;
    for (const std::string& line : faults::RunTrace()) {
      if (line == "save landed") ++landed;
    }
    Files after = testutil::DirectoryContent(dir.path());
    const std::map<std::string, std::string> said =
        faults::SaidPerFile(run.out, "", {f.name});
    faults::CheckFileWithSave(f, said.count(f.name) ? said.at(f.name) : "",
                              &after, where);
    faults::CheckRest(run.out, &after, where);
  };
  run_saving(-1);
  if (HasFailure()) return;
  const long count = static_cast<long>(calls.size());
  const auto [first, end] = ShareOfCalls(count, GetParam().part);
  for (long k = first; k < end; ++k) {
    run_saving(k);
    if (HasFailure()) return;
  }
  std::printf(
      "failure points tried: %ld (calls %ld to %ld of %ld), saves "
      "landed: %ld\n",
      end - first, first, end - 1, count, landed);
  // Each setup's parts try a save before over 20 calls between them, so
  // the whole sweep over 40, and each part lands some of its saves: the
  // sweep lands over 10.
  EXPECT_GT(count, 20);
  EXPECT_GT(landed, 1);
}

INSTANTIATE_TEST_SUITE_P(Sweep, WindowsSaveSweepTest,
                         testing::ValuesIn(AllSaveParts()));

// A save landing just before ReplaceFileW, which moves it to the backup
// name: it goes back to the name, over the new file, and the console says
// the file changed. Read-only or not, with an earlier backup or not.
TEST_F(WindowsFaultTest, ASaveInTheSwapStaysAtTheName) {
  const std::string text = testutil::Encode("Łódź\r\n", 3);
  for (const bool read_only : {false, true}) {
    for (const bool stale : {false, true}) {
      testutil::ScopedTempDir dir;
      testutil::WriteFile(dir / "a.txt", text);
      if (stale) testutil::WriteFile(dir / "a.~xt", "stale");
      if (read_only) chmod((dir / "a.txt").c_str(), 0444);
      faults::Plan plan;
      plan.faults = {Fault{"ReplaceFileW", 0, faults::kSaveLands}};
      plan.save_at = WinePath(dir / "a.txt");
      const WineRun run = RunWithFaults(dir.path(), {"a.txt", "3", "4"}, plan);
      const std::string where =
          Describe(std::string(read_only ? "read-only" : "writable") +
                       (stale ? ", earlier backup" : ""),
                   run.out);
      EXPECT_EQ(run.status, 1) << where;
      EXPECT_TRUE(Has(run.out,
                      "\tBLAD: plik zmienil sie w trakcie konwersji - plik "
                      "pozostal bez zmian!\n"))
          << where;
      Files expected = {{"a.txt", faults::kSavedText}};
      if (stale) expected["a.~xt"] = "stale";
      EXPECT_EQ(testutil::DirectoryContent(dir.path()), expected) << where;
    }
  }
}

// ReplaceFileW failing each way it can: the file, read-only or not, stays
// as it was, attributes included; where the original was already moved to
// the backup it is moved back, and where that fails too the console names
// the backup that holds it. An earlier backup, set aside for the swap, is
// moved back to its name; where the clean-ups fail it stays aside, whole,
// and the console says where.
TEST_F(WindowsFaultTest, ReplaceFileErrors) {
  const std::string text = testutil::Encode("Łódź\r\n", 3);
  for (const bool read_only : {false, true}) {
    for (const bool stale : {false, true}) {
      const FileCase f{"", "a.txt", "a.~xt", text, 3, 4, stale};
      for (const int error :
           {kUnableToRemoveReplaced, kUnableToMoveReplacement,
            kUnableToMoveReplacement2, kAccessDenied, kSharingViolation}) {
        for (const bool cleanup : {false, true}) {
          testutil::ScopedTempDir dir;
          testutil::WriteFile(dir / "a.txt", text);
          if (stale) testutil::WriteFile(dir / "a.~xt", "stale");
          if (read_only) chmod((dir / "a.txt").c_str(), 0444);
          faults::Plan plan;
          plan.faults = {Fault{"ReplaceFileW", 0, error}};
          plan.cleanup_fails = cleanup;
          const WineRun run =
              RunWithFaults(dir.path(), {"a.txt", "3", "4"}, plan);
          const std::string where =
              Describe("ReplaceFileW failing with " + std::to_string(error) +
                           (read_only ? ", read-only" : "") +
                           (stale ? ", earlier backup" : "") +
                           (cleanup ? ", clean-up failing" : ""),
                       run.out);
          EXPECT_EQ(run.status, 1) << where;
          Files after = testutil::DirectoryContent(dir.path());
          const bool lost = error == kUnableToMoveReplacement2 && cleanup;
          if (lost) {
            EXPECT_TRUE(
                Has(run.out, std::string(faults::kNameLost) + "a.~xt\"!\n"))
                << where;
            EXPECT_EQ(after["a.~xt"], text) << where;
            EXPECT_EQ(after.count("a.txt"), 0u) << where;
          } else {
            EXPECT_TRUE(Has(run.out,
                            "\tBLAD: nie mozna zapisac pliku - plik "
                            "pozostal bez zmian!\n"))
                << where;
            EXPECT_EQ(after["a.txt"], text) << where;
            if (stale && !cleanup) {
              EXPECT_EQ(after["a.~xt"], "stale") << where;
            } else {
              EXPECT_EQ(after.count("a.~xt"), 0u) << where;
            }
            if (read_only && !cleanup) {
              EXPECT_TRUE(ReadOnly(dir / "a.txt")) << where;
            }
          }
          after.erase("a.txt");
          after.erase("a.~xt");
          if (stale && cleanup) {
            EXPECT_TRUE(faults::EarlierBackupKeptAside(f, run.out, &after))
                << where;
          }
          faults::CheckRest(run.out, &after, where);
        }
      }
    }
  }
}

// Windows' codes that have words of their own, as the user reads them under
// a failure (here the folder's open); any other keeps its number.
TEST_F(WindowsFaultTest, CausesAreSaidInWords) {
  const struct {
    int error;
    const char* words;
  } cases[] = {
      {kAccessDenied, "brak uprawnien"},
      {kDiskFull, "brak miejsca na dysku"},
      {19, "system plikow tylko do odczytu"},  // ERROR_WRITE_PROTECT
      {206, "nazwa za dluga"},                 // ERROR_FILENAME_EXCED_RANGE
      {23, "blad urzadzenia"},                 // ERROR_CRC
      {kSharingViolation, "plik jest uzywany przez inny program"},
      {kFileNotFound, "nie ma takiego pliku ani katalogu"},
      {3, "nie ma takiego pliku ani katalogu"},  // ERROR_PATH_NOT_FOUND
      {267, "to nie jest katalog"},              // ERROR_DIRECTORY
      {4, "za duzo otwartych plikow"},           // ERROR_TOO_MANY_OPEN_FILES
      {223, "plik jest za duzy"},                // ERROR_FILE_TOO_LARGE
      {123, "kod bledu 123"},                    // ERROR_INVALID_NAME
  };
  for (const auto& c : cases) {
    testutil::ScopedTempDir dir;
    faults::Plan plan;
    plan.faults = {Fault{"CreateFileW", 0, c.error}};
    const WineRun run = RunWithFaults(dir.path(), {"*.txt", "3", "4"}, plan);
    EXPECT_EQ(run.status, 2) << c.error;
    EXPECT_TRUE(Has(run.out,
                    "\tBLAD: nie mozna przeszukac katalogu \".\"!\n"
                    "\t\tprzyczyna: " +
                        std::string(c.words) + "\n"))
        << Describe("the folder's open failing with " +
                        std::to_string(c.error),
                    run.out);
  }
}

// Clearing the read-only attribute for the swap failing: nothing is
// swapped, and the file keeps its attribute.
TEST_F(WindowsFaultTest, ReadOnlyAttributeThatCannotBeCleared) {
  const std::string text = testutil::Encode("Łódź\r\n", 3);
  // Which of the attribute calls of a run is the one on the file itself.
  long nth = -1;
  {
    testutil::ScopedTempDir dry;
    testutil::WriteFile(dry / "a.txt", text);
    chmod((dry / "a.txt").c_str(), 0444);
    RunWithFaults(dry.path(), {"a.txt", "3", "4"}, {});
    nth = CallIndex("SetFileAttributesW", "a.txt ", false);
    ASSERT_GE(nth, 0);
  }
  testutil::ScopedTempDir dir;
  testutil::WriteFile(dir / "a.txt", text);
  chmod((dir / "a.txt").c_str(), 0444);
  faults::Plan plan;
  plan.faults = {Fault{"SetFileAttributesW", nth, kAccessDenied}};
  const WineRun run = RunWithFaults(dir.path(), {"a.txt", "3", "4"}, plan);
  const std::string where = Describe("read-only not cleared", run.out);
  EXPECT_EQ(run.status, 1) << where;
  EXPECT_TRUE(Has(run.out, "nie mozna zapisac pliku")) << where;
  EXPECT_EQ(testutil::DirectoryContent(dir.path()), (Files{{"a.txt", text}}))
      << where;
  EXPECT_TRUE(ReadOnly(dir / "a.txt")) << where;
  // The attributes it set were the original's less the read-only one.
  bool cleared = false;
  for (const std::string& line : faults::RunTrace()) {
    if (line.rfind("SetFileAttributesW a.txt ", 0) == 0) {
      const long attributes = std::stol(line.substr(25));
      EXPECT_EQ(attributes & kReadOnly, 0) << where;
      cleared = true;
    }
  }
  EXPECT_TRUE(cleared) << where;
}

// The probe's line "key=value", or "".
std::string Said(const std::string& out, const std::string& key) {
  const std::string::size_type at = out.find(key + "=");
  if (at == std::string::npos) return "";
  const std::string::size_type from = at + key.size() + 1;
  return out.substr(from, out.find('\n', from) - from);
}

// replace_name under ReplaceFileW, whatever call fails and with a save
// landing at the name before any call: the save is never replaced (it
// stays at the name, or whole where the result says), the backup is never
// touched, and nothing is left but what the result names. With the
// clean-ups failing or not, each cut into parts as the sweeps above.
struct ReplacePart {
  bool cleanup_fails;
  int part;  // of kSweepParts
};

std::vector<ReplacePart> AllReplaceParts() {
  std::vector<ReplacePart> parts;
  for (const bool cleanup_fails : {false, true}) {
    for (int part = 0; part < kSweepParts; ++part) {
      parts.push_back({cleanup_fails, part});
    }
  }
  return parts;
}

void PrintTo(const ReplacePart& p, std::ostream* out) {
  *out << (p.cleanup_fails ? "CleanUpFailing" : "CleanUpWorking")
       << PartName(p.part);
}

class WindowsReplaceSweepTest : public testing::TestWithParam<ReplacePart> {
 protected:
  void SetUp() override {
    if (!testutil::TestingWindowsBuild()) GTEST_SKIP() << "Windows build only";
  }
};

TEST_P(WindowsReplaceSweepTest, ReplaceNameNeverReplacesASave) {
  const bool cleanup = GetParam().cleanup_fails;
  std::vector<std::string> calls;
  // The swap with call k failing with error, or after a save with
  // kSaveLands; k -1 fails none, and lists the calls.
  const auto swap_failing = [&](long k, int error) {
    testutil::ScopedTempDir dir;
    testutil::WriteFile(dir / "a.txt", "first conversion\r\n");
    testutil::WriteFile(dir / "a.~xt", "the original");
    faults::Plan plan;
    if (k >= 0) plan.faults.push_back(Fault{"", k, error});
    plan.cleanup_fails = cleanup;
    plan.save_at = WinePath(dir / "a.txt");
    faults::Replaced r;
    r.name = "a.txt";
    r.first = "first conversion\r\n";
    r.second = "second conversion\r\n";
    const WineRun run =
        RunWithFaults(dir.path(), {"replace", "a.txt", r.second}, plan,
                      "przekod_swap_probe.exe");
    if (k < 0) calls = faults::RunTrace();
    r.result = std::atoi(Said(run.out, "result").c_str());
    if (Said(run.out, "result").empty()) r.result = -2;
    r.temporary = Said(run.out, "temporary");
    r.aside = Said(run.out, "aside");
    r.discarded = Said(run.out, "discarded") == "1";
    const std::string where = Describe(
        std::string(cleanup ? "clean-up failing, " : "") + "call " +
            std::to_string(k) +
            (error == faults::kSaveLands
                 ? " after a save"
                 : " failing with " + std::to_string(error)),
        run.out);
    ASSERT_EQ(run.status, 0) << where;
    ASSERT_FALSE(calls.empty()) << where;
    if (k < 0) {
      EXPECT_EQ(r.result, static_cast<int>(platform::SwapResult::kSwapped))
          << where;
    }
    Files after = testutil::DirectoryContent(dir.path());
    EXPECT_EQ(after["a.~xt"], "the original") << where;
    after.erase("a.~xt");
    if (r.result >= 0) faults::CheckReplaced(r, &after, where);
    faults::TakeTemporaries(&after);
    after.erase("a.txt");
    EXPECT_TRUE(after.empty()) << where;
  };
  // Each call's errors, and a save landing before it.
  const auto errors_at = [&](long k) {
    std::vector<int> errors =
        ErrorsFor(faults::KindOf(calls[static_cast<std::size_t>(k)]));
    errors.push_back(faults::kSaveLands);
    return errors;
  };
  swap_failing(-1, 0);
  if (HasFailure()) return;
  const long count = static_cast<long>(calls.size());
  const auto [first, end] = ShareOfCalls(count, GetParam().part);
  long points = 0;
  for (long k = first; k < end; ++k) {
    for (int error : errors_at(k)) {
      swap_failing(k, error);
      ++points;
      if (HasFailure()) return;
    }
  }
  // What all the parts of this setting try between them: over 20, so
  // over 40 in the whole sweep.
  long setting_points = 0;
  for (long k = 0; k < count; ++k) {
    setting_points += static_cast<long>(errors_at(k).size());
  }
  std::printf(
      "failure points tried: %ld (calls %ld to %ld of %ld), %ld in all the "
      "parts\n",
      points, first, end - 1, count, setting_points);
  EXPECT_GT(setting_points, 20);
}

INSTANTIATE_TEST_SUITE_P(Sweep, WindowsReplaceSweepTest,
                         testing::ValuesIn(AllReplaceParts()));

// A read-only leftover of a killed run, which the healing can only remove
// with its attribute cleared: where the removal still fails, the leftover
// gets the attribute back.
TEST_F(WindowsFaultTest, ReadOnlyLeftoverWhoseRemovalFails) {
  const std::string text = testutil::Encode("Łódź\r\n", 3);
  const std::string leftover = testutil::TemporaryOf("a.txt");
  const auto prepare = [&](const std::string& dir) {
    testutil::WriteFile(dir + "/a.txt", text);
    testutil::WriteFile(dir + "/" + leftover, "partial");
    chmod((dir + "/" + leftover).c_str(), 0444);
  };
  // The removal that fails is the one after the attribute is cleared; the
  // dry run shows the healing makes it, and removes the leftover.
  long nth = -1;
  {
    testutil::ScopedTempDir dry;
    prepare(dry.path());
    RunWithFaults(dry.path(), {"none.xyz", "3", "4"}, {});
    nth = CallIndex("DeleteFileW", leftover, true);
    ASSERT_GE(nth, 1) << Describe("dry run", "");
    ASSERT_EQ(testutil::DirectoryContent(dry.path()), (Files{{"a.txt", text}}))
        << Describe("dry run", "");
  }
  testutil::ScopedTempDir dir;
  prepare(dir.path());
  faults::Plan plan;
  plan.faults = {Fault{"DeleteFileW", nth, kAccessDenied}};
  const WineRun run = RunWithFaults(dir.path(), {"none.xyz", "3", "4"}, plan);
  const std::string where =
      Describe("removal of a read-only leftover", run.out);
  EXPECT_EQ(testutil::DirectoryContent(dir.path()),
            (Files{{"a.txt", text}, {leftover, "partial"}}))
      << where;
  EXPECT_TRUE(ReadOnly(dir / leftover)) << where;
}

// The nth (from 0) of the calls of kind that the folder's search for the
// mask makes (FindFiles' first search of "*", before the second, which
// lists the backups), or -1.
long SearchCall(const std::string& kind, long nth) {
  long searches = 0;
  long seen = 0;
  long in_first = 0;
  for (const std::string& line : faults::RunTrace()) {
    if (line.rfind("FindFirstFileExW *", 0) == 0) ++searches;
    const bool ours = faults::KindOf(line) == kind;
    if (ours && searches == 1 && line == kind + " *") {
      if (in_first++ == nth) return seen;
    }
    if (ours) ++seen;
  }
  return -1;
}

// A search of the folder that the system refuses, at its start, part way
// or at its very end, is never taken for an empty folder nor for the files
// found before it: the run says it cannot search the folder and why, ends
// with status 2, and leaves every file as it was.
TEST_F(WindowsFaultTest, ASearchRefusedIsNoEmptyFolder) {
  const std::string text = testutil::Encode("Zażółć gęślą jaźń\r\n", 3);
  const Files files = {{"a.txt", text}, {"b.txt", text}, {"c.txt", text}};
  const auto prepare = [&](const std::string& dir) {
    for (const auto& [name, content] : files) {
      testutil::WriteFile(dir + "/" + name, content);
    }
  };
  testutil::ScopedTempDir dry;
  prepare(dry.path());
  RunWithFaults(dry.path(), {"*.txt", "3", "1"}, {}, "", Polish());
  long steps = 0;
  while (SearchCall("FindNextFileW", steps) >= 0) ++steps;
  // ".", "..", the three files, and the step that finds no more.
  ASSERT_GE(steps, 4) << Describe("dry run", "");
  const struct {
    const char* what;
    const char* kind;
    long nth;  // which call of kind, in a run that fails none
  } cases[] = {
      {"its start", "FindFirstFileExW", SearchCall("FindFirstFileExW", 0)},
      {"its first step", "FindNextFileW", SearchCall("FindNextFileW", 0)},
      {"a step after files were found", "FindNextFileW",
       SearchCall("FindNextFileW", steps - 2)},
      {"its end", "FindNextFileW", SearchCall("FindNextFileW", steps - 1)},
  };
  for (const auto& c : cases) {
    testutil::ScopedTempDir dir;
    prepare(dir.path());
    faults::Plan plan;
    plan.faults = {Fault{c.kind, c.nth, kAccessDenied}};
    const WineRun run =
        RunWithFaults(dir.path(), {"*.txt", "3", "1"}, plan, "", Polish());
    const std::string where = Describe(
        std::string("the folder's search refused at ") + c.what, run.out);
    EXPECT_EQ(run.status, 2) << where;
    EXPECT_TRUE(Has(run.out,
                    "\tBLAD: nie mozna przeszukac katalogu \".\"!\n"
                    "\t\tprzyczyna: brak uprawnien\n"))
        << where;
    EXPECT_FALSE(Has(run.out, ">We. : ")) << where;
    EXPECT_EQ(testutil::DirectoryContent(dir.path()), files) << where;
  }
}

// The file read, and any backup read to compare it with, is opened with
// leave for others to read it and to move or remove a name of it, never to
// write it: no program can change it while it is converted. Checked on a
// first run, the same command again (the file compared with its backup),
// and the short form.
TEST_F(WindowsFaultTest, NoWriterIsLetInWhileAFileIsRead) {
  constexpr unsigned long kReadData = 0x1;  // FILE_READ_DATA
  constexpr unsigned long kGenericRead = 0x80000000;
  constexpr unsigned long kShareWrite = 0x2;  // FILE_SHARE_WRITE
  testutil::ScopedTempDir dir;
  testutil::WriteFile(dir / "a.txt",
                      testutil::Encode("Zażółć gęślą jaźń\r\n", 3));
  const std::vector<std::string> runs[] = {
      {"a.txt", "3", "1"}, {"a.txt", "3", "1"}, {"a.txt", "3"}};
  for (const std::vector<std::string>& args : runs) {
    const WineRun run = RunWithFaults(dir.path(), args, {}, "", Polish());
    std::string command;
    for (const std::string& arg : args) command += " " + arg;
    const std::string where = Describe("przekod" + command, run.out);
    ASSERT_EQ(run.status, 0) << where;
    long reads = 0;
    for (const std::string& line : run_opens) {
      // "name access share"
      std::istringstream parts(line);
      std::string name;
      unsigned long access = 0;
      unsigned long share = 0;
      parts >> name >> std::hex >> access >> share;
      if (name != "a.txt" && name != "a.~xt") continue;
      if ((access & (kReadData | kGenericRead)) == 0) continue;
      ++reads;
      EXPECT_EQ(share & kShareWrite, 0u) << line << "\n" << where;
    }
    EXPECT_GT(reads, 0) << where;
  }
}

// An earlier read-only backup set aside for the swap, whose removal then
// fails: it stays aside, whole, where the console says, and read-only as
// it was, not with the attribute cleared for the removal.
TEST_F(WindowsFaultTest, ABackupSetAsideThatCannotBeRemovedStaysReadOnly) {
  const std::string text = testutil::Encode("Łódź\r\n", 3);
  const auto prepare = [&](const std::string& dir) {
    testutil::WriteFile(dir + "/a.txt", text);
    testutil::WriteFile(dir + "/a.~xt", "stale");
    chmod((dir + "/a.~xt").c_str(), 0444);
  };
  // Which removal is the set-aside backup's: the dry run shows it made.
  long nth = -1;
  {
    testutil::ScopedTempDir dry;
    prepare(dry.path());
    RunWithFaults(dry.path(), {"a.txt", "3", "4"}, {}, "", Polish());
    long seen = 0;
    for (const std::string& line : faults::RunTrace()) {
      if (faults::KindOf(line) != "DeleteFileW") continue;
      platform::Leftover removed;
      if (platform::ParseHiddenName(line.substr(line.find(' ') + 1),
                                    &removed) &&
          removed.kind == platform::LeftoverKind::kSetAside) {
        nth = seen;
      }
      ++seen;
    }
    ASSERT_GE(nth, 0) << Describe("dry run", "");
  }
  testutil::ScopedTempDir dir;
  prepare(dir.path());
  faults::Plan plan;
  plan.faults = {Fault{"DeleteFileW", nth, kAccessDenied}};
  const WineRun run =
      RunWithFaults(dir.path(), {"a.txt", "3", "4"}, plan, "", Polish());
  const std::string where =
      Describe("removal of the set-aside backup failing", run.out);
  Files after = testutil::DirectoryContent(dir.path());
  EXPECT_EQ(after["a.txt"], testutil::Encode("Łódź\r\n", 4)) << where;
  EXPECT_EQ(after["a.~xt"], text) << where;
  std::string aside;
  for (const auto& entry : after) {
    platform::Leftover leftover;
    if (platform::ParseHiddenName(entry.first, &leftover) &&
        leftover.kind == platform::LeftoverKind::kSetAside) {
      aside = entry.first;
    }
  }
  ASSERT_FALSE(aside.empty()) << where;
  EXPECT_TRUE(ReadOnly(dir / aside))
      << aside << " lost its attribute: " << where;
  EXPECT_EQ(after[aside], "stale") << where;
  EXPECT_TRUE(
      Has(run.out, "\tUWAGA: nie mozna usunac poprzedniej kopii zapasowej \"" +
                       aside + "\"!\n"))
      << where;
  after.erase("a.txt");
  after.erase("a.~xt");
  after.erase(aside);
  faults::CheckRest(run.out, &after, where);
}

}  // namespace
