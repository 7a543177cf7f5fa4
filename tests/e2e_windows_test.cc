// Cases only the Windows build has: its argument splitting, file attributes,
// backslashes and drives in masks. Skipped when testing the Linux program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <string>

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
// read-only, while the file was not converted; removed once it was.
TEST_F(WindowsEndToEndTest, ReadOnlyBackupSetAsideIsHealed) {
  const char* aside = ".m.txt.przekod-kopia-00ab01";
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
       {{"m.txt", "\x86\r\n"}, {"m.~xt", "\xB9\r\n"}}},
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

// A read-only file stays read-only, and so does its backup; the next run
// replaces that backup and leaves both read-only again.
TEST_F(WindowsEndToEndTest, ReadOnlyFileStaysReadOnly) {
  ScopedTempDir dir;
  WriteFile(dir / "r.txt", "\xB9\n");
  ASSERT_EQ(chmod((dir / "r.txt").c_str(), 0444), 0);
  const char* expected[][2] = {{"\x86\r\n", "\xB9\n"},
                               {"\xB9\r\n", "\x86\r\n"}};
  for (int run_number = 0; run_number < 2; ++run_number) {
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
      temporary = temporary || name.find(".przekod-") != std::string::npos;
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
