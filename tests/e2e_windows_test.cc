// Cases only the Windows build has: its argument splitting, file attributes,
// backslashes and drives in masks. Skipped when testing the Linux program.
#include <gtest/gtest.h>
#include <locale.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "converter/backup_name.h"
#include "tests/run_tool.h"
#include "tests/test_util.h"

namespace {

using testutil::ReadFile;
using testutil::RunTool;
using testutil::ScopedTempDir;
using testutil::WriteFile;

class WindowsEndToEndTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!testutil::TestingWindowsBuild()) GTEST_SKIP() << "Windows build only";
  }
};

// Wine keeps a file's DOS attributes in this extended attribute.
void SetDosAttributes(const std::string& path, const char* hex) {
  ASSERT_EQ(setxattr(path.c_str(), "user.DOSATTRIB", hex, std::strlen(hex), 0),
            0);
}

TEST_F(WindowsEndToEndTest, HiddenAndSystemFilesArePassedOver) {
  ScopedTempDir dir;
  for (const char* name : {"h.txt", "s.txt", "n.txt"})
    WriteFile(dir / name, "x");
  SetDosAttributes(dir / "h.txt", "0x2");
  SetDosAttributes(dir / "s.txt", "0x4");
  const std::string out = RunTool(dir.path(), {"*.txt", "1"}).out;
  EXPECT_NE(out.find("\"n.txt\""), std::string::npos) << out;
  EXPECT_EQ(out.find("\"h.txt\""), std::string::npos) << out;
  EXPECT_EQ(out.find("\"s.txt\""), std::string::npos) << out;
}

