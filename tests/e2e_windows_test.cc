// Cases only the Windows build has: its argument splitting, file attributes,
// backslashes and drives in masks. Skipped when testing the Linux program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <string>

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

TEST_F(WindowsEndToEndTest, ReadOnlyStaleBackupLeavesTheFileAlone) {
  ScopedTempDir dir;
  WriteFile(dir / "m.txt", "\xB9\r\n");
  WriteFile(dir / "m.~xt", "old");
  ASSERT_EQ(chmod((dir / "m.~xt").c_str(), 0444), 0);
  const testutil::ToolRun run = RunTool(dir.path(), {"m.txt", "3", "1"});
  EXPECT_NE(run.out.find("\tBLAD: nie mozna utworzyc kopii zapasowej - plik "
                         "pozostal bez zmian!\r\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ReadFile(dir / "m.txt"), "\xB9\r\n");
  EXPECT_EQ(ReadFile(dir / "m.~xt"), "old");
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

}  // namespace