// Output and status of a shell command run in dir. The output goes to a
// file, read once the command has ended: a program wine starts for it and
// leaves running (the desktop, explorer.exe, which cscript wants and which
// stays while any other wine program of the suite runs) inherits it, and
// would hold a pipe open, its reader waiting, long after the command ended.
testutil::ToolRun Shell(const std::string& dir, const std::string& command) {
  testutil::ToolRun run;
  ScopedTempDir out_dir;
  const std::string out = out_dir / "out";
  const int status = std::system(
      ("cd '" + dir + "' && " + command + " >'" + out + "' 2>&1").c_str());
  run.out = ReadFile(out).value_or("");
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The undo script of each of the zip's readmes, as the build made them:
// its indented lines from "// cofnij.js", without the indent, in CR LF.
std::vector<std::pair<std::string, std::string>> ZipUndoScripts() {
  std::vector<std::pair<std::string, std::string>> scripts;
  for (const char* name : {"README.txt", "README.pl.txt"}) {
    const std::string readme =
        ReadFile(std::string(PRZEKOD_READMES_DIR) + "/" + name).value_or("");
    const std::string::size_type from = readme.find("\r\n  // cofnij.js");
    if (from == std::string::npos) {
      ADD_FAILURE() << name << " has no cofnij.js";
      continue;
    }
    std::string script;
    for (std::string::size_type at = from + 2; at < readme.size();) {
      std::string::size_type end = readme.find("\r\n", at);
      if (end == std::string::npos) end = readme.size();
      const std::string line = readme.substr(at, end - at);
      if (!line.empty() && line.rfind("  ", 0) != 0) break;
      script += (line.empty() ? line : line.substr(2)) + "\r\n";
      at = end + 2;
    }
    scripts.emplace_back(name, script);
  }
  return scripts;
}

// The script of the zip's readmes, run by wine's cscript on a saved report:
// only the files the run rewrote get their old content back, whatever
// their names hold, and a name the report shows with ? is left alone.
TEST_F(WindowsEndToEndTest, TheZipReadmesUndoRestoresOnlyWhatTheRunRewrote) {
  PRZEKOD_NEEDS(std::string(PRZEKOD_READMES_DIR) != "",
                "mandoc is not installed, so the readmes are not made");
  const std::string cp1250 = "Za\xBF\xF3\xB3\xE6\r\n";
  const std::string mazovia = "Za\xA7\xA2\x92\x8D\r\n";
  const char* const rewritten[] = {"conv.txt", "UP & PER (1).TXT",
                                   "żółć 100%.txt", "a%PATH%b!c^d.txt",
                                   "ro.txt"};
  for (const auto& [readme, script] : ZipUndoScripts()) {
    ScopedTempDir dir;
    for (const char* name : rewritten) WriteFile(dir / name, cp1250);
    WriteFile(dir / "conv.~xt", "earlier backup of conv");
    ASSERT_EQ(chmod((dir / "ro.txt").c_str(), 0444), 0);
    WriteFile(dir / "中.txt", cp1250);  // no letter of code page 1250
    WriteFile(dir / "same.txt", "plain\r\n");
    WriteFile(dir / "same.~xt", "earlier backup of same");
    WriteFile(dir / "refused.txt", cp1250);
    ASSERT_EQ(mkdir((dir / "refused.~xt").c_str(), 0755), 0);
    WriteFile(dir / "cofnij.js", script);
    // As a Polish Windows has it: the report in code page 1250.
    testutil::RunOptions options;
    options.stdout_file = dir / "raport.txt";
    options.environment = {testutil::kPolishLocale};
    ASSERT_EQ(RunTool(dir.path(), {"*.txt", "3", "1"}, options).status, 1);
    const std::string report = ReadFile(dir / "raport.txt").value_or("");
    ASSERT_NE(report.find("\"\xBF\xF3\xB3\xE6 100%.~xt\""), std::string::npos)
        << report;
    ASSERT_NE(report.find("\"?.~xt\""), std::string::npos) << report;
    ASSERT_EQ(ReadFile(dir / "中.txt"), mazovia) << report;
    const std::string cscript = std::string(testutil::kPolishLocale) + " '" +
                                testutil::RunnerPath() +
                                "' cscript //nologo cofnij.js";
    const testutil::ToolRun undo = Shell(dir.path(), cscript);
    EXPECT_EQ(undo.status, 0) << readme << undo.out;
    // Each one's count, and a line for the one it cannot put back.
    EXPECT_NE(undo.out.find(": 5, "), std::string::npos) << readme << undo.out;
    EXPECT_NE(undo.out.find("\"?.txt\""), std::string::npos)
        << readme << undo.out;
    for (const char* name : rewritten) {
      EXPECT_EQ(ReadFile(dir / name), cp1250) << readme << ": " << name;
      EXPECT_FALSE(testutil::Exists(dir / przekod::MakeBackupName(name)))
          << readme << ": " << name;
    }
    struct stat st;
    ASSERT_EQ(stat((dir / "ro.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u) << readme;
    EXPECT_EQ(ReadFile(dir / "中.txt"), mazovia) << readme;
    EXPECT_EQ(ReadFile(dir / "中.~xt"), cp1250) << readme;
    EXPECT_EQ(ReadFile(dir / "same.txt"), "plain\r\n") << readme;
    EXPECT_EQ(ReadFile(dir / "same.~xt"), "earlier backup of same") << readme;
    EXPECT_EQ(ReadFile(dir / "refused.txt"), cp1250) << readme;
    for (const std::string& name : testutil::ListDir(dir.path())) {
      EXPECT_EQ(name.find("cofnij~"), std::string::npos) << readme << name;
    }

    // The lines a run can end with, after its last file's.
    WriteFile(dir / "last.txt", "new");
    WriteFile(dir / "last.~xt", "old");
    WriteFile(dir / "koniec.txt",
              ">We. : \"last.txt\"\t> Standard we.: Mazovia\r\n"
              "<Wy. : \"last.~xt\"\t< Standard wy.: DHN\r\n"
              "\tzamienilem 1 znakow!\r\n"
              "\tBLAD: nie mozna zapisac danych na dysk!\r\n"
              "\t\tprzyczyna: blad urzadzenia\r\n"
              "\tUWAGA: nie mozna usunac katalogu plikow tymczasowych "
              "\".przekod~robocze~40417728mil\"!\r\n"
              "\r\n"
              "Przekonwertowalem 1 plikow.\r\n");
    const testutil::ToolRun last = Shell(dir.path(), cscript + " koniec.txt");
    EXPECT_EQ(ReadFile(dir / "last.txt"), "old") << readme << last.out;
    EXPECT_FALSE(testutil::Exists(dir / "last.~xt")) << readme;
  }
}

// A read-only backup of an earlier run is replaced like any other, and a
// swap that fails keeps it as it was.
TEST_F(WindowsEndToEndTest, ReadOnlyStaleBackupIsReplaced) {
  ScopedTempDir dir;
  WriteFile(dir / "m.txt", "\xB9\r\n");
  WriteFile(dir / "m.~xt", "old");
  ASSERT_EQ(chmod((dir / "m.~xt").c_str(), 0444), 0);
  const testutil::ToolRun run = RunTool(dir.path(), {"m.txt", "3", "1"});
  EXPECT_NE(run.out.find("\tzamienilem 1 znakow!\r\n"), std::string::npos)
      << run.out;
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(testutil::DirectoryContent(dir.path()),
            (std::map<std::string, std::string>{{"m.txt", "\x86\r\n"},
                                                {"m.~xt", "\xB9\r\n"}}));
}

// A read-only earlier backup that a killed swap set aside: put back, still
// read-only, while the file was not converted; kept where it is once it
// was, as the file at the backup name may be one put there since.
TEST_F(WindowsEndToEndTest, ReadOnlyBackupSetAsideIsHealed) {
  const std::string aside = testutil::SetAsideOf("m.txt");
  struct State {
    const char* what;
    const char* at_name;
    const char* at_backup;  // nullptr: none there
    std::map<std::string, std::string> after;
  };
  const State states[] = {
      {"before the swap",
       "\xB9\r\n",
       nullptr,
       {{"m.txt", "\xB9\r\n"}, {"m.~xt", "old"}}},
      {"after the swap",
       "\x86\r\n",
       "\xB9\r\n",
       {{"m.txt", "\x86\r\n"}, {"m.~xt", "\xB9\r\n"}, {aside, "old"}}},
  };
  for (const State& state : states) {
    ScopedTempDir dir;
    WriteFile(dir / "m.txt", state.at_name);
    if (state.at_backup != nullptr) WriteFile(dir / "m.~xt", state.at_backup);
    WriteFile(dir / aside, "old");
    ASSERT_EQ(chmod((dir / aside).c_str(), 0444), 0);
    const testutil::ToolRun run = RunTool(dir.path(), {"none.xyz", "3", "1"});
    EXPECT_EQ(run.status, 0) << state.what;
    EXPECT_EQ(testutil::DirectoryContent(dir.path()), state.after)
        << state.what << "\n"
        << run.out;
    struct stat st;
    if (state.at_backup == nullptr && stat((dir / "m.~xt").c_str(), &st) == 0) {
      EXPECT_EQ(st.st_mode & 0222, 0u) << state.what;
    }
  }
}

// A swap killed between its link and its rename left the backup a second
// name of the read-only file. The healing removes that name, clearing the
// attribute for the removal; attributes are the file's, so the file left at
// its own name gets it back, and keeps the others (system, here).
TEST_F(WindowsEndToEndTest, SecondNameOfAReadOnlyFileGoesWithoutItsAttribute) {
  struct Leftover {
    std::string name;
    std::map<std::string, std::string> after;
  };
  const Leftover leftovers[] = {
      {testutil::TemporaryOf("m.txt"), {{"m.txt", "\xB9\r\n"}}},
      {testutil::SetAsideOf("m.txt"),
       {{"m.txt", "\xB9\r\n"}, {"m.~xt", "old"}}},
  };
  for (const Leftover& leftover : leftovers) {
    ScopedTempDir dir;
    WriteFile(dir / "m.txt", "\xB9\r\n");
    SetDosAttributes(dir / "m.txt", "0x4");
    ASSERT_EQ(chmod((dir / "m.txt").c_str(), 0444), 0);
    ASSERT_EQ(link((dir / "m.txt").c_str(), (dir / "m.~xt").c_str()), 0);
    WriteFile(dir / leftover.name, "old");
    const testutil::ToolRun run = RunTool(dir.path(), {"none.xyz", "3", "1"});
    EXPECT_EQ(run.status, 0) << leftover.name << "\n" << run.out;
    EXPECT_EQ(testutil::DirectoryContent(dir.path()), leftover.after)
        << leftover.name << "\n"
        << run.out;
    struct stat st;
    ASSERT_EQ(stat((dir / "m.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u)
        << leftover.name << " " << std::oct << st.st_mode;
    char dos[8] = {};
    getxattr((dir / "m.txt").c_str(), "user.DOSATTRIB", dos, sizeof dos - 1);
    EXPECT_STREQ(dos, "0x4") << leftover.name;
  }
}

// A stale backup whose time no DOS date can hold (before 1980) does not
// count as there, so it is not removed, and the swap then finds its name
// taken.
TEST_F(WindowsEndToEndTest, StaleBackupOutsideTheDosDateRange) {
  ScopedTempDir dir;
  WriteFile(dir / "m.txt", "\xB9\r\n");
  WriteFile(dir / "m.~xt", "old");
  const timeval in_1975[2] = {{157766400, 0}, {157766400, 0}};
  ASSERT_EQ(utimes((dir / "m.~xt").c_str(), in_1975), 0);
  const testutil::ToolRun run = RunTool(dir.path(), {"m.txt", "3", "1"});
  EXPECT_NE(run.out.find("\tBLAD: nie mozna utworzyc kopii zapasowej"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(ReadFile(dir / "m.txt"), "\xB9\r\n");
  EXPECT_EQ(ReadFile(dir / "m.~xt"), "old");
}

TEST_F(WindowsEndToEndTest, MasksWithBackslashesAndDrives) {
  ScopedTempDir dir;
  ASSERT_EQ(mkdir((dir / "my docs").c_str(), 0755), 0);
  WriteFile(dir / "my docs/q.txt", "x\n");
  const std::string backslash =
      RunTool(dir.path(), {"my docs\\*.txt", "3", "1"}).out;
  EXPECT_EQ(backslash.rfind(">We. : \"my docs\\q.txt\"\t", 0), 0u) << backslash;
  EXPECT_NE(backslash.find("<Wy. : \"my docs\\q.~xt\"\t"), std::string::npos);
  EXPECT_EQ(ReadFile(dir / "my docs/q.~xt"), "x\n");

  // Wine shows the Unix root as drive Z:.
  std::string drive = "Z:" + dir.path() + "/my docs/*.TXT";
  for (char& c : drive) c = c == '/' ? '\\' : c;
  const std::string out = RunTool("/", {drive, "3", "1"}).out;
  EXPECT_NE(out.find("\\my docs\\q.txt\"\t"), std::string::npos) << out;
  EXPECT_NE(out.find("Przekonwertowalem 1 plikow."), std::string::npos) << out;
}

TEST_F(WindowsEndToEndTest, ArgumentsAreSplitByTheProgram) {
  ScopedTempDir dir;
  // An empty mask is still an argument: the short form, matching nothing.
  EXPECT_EQ(
      RunTool(dir.path(), {"", "1"}).out,
      testutil::ConsoleText(
          "\nPrzekonwertowalem 0 plikow.\n\t\t\t\t\t\tprzekod " PRZEKOD_VERSION
          "\n"));
  // A quote inside an argument reaches the program as a quote.
  EXPECT_EQ(RunTool(dir.path(), {"a\"b", "1", "2"}).out.find("Program do"),
            std::string::npos);
  // Wildcards are not expanded before the program sees them.
  WriteFile(dir / "a.txt", "x");
  WriteFile(dir / "b.txt", "x");
  const std::string out = RunTool(dir.path(), {"*.txt", "1"}).out;
  EXPECT_NE(out.find("\"a.txt\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"b.txt\""), std::string::npos) << out;
}

// Names the ANSI code page cannot hold (wine's is 1252) beside the names
// it would best-fit them to: each file is converted once, by its own name.
TEST_F(WindowsEndToEndTest, NamesOutsideTheCodePageAreTheFilesFound) {
  ScopedTempDir dir;
  const std::string names[] = {"\xC5\x82za.txt", "lza.txt",
                               "\xC5\xBC"
                               "aba.txt",
                               "zaba.txt"};
  for (const std::string& name : names) WriteFile(dir / name, "\xB9\n");
  const testutil::ToolRun run = RunTool(dir.path(), {"*.txt", "3", "1"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("Przekonwertowalem 4 plikow."), std::string::npos)
      << run.out;
  for (const std::string& name : names) {
    EXPECT_EQ(ReadFile(dir / name), "\x86\r\n") << name;
    EXPECT_EQ(ReadFile(dir / przekod::MakeBackupName(name)), "\xB9\n") << name;
  }
  // The console shows them in the code page, '?' for what it lacks.
  EXPECT_NE(run.out.find(">We. : \"?za.txt\""), std::string::npos) << run.out;

  // A mask typed with those letters takes only them.
  ScopedTempDir typed;
  for (const std::string& name : names) WriteFile(typed / name, "\xB9\n");
  const testutil::ToolRun one =
      RunTool(typed.path(), {"\xC5\x82*.txt", "3", "1"});
  EXPECT_NE(one.out.find("Przekonwertowalem 1 plikow."), std::string::npos)
      << one.out;
  EXPECT_EQ(ReadFile(typed / names[0]), "\x86\r\n");
  EXPECT_EQ(ReadFile(typed / "lza.txt"), "\xB9\n");
}

// A name Windows itself could not make (a trailing dot or space), made
// from Linux: left alone or converted itself, never another file.
TEST_F(WindowsEndToEndTest, TrailingDotsAndSpacesNeverReachAnotherFile) {
  for (const char* odd : {"t.txt.", "t.txt "}) {
    ScopedTempDir dir;
    WriteFile(dir / "t.txt", "\xB9\n");
    WriteFile(dir / odd, "\xE6\n");
    RunTool(dir.path(), {"*", "3", "1"});
    EXPECT_EQ(ReadFile(dir / "t.txt"), "\x86\r\n") << odd;
    EXPECT_EQ(ReadFile(dir / "t.~xt"), "\xB9\n") << odd;
    const auto now = ReadFile(dir / odd);
    EXPECT_TRUE(now == "\xE6\n" || now == "\x8D\r\n") << odd;
  }
}

// Only long names are matched: "*.txt" never reaches d.txtx through its
// 8.3 short name.
TEST_F(WindowsEndToEndTest, ShortNamesDoNotWidenAMask) {
  ScopedTempDir dir;
  for (const char* name : {"a.txt", "d.txtx", "Ab.Txt2"}) {
    WriteFile(dir / name, "\xB9\n");
  }
  const testutil::ToolRun run = RunTool(dir.path(), {"*.txt", "3", "1"});
  EXPECT_NE(run.out.find("Przekonwertowalem 1 plikow."), std::string::npos)
      << run.out;
  EXPECT_EQ(ReadFile(dir / "d.txtx"), "\xB9\n");
  EXPECT_EQ(ReadFile(dir / "Ab.Txt2"), "\xB9\n");
}

// A read-only file stays read-only, and so does its backup; the next run,
// after an edit, replaces that backup and leaves both read-only again.
TEST_F(WindowsEndToEndTest, ReadOnlyFileStaysReadOnly) {
  ScopedTempDir dir;
  WriteFile(dir / "r.txt", "\xB9\n");
  ASSERT_EQ(chmod((dir / "r.txt").c_str(), 0444), 0);
  const char* expected[][2] = {{"\x86\r\n", "\xB9\n"},
                               {"\xB9\r\nx\r\n", "\x86\r\nx\r\n"}};
  for (int run_number = 0; run_number < 2; ++run_number) {
    if (run_number == 1) {
      // Else the file is a conversion of its backup, which then stays.
      ASSERT_EQ(chmod((dir / "r.txt").c_str(), 0644), 0);
      WriteFile(dir / "r.txt", "\x86\r\nx\r\n");
      ASSERT_EQ(chmod((dir / "r.txt").c_str(), 0444), 0);
    }
    const testutil::ToolRun run = RunTool(
        dir.path(),
        {"r.txt", run_number == 0 ? "3" : "1", run_number == 0 ? "1" : "3"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(ReadFile(dir / "r.txt"), expected[run_number][0]) << run_number;
    EXPECT_EQ(ReadFile(dir / "r.~xt"), expected[run_number][1]) << run_number;
    for (const char* name : {"r.txt", "r.~xt"}) {
      struct stat st;
      ASSERT_EQ(stat((dir / name).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0222, 0u) << name << " " << std::oct << st.st_mode;
    }
    EXPECT_EQ(testutil::ListDir(dir.path()),
              (std::vector<std::string>{"r.txt", "r.~xt"}));
  }
}

// A Windows path for a Unix one, through wine's drive Z:.
std::string OnDriveZ(const std::string& unix_path) {
  std::string path = "Z:" + unix_path;
  for (char& c : path) c = c == '/' ? '\\' : c;
  return path;
}

// The Unix directory behind a Windows path, as wine's winepath says.
std::string UnixPathOf(const std::string& windows_path) {
  const std::string command =
      "'" + testutil::RunnerPath() + "' winepath -u '" + windows_path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[512];
  while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe)) {
    out += buffer;
  }
  if (pipe != nullptr) pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '/')) {
    out.pop_back();
  }
  return out;
}

// Two runs at once over one folder by two spellings (C:\ and the same folder
// through drive Z:): the lock is the folder's, so the second run changes
// nothing and says so for every file, and no original is lost.
TEST_F(WindowsEndToEndTest, TwoSpellingsRunsAtOnceMeetOneLock) {
  const std::string drive_c = UnixPathOf("C:\\");
  ASSERT_FALSE(drive_c.empty());
  const std::string folder = "przekod-lock-" + std::to_string(getpid());
  const std::string dir = drive_c + "/" + folder;
  const std::string spellings[] = {"C:\\" + folder + "\\*.txt",
                                   OnDriveZ(dir) + "\\*.txt"};
  const std::string original = "Za\xBF\xF3\xB3\xE6\r\n";
  const std::string converted = "Za\xA7\xA2\x92\x8D\r\n";
  testutil::RunOptions polish;
  polish.environment = {testutil::kPolishLocale};
  for (int trial = 0; trial < 6; ++trial) {
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    std::vector<std::string> names;
    for (int i = 0; i < 100; ++i)
      names.push_back("f" + std::to_string(i) + ".txt");
    for (const std::string& name : names) WriteFile(dir + "/" + name, original);
    // The first run holds the lock from before its search: once it has
    // said its first line it is held still, mid-run, while the second one
    // runs from start to end, however loaded the machine.
    testutil::ToolProcess first("/", {spellings[trial % 2], "3", "1"}, polish);
    ASSERT_TRUE(first.WaitForLines(1));
    first.Signal(SIGSTOP);
    const testutil::ToolRun second =
        RunTool("/", {spellings[1 - trial % 2], "3", "1"}, polish);
    first.Signal(SIGCONT);
    const testutil::ToolRun done = first.Finish();
    EXPECT_EQ(done.status, 0) << done.out;
    EXPECT_EQ(second.status, 1) << second.out;
    int busy = 0;
    const std::string line =
        "\tBLAD: w katalogu dziala juz inny przebieg programu - plik "
        "pozostal bez zmian!\r\n";
    for (std::size_t at = 0;
         (at = second.out.find(line, at)) != std::string::npos; ++at) {
      ++busy;
    }
    // Every file it found (wine's ReplaceFileW leaves a name missing for a
    // moment, so the one being swapped may not be among them).
    int found = 0;
    for (std::size_t at = 0;
         (at = second.out.find(">We. : ", at)) != std::string::npos; ++at) {
      ++found;
    }
    EXPECT_EQ(busy, found) << second.out;
    EXPECT_GE(found, static_cast<int>(names.size()) - 1) << second.out;
    EXPECT_NE(second.out.find("Przekonwertowalem 0 plikow."),
              std::string::npos);
    for (const std::string& name : names) {
      const std::string backup = przekod::MakeBackupName(name);
      EXPECT_EQ(ReadFile(dir + "/" + name), converted) << name;
      EXPECT_EQ(ReadFile(dir + "/" + backup), original) << name;
    }
    for (const std::string& name : testutil::ListDir(dir)) {
      unlink((dir + "/" + name).c_str());
    }
    rmdir(dir.c_str());
  }
}

// Two runs at once over two different folders, side by side or one inside
// the other: each folder has a lock of its own, so both runs convert every
// file of theirs and neither says its folder is busy. The first holds its
// lock for certain while the second runs from start to end: its output
// goes to a pipe of one page that the test leaves unread past the first
// chunk, and it says more than two pages, so it cannot end before.
TEST_F(WindowsEndToEndTest, RunsAtOnceInTwoFoldersEachConvertTheirs) {
  const std::string original = "Za\xBF\xF3\xB3\xE6\r\n";
  const std::string converted = "Za\xA7\xA2\x92\x8D\r\n";
  const std::string busy = "w katalogu dziala juz inny przebieg programu";
  constexpr int kFiles = 100;
  const struct {
    const char* what;
    const char* first;  // the folders, under one made for the test
    const char* second;
  } cases[] = {
      {"side by side", "a", "b"},
      {"the one held holding the other", "a", "a/b"},
      {"the one held inside the other", "a/b", "a"},
  };
  for (const auto& c : cases) {
    ScopedTempDir top;
    // In this order a folder comes after the one it is in.
    for (const std::string& folder :
         std::set<std::string>{"a", c.first, c.second}) {
      ASSERT_EQ(mkdir((top / folder).c_str(), 0755), 0) << folder;
    }
    for (const char* folder : {c.first, c.second}) {
      for (int i = 0; i < kFiles; ++i) {
        WriteFile(top / folder + "/plik-" + std::to_string(i) + ".txt",
                  original);
      }
    }
    testutil::RunOptions polish;
    polish.environment = {testutil::kPolishLocale};
    testutil::RunOptions held = polish;
    held.pipe_size = 4096;
    testutil::ToolProcess first(top / c.first, {"*.txt", "3", "1"}, held);
    // Its first line comes after the lock is taken, before the search.
    ASSERT_TRUE(first.WaitForLines(1)) << c.what << first.output();
    const testutil::ToolRun second =
        RunTool(top / c.second, {"*.txt", "3", "1"}, polish);
    const testutil::ToolRun done = first.Finish();
    ASSERT_GT(done.out.size(), 2u * 4096) << c.what << ": held too short";
    for (const auto& [which, run] :
         {std::pair<const char*, const testutil::ToolRun*>{"first", &done},
          {"second", &second}}) {
      const std::string where =
          std::string(c.what) + ", the " + which + " run:\n" + run->out;
      EXPECT_EQ(run->status, 0) << where;
      EXPECT_EQ(run->out.find(busy), std::string::npos) << where;
      EXPECT_NE(run->out.find("Przekonwertowalem " + std::to_string(kFiles) +
                              " plikow."),
                std::string::npos)
          << where;
    }
    for (const char* folder : {c.first, c.second}) {
      for (int i = 0; i < kFiles; ++i) {
        const std::string name = top / folder + "/plik-" + std::to_string(i);
        EXPECT_EQ(ReadFile(name + ".txt"), converted) << c.what << name;
        EXPECT_EQ(ReadFile(name + ".~xt"), original) << c.what << name;
      }
    }
  }
}

// Device paths (\\.\) and long paths (\\?\) are taken as they are.
TEST_F(WindowsEndToEndTest, DevicePathsAreTakenAsTheyAre) {
  for (const char* prefix : {"\\\\.\\", "\\\\?\\"}) {
    ScopedTempDir dir;
    WriteFile(dir / "b.txt", "\xB9\n");
    const std::string mask = prefix + OnDriveZ(dir.path()) + "\\b.txt";
    testutil::RunOptions polish;
    polish.environment = {testutil::kPolishLocale};
    const testutil::ToolRun run = RunTool("/", {mask, "3", "1"}, polish);
    EXPECT_NE(run.out.find("Przekonwertowalem 1 plikow."), std::string::npos)
        << mask << "\n"
        << run.out;
    EXPECT_EQ(ReadFile(dir / "b.txt"), "\x86\r\n") << mask;
    EXPECT_EQ(ReadFile(dir / "b.~xt"), "\xB9\n") << mask;
  }
}

// Names that differ only in case share a backup name on Windows: Prog.c
// and prog.h both use prog.~, which the first keeps for itself.
TEST_F(WindowsEndToEndTest, BackupNamesClaimedWithoutCase) {
  ScopedTempDir dir;
  WriteFile(dir / "Prog.c", "\xB9\n");
  WriteFile(dir / "prog.h", "\xE6\n");
  testutil::RunOptions polish;
  polish.environment = {testutil::kPolishLocale};
  const testutil::ToolRun run = RunTool(dir.path(), {"*", "3", "1"}, polish);
  EXPECT_NE(run.out.find("\tBLAD: nazwa kopii zapasowej zajeta przez inny "
                         "plik - plik pozostal bez zmian!\r\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ReadFile(dir / "Prog.c"), "\x86\r\n");
  EXPECT_EQ(ReadFile(dir / "Prog.~"), "\xB9\n");
  EXPECT_EQ(ReadFile(dir / "prog.h"), "\xE6\n");
  EXPECT_EQ(testutil::ListDir(dir.path()),
            (std::vector<std::string>{"Prog.c", "Prog.~", "prog.h"}));
}

// Wine's folders are Unix ones, where names that differ only in case are
// two files, but a call on a name that is missing takes the other: a swap,
// where the name is missing for a moment, would put the conversion at the
// other file's name. Each such file is refused before it is read, as is a
// file whose backup name another entry has but for case; the rest of the
// folder is converted.
TEST_F(WindowsEndToEndTest, NamesThatDifferOnlyInCaseAreRefused) {
  const std::string upper = "\xC4\x84\xC4\x86\xC4\x98\xC5\x81\xC5\x83\xC3\x93"
                            "\xC5\x9A\xC5\xB9\xC5\xBB.txt";  // ĄĆĘŁŃÓŚŹŻ.txt
  const std::string lower = "\xC4\x85\xC4\x87\xC4\x99\xC5\x82\xC5\x84\xC3\xB3"
                            "\xC5\x9B\xC5\xBA\xC5\xBC.txt";  // ąćęłńóśźż.txt
  ScopedTempDir dir;
  const std::map<std::string, std::string> refused = {
      {upper, "\xB9 upper\r\n"},
      {lower, "\xB9 lower\r\n"},
      {"kopia.txt", "\xB9\r\n"},
      {"kopia.~xt", "earlier"},
      {"KOPIA.~XT", "another file"},
  };
  for (const auto& [name, bytes] : refused) WriteFile(dir / name, bytes);
  WriteFile(dir / "inny.txt", "\xB9\r\n");
  testutil::RunOptions polish;
  polish.environment = {testutil::kPolishLocale};
  const testutil::ToolRun run = RunTool(dir.path(), {"*.txt", "3", "1"}, polish);
  const auto count = [&](const std::string& line) {
    int n = 0;
    for (std::size_t at = run.out.find(line); at != std::string::npos;
         at = run.out.find(line, at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(count("\tBLAD: nazwa rozni sie od nazwy innego pliku tylko "
                  "wielkoscia liter - plik pozostal bez zmian!\r\n"),
            2)
      << run.out;
  EXPECT_EQ(count("\tBLAD: nazwa kopii zapasowej rozni sie od nazwy innego "
                  "pliku tylko wielkoscia liter - plik pozostal bez zmian!\r\n"),
            1)
      << run.out;
  EXPECT_EQ(count("zmienil sie"), 0) << run.out;
  EXPECT_NE(run.out.find("Przekonwertowalem 1 plikow."), std::string::npos)
      << run.out;
  EXPECT_EQ(run.status, 1);
  std::map<std::string, std::string> expected = refused;
  expected["inny.txt"] = "\x86\r\n";
  expected["inny.~xt"] = "\xB9\r\n";
  EXPECT_EQ(testutil::DirectoryContent(dir.path()), expected);
  // Nor does the next run, healing first, find anything to put back.
  const testutil::ToolRun next =
      RunTool(dir.path(), {"none.xyz", "3", "1"}, polish);
  EXPECT_EQ(next.out.find("UWAGA"), std::string::npos) << next.out;
  EXPECT_EQ(testutil::DirectoryContent(dir.path()), expected);
}

// On a Polish console names read as they are (not "│za.txt" for łza.txt:
// the 1250 byte of ł is a line piece in 852); a report redirected to a file
// is in the ANSI code page.
TEST_F(WindowsEndToEndTest, PolishConsoleShowsNamesAsTheyAre) {
  const locale_t made = newlocale(LC_ALL_MASK, "pl_PL.UTF-8", nullptr);
  if (made == nullptr) {
    GTEST_SKIP() << "no pl_PL.UTF-8 locale: localedef -i pl_PL -f UTF-8 "
                    "pl_PL.UTF-8 (as .ci/run does)";
  }
  freelocale(made);
  ScopedTempDir dir;
  const std::string lza = "\xC5\x82za.txt";  // łza.txt
  const std::string zaba =
      "\xC5\xBB"
      "aba.txt";  // Żaba.txt
  WriteFile(dir / lza, "\xB9\n");
  WriteFile(dir / zaba, "\xB9\n");
  // A pseudo-terminal of script's own is the console.
  const std::string command =
      "cd '" + dir.path() + "' && " + testutil::kPolishLocale +
      " script -qec \"'" + testutil::RunnerPath() + "' '" +
      testutil::ToolPath() + "' '*.txt' 3 1\" /dev/null </dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string shown;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) shown += buffer;
  EXPECT_EQ(pclose(pipe), 0) << shown;
  EXPECT_NE(shown.find(">We. : \"" + lza + "\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("<Wy. : \"\xC5\xBB"
                       "aba.~xt\""),
            std::string::npos)
      << shown;
  EXPECT_EQ(ReadFile(dir / lza), "\x86\r\n");

  testutil::RunOptions polish;
  polish.environment = {testutil::kPolishLocale};
  const testutil::ToolRun saved =
      RunTool(dir.path(), {"*.txt", "1", "3"}, polish);
  EXPECT_NE(saved.out.find(">We. : \"\xB3za.txt\""), std::string::npos)
      << saved.out;
  EXPECT_NE(saved.out.find(">We. : \"\xAF"
                           "aba.txt\""),
            std::string::npos)
      << saved.out;
}

// With the report in a file, an UWAGA line also reaches the console on
// standard error, names as they are (UTF-16, as the report on a console);
// the report is as ever, in the ANSI code page. With the report on the
// console too, nothing is repeated.
TEST_F(WindowsEndToEndTest, ErrorsReachTheConsoleWhenTheReportGoesToAFile) {
  const locale_t made = newlocale(LC_ALL_MASK, "pl_PL.UTF-8", nullptr);
  if (made == nullptr) {
    GTEST_SKIP() << "no pl_PL.UTF-8 locale: localedef -i pl_PL -f UTF-8 "
                    "pl_PL.UTF-8 (as .ci/run does)";
  }
  freelocale(made);
  const std::string lza = "\xC5\x82za.txt";  // łza.txt
  // What a pseudo-terminal of script's own shows, without the console's
  // cursor controls and CRs.
  const auto shown = [](const std::string& dir, const std::string& redirect) {
    const std::string command =
        "cd '" + dir + "' && " + testutil::kPolishLocale +
        " script -qec \"'" + testutil::RunnerPath() + "' '" +
        testutil::ToolPath() + "' '*.txt' 3 3" + redirect +
        "\" /dev/null </dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    if (pipe == nullptr) return out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
    for (const std::string control : {"\x1B[?25l", "\x1B[?25h", "\r"}) {
      for (std::string::size_type at;
           (at = out.find(control)) != std::string::npos;) {
        out.erase(at, control.size());
      }
    }
    return out;
  };
  const std::string copied =
      "przekod: \"" + lza +
      "\": UWAGA!: Standard wejsciowy i wyjsciowy sa takie same!\n";
  ScopedTempDir dir;
  ScopedTempDir saved;
  WriteFile(dir / lza, "\xB9\n");
  EXPECT_EQ(shown(dir.path(), " > '" + (saved / "raport.txt") + "'"), copied);
  const std::string report = ReadFile(saved / "raport.txt").value_or("");
  EXPECT_EQ(report.rfind(">We. : \"\xB3za.txt\"", 0), 0u) << report;
  EXPECT_NE(report.find("\t\tUWAGA!: Standard wejsciowy i wyjsciowy sa takie "
                        "same!\r\n\tzamienilem 0 znakow!\r\n"),
            std::string::npos)
      << report;
  ScopedTempDir on_console;
  WriteFile(on_console / lza, "\xB9\n");
  const std::string both = shown(on_console.path(), "");
  EXPECT_EQ(both.find("przekod: \""), std::string::npos) << both;
  EXPECT_NE(both.find(">We. : \"" + lza + "\""), std::string::npos) << both;
}

// Ctrl+C mid-file (wine hands SIGINT to the console's control handler):
// the temporary goes, the file stays as it was, the status is not 0.
TEST_F(WindowsEndToEndTest, CtrlCLeavesTheFileAsItWas) {
  ScopedTempDir dir;
  std::string text;
  const std::string line = "Za\xBF\xF3\xB3\xE6 g\xEA\x9Cl\xB9 ja\x9F\xF1\n";
  while (text.size() < (160u << 20)) text += line;
  WriteFile(dir / "big.txt", text);
  testutil::ToolProcess run(dir.path(), {"big.txt", "3", "1"});
  ASSERT_TRUE(run.WaitForLines(2));
  bool temporary = false;
  for (int i = 0; i < 5000 && !temporary; ++i) {
    for (const std::string& name : testutil::ListDir(dir.path())) {
      temporary = temporary || testutil::IsProgramsHidden(name);
    }
    if (!temporary) usleep(200);
  }
  ASSERT_TRUE(temporary);
  run.Signal(SIGINT);
  const testutil::ToolRun done = run.Finish();
  EXPECT_NE(done.status, 0) << done.out;
  EXPECT_EQ(testutil::ListDir(dir.path()), std::vector<std::string>{"big.txt"});
  EXPECT_TRUE(ReadFile(dir / "big.txt") == text);
}

}  // namespace
