// End-to-end cases that need POSIX means: file size limits, links, FIFOs,
// permission bits, a terminal for the key wait, and a kill mid-write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "converter/backup_name.h"
#include "platform/hidden_name.h"
#include "tests/run_tool.h"
#include "tests/sample_text.h"
#include "tests/test_util.h"

namespace {

using testutil::ReadFile;
using testutil::RunTool;
using testutil::ScopedTempDir;
using testutil::WriteFile;
using Files = std::map<std::string, std::string>;

std::string BigText(std::size_t size) {
  const std::string piece = testutil::SampleTextIn(3);
  std::string text;
  text.reserve(size + piece.size());
  while (text.size() < size) text += piece;
  return text;
}

TEST(PosixEndToEndTest, FileSizeLimitDuringTheWriteRestoresTheFile) {
  ScopedTempDir dir;
  const std::string text = BigText(600 * 1024);
  WriteFile(dir / "big.txt", text);
  testutil::RunOptions options;
  options.file_size_limit = 300 * 1024;
  const testutil::ToolRun run =
      RunTool(dir.path(), {"big.txt", "3", "1"}, options);
  EXPECT_NE(run.out.find("\tBLAD: nie mozna zapisac pliku - plik pozostal bez "
                         "zmian!\n\t\tprzyczyna: plik jest za duzy\n"
                         "\nPrzekonwertowalem 0 plikow.\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ReadFile(dir / "big.txt"), text);
  EXPECT_EQ(testutil::ListDir(dir.path()), std::vector<std::string>{"big.txt"});
}

// A real full disk: a small tmpfs of the test's own, where the process may
// mount one (root); skipped elsewhere.
TEST(PosixEndToEndTest, FullFileSystemDuringTheWriteRestoresTheFile) {
  ScopedTempDir dir;
  const std::string disk = dir / "disk";
  ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
  const bool mounted =
      mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=512k") == 0;
  PRZEKOD_NEEDS(mounted, "cannot mount a tmpfs here (needs root)");
  const std::string text = BigText(320 * 1024);
  WriteFile(disk + "/full.txt", text);
  const testutil::ToolRun run = RunTool(disk, {"full.txt", "3", "1"});
  EXPECT_NE(run.out.find("\tBLAD: nie mozna zapisac pliku - plik pozostal bez "
                         "zmian!\n\t\tprzyczyna: brak miejsca na dysku\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(ReadFile(disk + "/full.txt") == text);
  EXPECT_EQ(testutil::ListDir(disk), std::vector<std::string>{"full.txt"});
  umount(disk.c_str());
}

// The same files on a file system mounted read-only: the cause is said.
TEST(PosixEndToEndTest, ReadOnlyFileSystemSaysSo) {
  ScopedTempDir dir;
  const std::string disk = dir / "disk";
  ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
  const bool mounted =
      mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") == 0;
  PRZEKOD_NEEDS(mounted, "cannot mount a tmpfs here (needs root)");
  WriteFile(disk + "/ro.txt", "\xB9\r\n");
  ASSERT_EQ(
      mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr),
      0);
  const testutil::ToolRun run = RunTool(disk, {"ro.txt", "3", "1"});
  EXPECT_NE(run.out.find("\tBLAD: nie mozna zapisac pliku - plik pozostal bez "
                         "zmian!\n\t\tprzyczyna: system plikow tylko do "
                         "odczytu\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ReadFile(disk + "/ro.txt"), "\xB9\r\n");
  umount(disk.c_str());
}

// Refused for want of permission, as another user meets it: each refusal
// says so, and the files stay as they were.
TEST(PosixEndToEndTest, PermissionRefusalsSayWhy) {
  PRZEKOD_NEEDS(geteuid() == 0, "needs root to be another user");
  ScopedTempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);  // nobody may not write here
  WriteFile(dir / "open.txt", "\xB9\r\n");
  ASSERT_EQ(chmod((dir / "open.txt").c_str(), 0644), 0);
  WriteFile(dir / "secret.txt", "\xB9\r\n");
  ASSERT_EQ(chmod((dir / "secret.txt").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir / "shut").c_str(), 0700), 0);
  WriteFile(dir / "shut/a.txt", "\xB9\r\n");
  const std::string no_read =
      "\tBLAD: nie mozna odczytac pliku - plik pozostal bez zmian!\n"
      "\t\tprzyczyna: brak uprawnien\n";
  struct Refusal {
    const char* what;
    std::vector<std::string> args;
    std::string said;
    int status;
  };
  const Refusal refusals[] = {
      {"the folder cannot be written to",
       {"open.txt", "3", "1"},
       "\tBLAD: nie mozna zapisac pliku - plik pozostal bez zmian!\n"
       "\t\tprzyczyna: brak uprawnien\n",
       1},
      {"the file cannot be read", {"secret.txt", "3", "1"}, no_read, 1},
      {"the file cannot be read, short form",
       {"secret.txt", "1"},
       ">We. : \"secret.txt\"\t> Standard we.: NIEROZPOZNANY\n"
       "<Wy. : BRAK\t< Standard wy.: BRAK\n" +
           no_read,
       1},
      {"the folder cannot be searched",
       {"shut/*.txt", "3", "1"},
       "\tBLAD: nie mozna przeszukac katalogu \"shut/\"!\n"
       "\t\tprzyczyna: brak uprawnien\n",
       2},
  };
  testutil::RunOptions options;
  options.as_nobody = true;
  for (const Refusal& r : refusals) {
    const testutil::ToolRun run = RunTool(dir.path(), r.args, options);
    EXPECT_NE(run.out.find(r.said), std::string::npos) << r.what << run.out;
    EXPECT_EQ(run.out.find("Nacisnij"), std::string::npos) << r.what;
    EXPECT_EQ(run.status, r.status) << r.what;
  }
  EXPECT_EQ(testutil::ListDir(dir.path()),
            (std::vector<std::string>{"open.txt", "secret.txt", "shut"}));
  EXPECT_EQ(ReadFile(dir / "open.txt"), "\xB9\r\n");
  EXPECT_EQ(ReadFile(dir / "secret.txt"), "\xB9\r\n");
  EXPECT_EQ(testutil::ListDir(dir / "shut"), std::vector<std::string>{"a.txt"});
}

// Runs the program under strace, which injects: a failure or a signal at a
// chosen system call ("syncfs:error=EIO", "linkat:when=2:signal=KILL").
testutil::RunOptions UnderStrace(const std::string& inject) {
  testutil::RunOptions options;
  options.under = {"strace",          "-f", "-qq", "-o", "/dev/null", "-e",
                   "inject=" + inject};
  return options;
}

bool HaveStrace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

// Output and status of a shell command run in dir.
testutil::ToolRun Shell(const std::string& dir, const std::string& command) {
  testutil::ToolRun run;
  FILE* p = popen(("cd '" + dir + "' && " + command).c_str(), "r");
  if (p == nullptr) return run;
  char buffer[4096];
  std::size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, p)) > 0)
    run.out.append(buffer, got);
  const int status = pclose(p);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A folder that opens but cannot be read through: a read error while it is
// listed (injected by strace), or no file handle left for the listing.
TEST(PosixEndToEndTest, FolderReadFailuresAreNoEmptyFolder) {
  ScopedTempDir dir;
  WriteFile(dir / "a.txt", "\xB9\r\n");
  const std::string tool = "'" + testutil::ToolPath() + "' '*.txt' 3 1";
  const std::string eio =
      "\tBLAD: nie mozna przeszukac katalogu \".\"!\n"
      "\t\tprzyczyna: blad urzadzenia\n";
  // Four handles: the standard three and the folder's own; the listing
  // needs a fifth. Whatever else the test was given is closed first.
  const testutil::ToolRun no_handles = Shell(
      dir.path(),
      "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- && ulimit -n 4 && " + tool);
  EXPECT_EQ(
      no_handles.out.rfind("\tBLAD: nie mozna przeszukac katalogu \".\"!\n"
                           "\t\tprzyczyna: za duzo otwartych plikow\n",
                           0),
      0u)
      << no_handles.out;
  EXPECT_EQ(no_handles.status, 2);
  const bool strace = HaveStrace();
  if (strace) {
    const testutil::ToolRun failed =
        Shell(dir.path(),
              "strace -o /dev/null -e trace=getdents64 "
              "-e inject=getdents64:error=EIO " +
                  tool);
    EXPECT_EQ(failed.out.rfind(eio, 0), 0u) << failed.out;
    EXPECT_EQ(failed.status, 2);
  }
  EXPECT_EQ(ReadFile(dir / "a.txt"), "\xB9\r\n");
  EXPECT_EQ(testutil::ListDir(dir.path()), std::vector<std::string>{"a.txt"});
  PRZEKOD_NEEDS(strace, "the read error part needs strace");
}

// A folder that is a link to itself is a loop, said in words.
TEST(PosixEndToEndTest, LinkLoopsAreSaidInWords) {
  ScopedTempDir dir;
  ASSERT_EQ(symlink("loop", (dir / "loop").c_str()), 0);
  const testutil::ToolRun run = RunTool(dir.path(), {"loop/*.txt", "3", "1"});
  EXPECT_EQ(run.out.rfind("\tBLAD: nie mozna przeszukac katalogu \"loop/\"!\n"
                          "\t\tprzyczyna: petla dowiazan symbolicznych\n",
                          0),
            0u)
      << run.out;
  EXPECT_EQ(run.status, 2);
}

// The undo of a whole run in each manual page, as `man` shows it: the
// lines from its "awk '" to its "done", without their indent.
std::vector<std::pair<std::string, std::string>> ManualUndoSnippets() {
  std::vector<std::pair<std::string, std::string>> snippets;
  for (const char* page : {"manual.txt", "manual.pl.txt"}) {
    const std::string text =
        ReadFile(std::string(PRZEKOD_READMES_DIR) + "/" + page).value_or("");
    const std::string::size_type awk = text.find("awk '\n");
    const std::string::size_type end =
        text.find("\n", text.find("done\n", awk));
    if (awk == std::string::npos || end == std::string::npos) {
      ADD_FAILURE() << page << " has no undo snippet";
      continue;
    }
    const std::string::size_type line = text.rfind('\n', awk) + 1;
    const std::string::size_type indent = awk - line;
    std::string snippet;
    for (std::string::size_type at = line; at < end;) {
      const std::string::size_type eol = text.find('\n', at);
      const std::string row = text.substr(at, eol - at);
      snippet += (row.size() > indent ? row.substr(indent) : "") + "\n";
      at = eol + 1;
    }
    snippets.emplace_back(page, snippet);
  }
  return snippets;
}

// The manual's undo, exactly as `man` shows it, over a saved report: only
// the files the run rewrote get their old content back.
TEST(PosixEndToEndTest, TheManualsUndoRestoresOnlyWhatTheRunRewrote) {
  PRZEKOD_NEEDS(std::string(PRZEKOD_READMES_DIR) != "",
                "mandoc is not installed, so the pages are not rendered");
  const std::string cp852 = testutil::SampleTextIn(2);
  const std::string iso = testutil::SampleTextIn(4);
  const std::string right = testutil::Encode("Zażółć gęślą jaźń\r\n", 3);
  const std::string edited = "edited since: Zażółć\r\n";
  for (const auto& [page, snippet] : ManualUndoSnippets()) {
    ScopedTempDir dir;
    ASSERT_EQ(mkdir((dir / "old").c_str(), 0755), 0);
    WriteFile(dir / "old/conv.txt", cp852);
    WriteFile(dir / "old/conv.~xt", "earlier backup of conv");
    WriteFile(dir / "old/UP PER.TXT", iso);
    WriteFile(dir / "old/same.txt", right);
    WriteFile(dir / "old/same.~xt", "earlier backup of same");
    WriteFile(dir / "old/utf8.txt", edited);
    WriteFile(dir / "old/utf8.~xt", "earlier backup of utf8");
    WriteFile(dir / "old/refused.txt", cp852);
    ASSERT_EQ(mkdir((dir / "old/refused.~xt").c_str(), 0755), 0);
    WriteFile(dir / "undo.sh", snippet);

    // The short form, so that a file is not recognised.
    const testutil::ToolRun run =
        Shell(dir.path(),
              "'" + testutil::ToolPath() +
                  "' 'old/*.txt' 3 | tee raport.txt >/dev/null && sh undo.sh");
    EXPECT_EQ(run.status, 0) << page << run.out;
    const std::string report = ReadFile(dir / "raport.txt").value_or("");
    for (const char* said :
         {"\"old/UP PER.~XT\"", "\tzamienilem ",
          "\tplik pozostal bez zmian - nie ma", "NIEROZPOZNANY",
          "\tBLAD: nie mozna utworzyc kopii zapasowej"}) {
      EXPECT_NE(report.find(said), std::string::npos) << said << report;
    }
    EXPECT_EQ(testutil::DirectoryContent(dir / "old"),
              (Files{{"UP PER.TXT", iso},
                     {"conv.txt", cp852},
                     {"refused.txt", cp852},
                     {"refused.~xt", ""},  // the directory
                     {"same.txt", right},
                     {"same.~xt", "earlier backup of same"},
                     {"utf8.txt", edited},
                     {"utf8.~xt", "earlier backup of utf8"}}))
        << page << "\n"
        << report;
    struct stat st;
    EXPECT_EQ(lstat((dir / "old/refused.~xt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
  }

  // A run whose flush failed: its last line is the flush's, after the last
  // file's, which is put back as well.
  PRZEKOD_NEEDS(HaveStrace(), "the failed flush part needs strace");
  for (const auto& [page, snippet] : ManualUndoSnippets()) {
    ScopedTempDir failing;
    ASSERT_EQ(mkdir((failing / "old").c_str(), 0755), 0);
    WriteFile(failing / "old/a.txt", cp852);
    WriteFile(failing / "old/b.txt", cp852);
    WriteFile(failing / "undo.sh", snippet);
    const testutil::ToolRun flushed =
        Shell(failing.path(),
              "strace -f -qq -o /dev/null -e inject=syncfs:error=EIO '" +
                  testutil::ToolPath() +
                  "' 'old/*.txt' 2 1 | tee raport.txt >/dev/null; sh undo.sh");
    EXPECT_EQ(flushed.status, 0) << page << flushed.out;
    const std::string failed_report =
        ReadFile(failing / "raport.txt").value_or("");
    EXPECT_NE(failed_report.find("\tBLAD: nie mozna zapisac danych na dysk!"),
              std::string::npos)
        << failed_report;
    EXPECT_EQ(testutil::DirectoryContent(failing / "old"),
              (Files{{"a.txt", cp852}, {"b.txt", cp852}}))
        << page << "\n"
        << failed_report;
  }
}

// Reports of the forms a run can end in, written out: whatever comes
// between a file's lines and the next file's (the run's own closing lines,
// a cause, a second run's report) leaves the file put back if it was
// rewritten, and alone if not.
TEST(PosixEndToEndTest, TheManualsUndoTakesEveryRewrittenFileOfAReport) {
  PRZEKOD_NEEDS(std::string(PRZEKOD_READMES_DIR) != "",
                "mandoc is not installed, so the pages are not rendered");
  const std::string a =
      ">We. : \"a.txt\"\t> Standard we.: CodePage 852 (Latin-2)\n"
      "<Wy. : \"a.~xt\"\t< Standard wy.: Mazovia\n";
  const std::string b =
      ">We. : \"sub/b c.txt\"\t> Standard we.: CodePage 852 (Latin-2)\n"
      "<Wy. : \"sub/b c.~xt\"\t< Standard wy.: Mazovia\n";
  const std::string end =
      "\nPrzekonwertowalem 1 plikow.\n"
      "\t\t\t\t\t\tprzekod " PRZEKOD_VERSION "\n";
  const std::string rewritten = "\tzamienilem 3 znakow!\n";
  const std::string refused =
      "\tBLAD: nie mozna zapisac pliku - plik pozostal bez zmian!\n"
      "\t\tprzyczyna: brak miejsca na dysku\n";
  struct Report {
    const char* what;
    std::string text;
    bool a_back;
    bool b_back;
  };
  const Report reports[] = {
      {"the last file's, then the flush's failure and its cause",
       a + rewritten +
           "\tBLAD: nie mozna zapisac danych na dysk!\n"
           "\t\tprzyczyna: blad urzadzenia\n" +
           end,
       true, false},
      {"the last file's, then the directory of temporaries kept",
       a + rewritten +
           "\tUWAGA: nie mozna usunac katalogu plikow tymczasowych "
           "\".przekod~robocze~40417728mil\"!\n" +
           end,
       true, false},
      {"a warning and its cause before the count",
       a +
           "\tUWAGA: nie mozna zachowac wlasciciela, uprawnien ani atrybutow "
           "- dostep do pliku ograniczono!\n\t\tprzyczyna: brak uprawnien\n" +
           rewritten + end,
       true, false},
      {"a healing line before the first file, a refused file after it",
       "\tUWAGA: przywrocono plik \"c.txt\" z kopii zapasowej po przerwanym "
       "przebiegu!\n" +
           a + rewritten + b + refused + end,
       true, false},
      {"two runs, one after another, as a tree gives them",
       a + rewritten + end + b + rewritten + end, true, true},
      {"the same, with CR LF line ends",
       [&] {
         std::string crlf;
         for (const char c : a + rewritten + end + b + rewritten + end) {
           if (c == '\n') crlf += '\r';
           crlf += c;
         }
         return crlf;
       }(),
       true, true},
  };
  for (const auto& [page, snippet] : ManualUndoSnippets()) {
    for (const Report& report : reports) {
      ScopedTempDir dir;
      ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
      const Files before = {{"a.txt", "new a"},
                            {"a.~xt", "old a"},
                            {"sub/b c.txt", "new b"},
                            {"sub/b c.~xt", "old b"}};
      for (const auto& [name, bytes] : before) WriteFile(dir / name, bytes);
      WriteFile(dir / "raport.txt", report.text);
      WriteFile(dir / "undo.sh", snippet);
      const testutil::ToolRun run = Shell(dir.path(), "sh undo.sh");
      EXPECT_EQ(run.status, 0) << page << ": " << report.what << run.out;
      Files after;
      if (report.a_back) {
        after["a.txt"] = "old a";
      } else {
        after["a.txt"] = "new a";
        after["a.~xt"] = "old a";
      }
      if (report.b_back) {
        after["sub/b c.txt"] = "old b";
      } else {
        after["sub/b c.txt"] = "new b";
        after["sub/b c.~xt"] = "old b";
      }
      Files now;
      for (const auto& [name, bytes] : testutil::DirectoryContent(dir.path()))
        if (name != "raport.txt" && name != "undo.sh" && name != "sub")
          now[name] = bytes;
      for (const auto& [name, bytes] : testutil::DirectoryContent(dir / "sub"))
        now["sub/" + name] = bytes;
      EXPECT_EQ(now, after) << page << ": " << report.what;
    }
  }
}

// The code blocks of a section of README.md, each without its indent.
std::vector<std::string> ReadmeBlocks(const std::string& section) {
  const std::string readme =
      ReadFile(std::string(PRZEKOD_SOURCE_DIR) + "/README.md").value_or("");
  std::vector<std::string> blocks;
  const std::string::size_type from = readme.find("\n## " + section + "\n");
  if (from == std::string::npos) return blocks;
  const std::string::size_type to = readme.find("\n## ", from + 1);
  bool in_block = false;
  for (std::string::size_type at = readme.find('\n', from + 1) + 1;
       at < std::min(to, readme.size());) {
    const std::string::size_type eol = readme.find('\n', at);
    const std::string line = readme.substr(at, eol - at);
    at = eol + 1;
    const bool code = line.rfind("    ", 0) == 0;
    if (code && !in_block) blocks.emplace_back();
    if (code) blocks.back() += line.substr(4) + "\n";
    in_block = code || (in_block && line.empty());
  }
  return blocks;
}

std::string SqueezedSpace(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const bool space = c == ' ' || c == '\t' || c == '\n';
    if (!space) {
      out += c;
    } else if (!out.empty() && out.back() != ' ') {
      out += ' ';
    }
  }
  return out;
}

// The README's recipes, run as printed there with the program on the PATH,
// do what they say: files in UTF-8, a whole tree that the manual's undo
// then puts back, files with their originals' dates, a preview that leaves
// the originals alone. The manual's examples hold the same recipes.
TEST(PosixEndToEndTest, TheReadmesRecipesDoWhatTheySay) {
  PRZEKOD_NEEDS(std::string(PRZEKOD_READMES_DIR) != "",
                "mandoc is not installed, so the pages are not rendered");
  const std::vector<std::string> recipes = ReadmeBlocks("Recipes");
  ASSERT_EQ(recipes.size(), 4u);
  const std::string& utf8 = recipes[0];
  const std::string& tree = recipes[1];
  const std::string& dates = recipes[2];
  std::string preview = recipes[3];
  ASSERT_NE(utf8.find("iconv"), std::string::npos) << utf8;
  ASSERT_NE(tree.find("find "), std::string::npos) << tree;
  ASSERT_NE(dates.find("touch -r"), std::string::npos) << dates;
  for (const char* page : {"manual.txt", "manual.pl.txt"}) {
    const std::string manual = SqueezedSpace(
        ReadFile(std::string(PRZEKOD_READMES_DIR) + "/" + page).value_or(""));
    for (const std::string& recipe : recipes) {
      EXPECT_NE(manual.find(SqueezedSpace(recipe)), std::string::npos)
          << page << " has not this recipe of the README's:\n"
          << recipe;
    }
  }
  const std::string tool = testutil::ToolPath();
  const std::string path =
      "PATH='" + tool.substr(0, tool.rfind('/')) + "':\"$PATH\" ";
  const std::string text = testutil::SampleTextUtf8();
  const std::string cp1250 = testutil::SampleTextIn(3);
  const std::string cp852 = testutil::SampleTextIn(2);
  // Files of kilobytes are compared with EXPECT_TRUE, so that a failure
  // names the file without printing it.

  // UTF-8, then the dates: the legacy file becomes the text in UTF-8 with
  // its original's time; UTF-8 and ASCII files are left as they were.
  ScopedTempDir dir;
  WriteFile(dir / "list.txt", cp1250);
  WriteFile(dir / "utf8.txt", text);
  WriteFile(dir / "ascii.txt", "plain\n");
  const timeval in_1999[2] = {{925560000, 0}, {925560000, 0}};
  ASSERT_EQ(utimes((dir / "list.txt").c_str(), in_1999), 0);
  WriteFile(dir / "utf8.sh", utf8);
  WriteFile(dir / "dates.sh", dates);
  const testutil::ToolRun converted =
      Shell(dir.path(), path + "sh -e utf8.sh && sh -e dates.sh");
  EXPECT_EQ(converted.status, 0) << converted.out;
  EXPECT_TRUE(ReadFile(dir / "list.txt") == text);
  EXPECT_TRUE(ReadFile(dir / "list.~xt") == cp1250);
  EXPECT_TRUE(ReadFile(dir / "utf8.txt") == text);
  EXPECT_EQ(ReadFile(dir / "ascii.txt"), "plain\n");
  struct stat st;
  ASSERT_EQ(stat((dir / "list.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 925560000);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_FALSE(testutil::Exists(dir / "list.txt.new"));

  // The tree: every directory converted, names with spaces too, and the
  // manual's undo of the one report puts every file back.
  ScopedTempDir top;
  const char* const files[] = {"archiwum/a.txt", "archiwum/b c/d.txt",
                               "archiwum/b c/e/f.txt"};
  ASSERT_EQ(mkdir((top / "archiwum").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((top / "archiwum/b c").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((top / "archiwum/b c/e").c_str(), 0755), 0);
  for (const char* name : files) WriteFile(top / name, cp852);
  WriteFile(top / "tree.sh", tree);
  const testutil::ToolRun walked =
      Shell(top.path(), path + "sh -e tree.sh >/dev/null");
  EXPECT_EQ(walked.status, 0) << walked.out;
  const std::string iso = testutil::SampleTextIn(4);
  for (const char* name : files) {
    EXPECT_TRUE(ReadFile(top / name) == iso) << name;
    EXPECT_TRUE(ReadFile(top / przekod::MakeBackupName(name)) == cp852) << name;
  }
  const std::vector<std::pair<std::string, std::string>> undo =
      ManualUndoSnippets();
  ASSERT_FALSE(undo.empty());
  WriteFile(top / "undo.sh", undo.front().second);
  const testutil::ToolRun undone = Shell(top.path(), "sh undo.sh");
  EXPECT_EQ(undone.status, 0) << undone.out;
  for (const char* name : files) {
    EXPECT_TRUE(ReadFile(top / name) == cp852) << name;
    EXPECT_FALSE(testutil::Exists(top / przekod::MakeBackupName(name))) << name;
  }

  // The preview, on a copy where the recipe has /tmp/proba.
  ScopedTempDir copy;
  const std::string::size_type proba = preview.find("/tmp/proba");
  ASSERT_NE(proba, std::string::npos) << preview;
  while (preview.find("/tmp/proba") != std::string::npos) {
    preview.replace(preview.find("/tmp/proba"), 10, copy / "proba");
  }
  WriteFile(top / "preview.sh", preview);
  const testutil::ToolRun previewed =
      Shell(top.path(), path + "sh -e preview.sh");
  EXPECT_EQ(previewed.status, 0) << previewed.out;
  EXPECT_TRUE(ReadFile(top / "archiwum/a.txt") == cp852);
  EXPECT_FALSE(testutil::Exists(top / "archiwum/a.~xt"));
  EXPECT_TRUE(ReadFile(copy / "proba/a.txt") == iso) << previewed.out;
  EXPECT_TRUE(ReadFile(copy / "proba/a.~xt") == cp852);
}

// A reader of the output that goes away (przekod "*.txt" 3 4 | head -1)
// must not kill the run mid-file: the console's writes fail, and every file
// is still converted whole; the status is 1, as the report never reached
// its reader.
TEST(PosixEndToEndTest, AClosedOutputPipeDoesNotStopTheRun) {
  ScopedTempDir dir;
  const std::string text = BigText(3 << 20);
  const char* const names[] = {"a.txt", "b.txt", "c.txt"};
  for (const char* name : names) WriteFile(dir / name, text);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  close(out[0]);  // nobody will ever read
  const pid_t child = fork();
  if (child == 0) {
    // The default action, whatever this test process does with it.
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(out[1], 1);
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    execl(testutil::ToolPath().c_str(), testutil::ToolPath().c_str(), "*.txt",
          "3", "4", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string converted = testutil::ConvertedText(text, 3, 4);
  std::map<std::string, std::string> expected;
  for (const char* name : names) {
    expected[name] = converted;
    expected[przekod::MakeBackupName(name)] = text;
  }
  EXPECT_TRUE(testutil::DirectoryContent(dir.path()) == expected);
}

// Each step of the swap failing in turn, under strace, where a backup of an
// earlier run is there: the file reported unchanged keeps its name and that
// backup exactly as they were, by the hard link and by the two renames (as
// nobody, refused a link to root's file).
TEST(PosixEndToEndTest, AFailedSwapKeepsTheEarlierBackup) {
  PRZEKOD_NEEDS(geteuid() == 0, "needs root for the two renames");
  PRZEKOD_NEEDS(HaveStrace(), "needs strace");
  struct Case {
    bool as_nobody;
    const char* inject;  // strace's inject= expression
    const char* line;    // the reason on the console
  };
  const Case cases[] = {
      // Moving the earlier backup aside, making the new one, the exchange.
      {false, "renameat2:error=EIO:when=1", "nie mozna utworzyc kopii"},
      {false, "linkat:error=ENOSPC:when=1", "nie mozna zapisac pliku"},
      {false, "linkat:error=EDQUOT:when=1", "nie mozna zapisac pliku"},
      {false, "renameat2:error=EIO:when=2", "nie mozna zapisac pliku"},
      {false, "renameat2:error=ENOSPC:when=2", "nie mozna zapisac pliku"},
      // Moving it aside, the name to the backup, the new file to the name.
      {true, "renameat2:error=EIO:when=1", "nie mozna utworzyc kopii"},
      {true, "renameat2:error=ENOSPC:when=2", "nie mozna zapisac pliku"},
      {true, "renameat2:error=EIO:when=3", "nie mozna zapisac pliku"},
  };
  for (const Case& c : cases) {
    const std::string where =
        std::string(c.inject) + (c.as_nobody ? " as nobody" : "");
    ScopedTempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    WriteFile(dir / "a.txt", "\xB9\r\n");
    WriteFile(dir / "a.~xt", "earlier");
    ASSERT_EQ(chmod((dir / "a.txt").c_str(), 0644), 0);
    testutil::RunOptions options;
    options.as_nobody = c.as_nobody;
    options.under = UnderStrace(std::string(c.inject)).under;
    const testutil::ToolRun run =
        RunTool(dir.path(), {"a.txt", "3", "1"}, options);
    EXPECT_NE(run.out.find(std::string("\tBLAD: ") + c.line), std::string::npos)
        << where << "\n"
        << run.out;
    EXPECT_NE(run.out.find("plik pozostal bez zmian!"), std::string::npos)
        << where << "\n"
        << run.out;
    EXPECT_EQ(run.status, 1) << where;
    EXPECT_EQ(testutil::DirectoryContent(dir.path()),
              (std::map<std::string, std::string>{{"a.txt", "\xB9\r\n"},
                                                  {"a.~xt", "earlier"}}))
        << where << "\n"
        << run.out;
  }
}

// Killed (SIGKILL from strace, on entering the call, which is then never
// made) at each step of the swap where a backup of an earlier run is there,
// by the hard link and by the two renames: the next run heals the folder
// before its search, a.txt holding its original with the earlier backup
// at a.~xt, or its conversion with the original there, nothing hidden left.
TEST(PosixEndToEndTest, AKillAtEachStepOfTheSwapIsHealed) {
  PRZEKOD_NEEDS(geteuid() == 0, "needs root for the two renames");
  PRZEKOD_NEEDS(HaveStrace(), "needs strace");
  const std::string put_back =
      "\tUWAGA: przywrocono kopie zapasowa \"a.~xt\" po przerwanym "
      "przebiegu!\n";
  const std::string name_back =
      "\tUWAGA: przywrocono plik \"a.txt\" z kopii zapasowej po przerwanym "
      "przebiegu!\n";
  const Files unstarted = {{"a.txt", "\xB9\r\n"}, {"a.~xt", "earlier"}};
  const Files finished = {{"a.txt", "\x86\r\n"}, {"a.~xt", "\xB9\r\n"}};
  // Finished, the earlier backup removed: the original's second name that
  // came out of the name, under the temporary's, goes with the healing.
  const Files removed = finished;
  struct Case {
    bool as_nobody;
    const char* kill_at;  // strace's inject= expression, less the signal
    std::string out;      // of the next run, before its summary
    const Files& after;
  };
  const Case cases[] = {
      // The link that finds the backup name taken, setting the earlier
      // backup aside, the link, the exchange, the removal of the earlier
      // backup, the removal of the original's second name that came out
      // of the name under the temporary's.
      {false, "linkat:when=1", "", unstarted},
      {false, "renameat2:when=1", "", unstarted},
      {false, "linkat:when=2", put_back, unstarted},
      {false, "renameat2:when=2", put_back, unstarted},
      {false, "unlinkat:when=1", "", finished},
      {false, "unlinkat:when=2", "", removed},
      // The link that finds the backup name taken (before it finds the
      // link refused), setting the earlier backup aside, the name to the
      // backup, the new file to the name.
      {true, "linkat:when=1", "", unstarted},
      {true, "renameat2:when=1", "", unstarted},
      {true, "renameat2:when=2", put_back, unstarted},
      {true, "renameat2:when=3", name_back + put_back, unstarted},
      {true, "unlinkat:when=1", "", finished},
  };
  for (const Case& c : cases) {
    const std::string where =
        std::string(c.kill_at) + (c.as_nobody ? " as nobody" : "");
    ScopedTempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    WriteFile(dir / "a.txt", "\xB9\r\n");
    WriteFile(dir / "a.~xt", "earlier");
    ASSERT_EQ(chmod((dir / "a.txt").c_str(), 0644), 0);
    testutil::RunOptions options;
    options.as_nobody = c.as_nobody;
    options.under = UnderStrace(std::string(c.kill_at) + ":signal=KILL").under;
    const testutil::ToolRun killed =
        RunTool(dir.path(), {"a.txt", "3", "1"}, options);
    EXPECT_EQ(killed.out.find("zamienilem"), std::string::npos) << where;
    // Killed after the swap: the earlier backup set aside stays, named.
    std::string out = c.out;
    Files after = c.after;
    if (&c.after == &finished) {
      for (const std::string& entry : testutil::ListDir(dir.path())) {
        platform::Leftover leftover;
        if (!platform::ParseHiddenName(entry, &leftover) ||
            leftover.kind != platform::LeftoverKind::kSetAside ||
            leftover.name != "a.txt") {
          continue;
        }
        out = "\tUWAGA: poprzednia kopia zapasowa jest w \"" + entry + "\"!\n";
        after[entry] = "earlier";
      }
      EXPECT_EQ(after.size(), 3u) << where;
    }
    const testutil::ToolRun next = RunTool(dir.path(), {"none.xyz", "3", "1"});
    EXPECT_EQ(next.out, out +
                            "\nPrzekonwertowalem 0 plikow.\n\t\t\t\t\t\t"
                            "przekod " PRZEKOD_VERSION "\n")
        << where;
    EXPECT_EQ(testutil::DirectoryContent(dir.path()), after) << where;
  }
}

// Over many files each with an earlier backup to replace (edited since
// their conversion), those earlier backups wait for their removal on
// threads of their own. A run killed while they wait (at one of those
// removals), or whose removals fail, loses nothing: the same command again
// converts each file once from its original, which is at its backup, and
// nothing hidden stays. A removal that fails is said after the last file,
// naming where that earlier backup stays, whole.
TEST(PosixEndToEndTest, EarlierBackupsWaitingForRemovalAreNeverLost) {
  PRZEKOD_NEEDS(HaveStrace(), "needs strace");
  struct Case {
    const char* what;
    const char* inject;  // strace's inject= expression
    bool killed;
    bool some_left;  // not killed: some earlier backups stay, named
  };
  const Case cases[] = {
      {"killed at a removal", "unlinkat:when=6:signal=KILL", true, false},
      {"removals failing", "unlinkat:error=EIO:when=3+5", false, true},
      // Not moved under the temporary's name, each is removed at once.
      {"moves failing", "renameat:error=EIO:when=2+3", false, false},
  };
  const std::string summary_start = "\nPrzekonwertowalem ";
  const std::string not_removed =
      "\tUWAGA: nie mozna usunac poprzedniej kopii zapasowej \"";
  for (const Case& c : cases) {
    ScopedTempDir dir;
    Files originals;
    for (int i = 0; i < 40; ++i) {
      const std::string n = std::to_string(i);
      originals["f" + n + ".txt"] = "\xB9 " + n + " edited\r\n";
      WriteFile(dir / ("f" + n + ".txt"), originals["f" + n + ".txt"]);
      WriteFile(dir / ("f" + n + ".~xt"), "earlier " + n);
    }
    const testutil::ToolRun first =
        RunTool(dir.path(), {"*.txt", "3", "1"}, UnderStrace(c.inject));
    const std::string where = std::string(c.what) + ":\n" + first.out;
    if (!c.killed) {
      EXPECT_EQ(first.status, 0) << where;
      EXPECT_NE(first.out.find("Przekonwertowalem 40 plikow."),
                std::string::npos)
          << where;
      // Each earlier backup left is named, after the last file's lines.
      const std::size_t last_file = first.out.rfind(">We. : ");
      const std::size_t summary = first.out.find(summary_start);
      int left = 0;
      for (const auto& [name, bytes] : testutil::DirectoryContent(dir.path())) {
        if (!testutil::IsProgramsHidden(name)) continue;
        ++left;
        EXPECT_EQ(bytes.rfind("earlier ", 0), 0u) << name << ": " << where;
        const std::size_t said = first.out.find(not_removed + name + "\"!\n");
        EXPECT_TRUE(said != std::string::npos && said > last_file &&
                    said < summary)
            << name << " left unnamed: " << where;
      }
      EXPECT_EQ(left > 0, c.some_left) << where;
    }
    const testutil::ToolRun again = RunTool(dir.path(), {"*.txt", "3", "1"});
    const std::string again_where = where + "\nrun again:\n" + again.out;
    EXPECT_EQ(again.status, 0) << again_where;
    Files expected;
    for (const auto& [name, original] : originals) {
      expected[name] = testutil::ConvertedText(original, 3, 1);
      expected[name.substr(0, name.size() - 3) + "~xt"] = original;
    }
    // A kill between an earlier backup's setting aside and its move under
    // the temporary's name (the same call, a few instructions) leaves it
    // set aside, which the next run keeps and names as any set-aside
    // backup: whole, that file's own earlier backup, and said.
    std::vector<std::string> warnings;
    for (const std::string& entry : testutil::ListDir(dir.path())) {
      platform::Leftover leftover;
      if (!c.killed || !platform::ParseHiddenName(entry, &leftover) ||
          leftover.kind != platform::LeftoverKind::kSetAside) {
        continue;
      }
      const std::string n = leftover.name.substr(1, leftover.name.size() - 5);
      expected[entry] = "earlier " + n;
      warnings.push_back("\tUWAGA: poprzednia kopia zapasowa jest w \"" + entry +
                         "\"!");
    }
    // A kill after the setting aside but before the swap leaves the name
    // as it was and the earlier backup aside: the next run puts it back
    // at the backup's name, says so, and then replaces it as before.
    std::vector<std::string> said;
    for (std::size_t at = again.out.find("\tUWAGA"); at != std::string::npos;
         at = again.out.find("\tUWAGA", at + 1)) {
      const std::string line =
          again.out.substr(at, again.out.find('\n', at) - at);
      const std::string put_back = "\tUWAGA: przywrocono kopie zapasowa \"";
      if (c.killed && line.rfind(put_back, 0) == 0) {
        const std::string backup = line.substr(
            put_back.size(), line.find('"', put_back.size()) - put_back.size());
        EXPECT_EQ(line, put_back + backup + "\" po przerwanym przebiegu!");
        EXPECT_EQ(expected.count(backup), 1u) << line;
        continue;
      }
      said.push_back(line);
    }
    std::sort(warnings.begin(), warnings.end());
    std::sort(said.begin(), said.end());
    EXPECT_EQ(said, warnings) << again_where;
    EXPECT_TRUE(testutil::SameFiles(testutil::DirectoryContent(dir.path()),
                                    expected))
        << again_where;
  }
}

// An earlier backup that is another name of its own file (a hard link),
// among files whose earlier backups go on the removal threads: only the
// backup's name is replaced, and nothing of the run stays behind to be
// named as an earlier backup by every later run.
TEST(PosixEndToEndTest, ABackupLinkedToItsOwnFileLeavesNothingBehind) {
  ScopedTempDir dir;
  Files edited;
  for (int i = 0; i < 20; ++i) {
    const std::string n = "f" + std::to_string(i);
    WriteFile(dir / (n + ".txt"), "\xB9 " + n + "\r\n");
  }
  ASSERT_EQ(RunTool(dir.path(), {"*.txt", "3", "1"}).status, 0);
  for (int i = 0; i < 20; ++i) {
    const std::string n = "f" + std::to_string(i);
    // Bare LFs: no pair of standards makes it of its backup, itself.
    edited[n + ".txt"] = "\xB9 " + n + " edited\n";
    WriteFile(dir / (n + ".txt"), edited[n + ".txt"]);
  }
  ASSERT_EQ(unlink((dir / "f2.~xt").c_str()), 0);
  ASSERT_EQ(link((dir / "f2.txt").c_str(), (dir / "f2.~xt").c_str()), 0);
  const testutil::ToolRun run = RunTool(dir.path(), {"*.txt", "3", "1"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out.find("UWAGA"), std::string::npos) << run.out;
  Files expected;
  for (const auto& [name, original] : edited) {
    expected[name] = testutil::ConvertedText(original, 3, 1);
    expected[name.substr(0, name.size() - 3) + "~xt"] = original;
  }
  EXPECT_TRUE(testutil::SameFiles(testutil::DirectoryContent(dir.path()),
                                  expected))
      << run.out;
  const testutil::ToolRun again = RunTool(dir.path(), {"*.txt", "3", "1"});
  EXPECT_EQ(again.out.find("UWAGA"), std::string::npos) << again.out;
}

bool HasWorkDir(const std::string& dir) {
  for (const std::string& entry : testutil::ListDir(dir)) {
    if (platform::IsWorkDirName(entry)) return true;
  }
  return false;
}

// An interrupt that comes in the middle of a swap waits for its end, and so
// does a second one meanwhile: the file is then converted, its backup the
// original, and nothing of the run is left. One that comes before, while
// the folder is listed, ends the run at once.
TEST(PosixEndToEndTest, AnInterruptInASwapWaitsForItsEnd) {
  PRZEKOD_NEEDS(HaveStrace(), "needs strace");
  struct Case {
    const char* what;
    std::vector<std::string> injects;
    bool swapped;
  };
  const Case cases[] = {
      {"at the link", {"linkat:when=1:signal=INT"}, true},
      {"at the exchange", {"renameat2:when=1:signal=INT"}, true},
      {"a second at the exchange",
       {"linkat:when=1:signal=INT", "renameat2:when=1:signal=TERM"},
       true},
      {"at the listing", {"getdents64:when=1:signal=INT"}, false},
  };
  for (const Case& c : cases) {
    ScopedTempDir dir;
    WriteFile(dir / "a.txt", "\xB9\r\n");
    testutil::RunOptions options;
    options.under = {"strace", "-f", "-qq", "-o", "/dev/null"};
    for (const std::string& inject : c.injects) {
      options.under.push_back("-e");
      options.under.push_back("inject=" + inject);
    }
    const testutil::ToolRun run = RunTool(dir.path(), {"a.txt", "3", "1"}, options);
    EXPECT_EQ(run.status, 128 + SIGINT) << c.what << "\n" << run.out;
    const std::map<std::string, std::string> swapped = {
        {"a.txt", "\x86\r\n"}, {"a.~xt", "\xB9\r\n"}};
    const std::map<std::string, std::string> untouched = {
        {"a.txt", "\xB9\r\n"}};
    EXPECT_EQ(testutil::DirectoryContent(dir.path()),
              c.swapped ? swapped : untouched)
        << c.what << "\n"
        << run.out;
    EXPECT_EQ(testutil::ListDir(dir.path()).size(), c.swapped ? 2u : 1u)
        << c.what << ": " << testing::PrintToString(testutil::ListDir(dir.path()));
  }
}

// The hidden directory a run makes its temporaries in goes with the run:
// at its end, at an interrupt, or, after a kill, with the next run's
// healing, which leaves a directory of that name alone while it holds
// anything but a temporary of a file there, and one of another form
// (earlier versions') alone altogether.
TEST(PosixEndToEndTest, TheTemporariesDirectoryGoesWithTheRun) {
  PRZEKOD_NEEDS(HaveStrace(), "needs strace");
  struct Case {
    const char* what;
    const char* inject;  // "" for a run left to its end
  };
  const Case cases[] = {
      {"a whole run", ""},
      {"an interrupt", "linkat:when=3:signal=INT"},
      {"a kill", "linkat:when=3:signal=KILL"},
  };
  for (const Case& c : cases) {
    ScopedTempDir dir;
    for (int i = 0; i < 12; ++i) {
      WriteFile(dir / ("f" + std::to_string(i) + ".txt"), "\xB9\r\n");
    }
    testutil::RunOptions options;
    if (*c.inject != '\0') options.under = UnderStrace(c.inject).under;
    RunTool(dir.path(), {"*.txt", "3", "1"}, options);
    // Killed, it leaves its temporaries in flight there.
    EXPECT_EQ(HasWorkDir(dir.path()), std::string(c.what) == "a kill")
        << c.what;
    RunTool(dir.path(), {"none.xyz", "3", "1"});
    EXPECT_FALSE(HasWorkDir(dir.path())) << c.what;
    for (int i = 0; i < 12; ++i) {
      const std::string name = "f" + std::to_string(i) + ".txt";
      const std::optional<std::string> text = ReadFile(dir / name);
      EXPECT_TRUE(text == "\xB9\r\n" || text == "\x86\r\n") << c.what << name;
    }
  }
  // Made by someone else, or holding what healing may not remove.
  ScopedTempDir dir;
  const std::string emptied = platform::WorkDirName(1);
  const std::string holding = platform::WorkDirName(2);
  const std::string gone = testutil::TemporaryOf("gone.txt");
  ASSERT_EQ(mkdir((dir / emptied).c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir / holding).c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir / ".przekod-robocze-abc123").c_str(), 0700), 0);
  WriteFile(dir / (holding + "/notes"), "mine");
  WriteFile(dir / (holding + "/" + gone), "mine");
  RunTool(dir.path(), {"none.xyz", "3", "1"});
  EXPECT_EQ(testutil::ListDir(dir.path()),
            (std::vector<std::string>{".przekod-robocze-abc123", holding}));
  EXPECT_EQ(testutil::ListDir(dir / holding),
            (std::vector<std::string>{gone, "notes"}));
}

// Only in a folder of the user's own, with the folder's permissions: a kill
// leaves nothing there that those who may remove a file beside the files
// may not remove.
TEST(PosixEndToEndTest, TheTemporariesDirectoryIsTheFolderOwnersAlone) {
  PRZEKOD_NEEDS(HaveStrace(), "needs strace");
  PRZEKOD_NEEDS(geteuid() == 0, "needs root to give a folder away");
  for (const bool own : {true, false}) {
    ScopedTempDir dir;
    for (int i = 0; i < 6; ++i) {
      WriteFile(dir / ("f" + std::to_string(i) + ".txt"), "\xB9\r\n");
    }
    ASSERT_EQ(chmod(dir.path().c_str(), 02775), 0);
    if (!own) {
      ASSERT_EQ(chown(dir.path().c_str(), 65534, 65534), 0);
    }
    testutil::RunOptions options;
    options.under = UnderStrace("linkat:when=2:signal=KILL").under;
    RunTool(dir.path(), {"*.txt", "3", "1"}, options);
    std::vector<std::string> work_dirs;
    int temporaries_beside = 0;
    for (const std::string& entry : testutil::ListDir(dir.path())) {
      platform::Leftover leftover;
      if (platform::IsWorkDirName(entry)) work_dirs.push_back(entry);
      if (platform::ParseHiddenName(entry, &leftover)) ++temporaries_beside;
    }
    if (own) {
      ASSERT_EQ(work_dirs.size(), 1u);
      struct stat st;
      ASSERT_EQ(stat((dir / work_dirs[0]).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 02775u);
      EXPECT_EQ(temporaries_beside, 0);
    } else {
      EXPECT_TRUE(work_dirs.empty());
      EXPECT_GT(temporaries_beside, 0);
    }
  }
}

// An interrupt while a worker is still making the directory (its mkdirat
// held half a second on its way back) waits for it and removes it too.
TEST(PosixEndToEndTest, AnInterruptWhileTheDirectoryIsMadeRemovesIt) {
  PRZEKOD_NEEDS(HaveStrace(), "needs strace");
  ScopedTempDir dir;
  for (int i = 0; i < 6; ++i) {
    WriteFile(dir / ("f" + std::to_string(i) + ".txt"), "\xB9\r\n");
  }
  Shell(dir.path(),
        "strace -f -qq -o /dev/null -e inject=mkdirat:delay_exit=500000 '" +
            testutil::ToolPath() +
            "' '*.txt' 3 1 >/dev/null 2>&1 & sleep 0.25; "
            "pkill -TERM -P $!; wait");
  EXPECT_FALSE(HasWorkDir(dir.path()));
  for (int i = 0; i < 6; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    EXPECT_EQ(ReadFile(dir / name), "\xB9\r\n") << name;
  }
}

// A name too long for its set-aside name to hold it whole is cut there
// between two UTF-8 characters; the next run cannot tell which file that
// earlier backup was for, so it keeps it as it is.
TEST(PosixEndToEndTest, AnEarlierBackupOfALongNameIsKeptWhenCut) {
  PRZEKOD_NEEDS(HaveStrace(), "needs strace");
  std::string name = "xx";
  while (name.size() < 240) name += "\xC5\xBC";  // ż
  name += ".txt";
  const std::string backup = name.substr(0, name.size() - 3) + "~xt";
  ScopedTempDir dir;
  WriteFile(dir / name, "\xB9\r\n");
  WriteFile(dir / backup, "earlier");
  testutil::RunOptions options;
  options.under = UnderStrace("linkat:when=2:signal=KILL").under;
  RunTool(dir.path(), {"*.txt", "3", "1"}, options);
  // The file, its earlier backup set aside, the killed run's temporary.
  const Files left = testutil::DirectoryContent(dir.path());
  ASSERT_EQ(left.size(), 3u);
  std::string aside;
  for (const auto& entry : left) {
    platform::Leftover leftover;
    if (platform::ParseHiddenName(entry.first, &leftover) &&
        leftover.kind == platform::LeftoverKind::kSetAside) {
      // Known for cut: it names no file.
      EXPECT_EQ(leftover.name, "") << entry.first;
      aside = entry.first;
    }
  }
  ASSERT_LE(aside.size(), 255u);
  const std::string::size_type mark = aside.rfind("~przekod~kopia~");
  ASSERT_NE(mark, std::string::npos) << aside;
  const std::string part = aside.substr(1, mark - 1);
  EXPECT_LT(part.size(), name.size());
  EXPECT_EQ(name.compare(0, part.size(), part), 0) << aside;
  EXPECT_NE(static_cast<unsigned char>(name[part.size()]) & 0xC0, 0x80)
      << "cut inside a character: " << aside;
  RunTool(dir.path(), {"none.xyz", "3", "1"});
  EXPECT_EQ(testutil::DirectoryContent(dir.path()),
            (std::map<std::string, std::string>{{aside, "earlier"},
                                                {name, "\xB9\r\n"}}));
}

// While another run holds the folder's lock, both forms refuse every file
// without reading it (a plain file is not called unrecognised), and nothing
// a killed run left is touched.
TEST(PosixEndToEndTest, ALockedFolderIsNeitherReadNorHealed) {
  ScopedTempDir dir;
  const std::map<std::string, std::string> before = {
      {"a.txt", "plain\r\n"},
      {"b.txt", "\xB9\r\n"},
      {"c.~xt", "\xB9\r\n"},
      {testutil::TemporaryOf("c.txt"), "\x86\r\n"}};
  for (const auto& [name, bytes] : before) WriteFile(dir / name, bytes);
  const int held = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const std::string busy =
      "\tBLAD: w katalogu dziala juz inny przebieg programu - plik "
      "pozostal bez zmian!\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"*.txt", "1"},
        std::vector<std::string>{"*.txt", "3", "1"}}) {
    const testutil::ToolRun run = RunTool(dir.path(), args);
    const std::string given =
        args.size() == 2 ? "BRAK" : "CodePage 1250 (Windows)";
    EXPECT_EQ(run.out,
              ">We. : \"a.txt\"\t> Standard we.: " + given +
                  "\n<Wy. : \"a.~xt\"\t< Standard wy.: Mazovia\n" + busy +
                  ">We. : \"b.txt\"\t> Standard we.: " + given +
                  "\n<Wy. : \"b.~xt\"\t< Standard wy.: Mazovia\n" + busy +
                  "\nPrzekonwertowalem 0 plikow.\n\t\t\t\t\t\tprzekod " +
                  PRZEKOD_VERSION + "\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(testutil::DirectoryContent(dir.path()), before);
  }
  close(held);
}

// The new file has the original's mode, owner and group, whatever the
// umask and whatever a new file in the folder would get: a mode the umask
// would cut, a folder that passes its group on, a group not the run's.
TEST(PosixEndToEndTest, ModeOwnerAndGroupAreKept) {
  struct Case {
    const char* what;
    mode_t umask;
    mode_t mode;
    bool root;            // needs root: a group given away
    gid_t folder_group;   // set-group-ID where not 0
    gid_t file_group;
  };
  const Case cases[] = {
      {"plain", 022, 0644, false, 0, 0},
      {"the umask cuts the group's bit", 022, 0664, false, 0, 0},
      {"the umask keeps all out", 077, 0644, false, 0, 0},
      {"no umask", 0, 0666, false, 0, 0},
      {"owner only", 022, 0600, false, 0, 0},
      {"folder passes its group on", 022, 0644, true, 65534, 0},
      {"file of another group", 022, 0640, true, 0, 65534},
  };
  for (const Case& c : cases) {
    if (c.root && geteuid() != 0) {
      std::printf("%s: skipped, needs root\n", c.what);
      continue;
    }
    ScopedTempDir dir;
    const std::string path = dir / "a.txt";
    WriteFile(path, "\xB9\r\n");
    if (c.folder_group != 0) {
      ASSERT_EQ(chown(dir.path().c_str(), static_cast<uid_t>(-1),
                      c.folder_group),
                0);
      ASSERT_EQ(chmod(dir.path().c_str(), 02755), 0);
    }
    ASSERT_EQ(chown(path.c_str(), geteuid(),
                    c.file_group != 0 ? c.file_group : getegid()),
              0);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    const mode_t saved = umask(c.umask);
    const testutil::ToolRun run = RunTool(dir.path(), {"a.txt", "3", "1"});
    umask(saved);
    EXPECT_EQ(run.status, 0) << c.what << "\n" << run.out;
    EXPECT_EQ(run.out.find("UWAGA"), std::string::npos) << c.what << run.out;
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << c.what;
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777)
        << c.what << ": " << std::oct << after.st_mode;
    EXPECT_EQ(after.st_uid, before.st_uid) << c.what;
    EXPECT_EQ(after.st_gid, before.st_gid) << c.what;
  }
}

// A file another program holds open for writing (a log being written) is
// left alone, in both forms, where the run may take a lease on it (root
// here).
TEST(PosixEndToEndTest, AFileOpenForWritingIsLeftAlone) {
  PRZEKOD_NEEDS(geteuid() == 0, "needs a lease on the test's files");
  ScopedTempDir dir;
  WriteFile(dir / "log.txt", "\xB9\r\n");
  const int writer = open((dir / "log.txt").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(writer, 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"log.txt", "3", "1"},
        std::vector<std::string>{"log.txt", "1"}}) {
    const testutil::ToolRun run = RunTool(dir.path(), args);
    EXPECT_NE(run.out.find("\tBLAD: plik zmienil sie w trakcie konwersji - "
                           "plik pozostal bez zmian!\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(testutil::ListDir(dir.path()),
              std::vector<std::string>{"log.txt"});
    EXPECT_EQ(ReadFile(dir / "log.txt"), "\xB9\r\n");
  }
  close(writer);
  EXPECT_EQ(RunTool(dir.path(), {"log.txt", "3", "1"}).status, 0);
}

// The inodes of the files pid holds a lease on, from /proc/locks
// ("1: LEASE  ACTIVE    READ 4242 fe:00:1234 0 EOF").
std::vector<ino_t> LeasedBy(pid_t pid) {
  std::vector<ino_t> leased;
  const std::string locks = ReadFile("/proc/locks").value_or("");
  std::size_t at = 0;
  while (at < locks.size()) {
    const std::size_t end = std::min(locks.find('\n', at), locks.size());
    char type[16];
    char device[64];
    int holder = 0;
    if (std::sscanf(locks.substr(at, end - at).c_str(),
                    "%*s %15s %*s %*s %d %63s", type, &holder, device) == 3 &&
        std::string(type) == "LEASE" && holder == pid) {
      const std::string id = device;
      leased.push_back(static_cast<ino_t>(
          std::strtoull(id.substr(id.rfind(':') + 1).c_str(), nullptr, 10)));
    }
    at = end + 1;
  }
  return leased;
}

// A writer opening a file whose lease the run holds (read ahead while the
// run waits on a full pipe) is seen whatever the run was started with
// blocked: a parent's signal mask is inherited, and the break of a lease
// is told by a signal, which the run must take even so. The file is then
// left alone, or converted with the console naming where its latest
// content is; never converted in silence.
TEST(PosixEndToEndTest, AWriterIsSeenWhateverTheRunWasStartedWithBlocked) {
  cpu_set_t cpus;
  PRZEKOD_NEEDS(
      sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 1,
      "needs the workers that read ahead, which one core has not");
  struct Case {
    const char* what;
    std::vector<int> blocked;
  };
  const Case cases[] = {
      {"nothing blocked", {}},
      {"the signal of a broken lease blocked", {SIGIO}},
      {"the interrupts blocked", {SIGINT, SIGTERM, SIGHUP}},
  };
  const std::string text = testutil::SampleTextIn(3);
  for (const Case& c : cases) {
    ScopedTempDir dir;
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "f%03d.txt", i);
      names.push_back(name);
      WriteFile(dir / name, text);
    }
    sigset_t blocked;
    sigset_t before;
    sigemptyset(&blocked);
    for (int sig : c.blocked) sigaddset(&blocked, sig);
    pthread_sigmask(SIG_BLOCK, &blocked, &before);
    testutil::RunOptions options;
    options.pipe_size = 4096;
    testutil::ToolProcess process(dir.path(), {"*.txt", "3", "1"}, options);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    // A name that still holds a file the run has a lease on: read, not yet
    // swapped. Taken once the run waits on the pipe, its leases the same
    // over a while; the last in name order, the furthest from its swap.
    std::string target;
    std::vector<ino_t> seen;
    for (int wait = 0; wait < 3000 && target.empty(); ++wait) {
      std::vector<ino_t> leased = LeasedBy(process.pid());
      std::sort(leased.begin(), leased.end());
      if (!leased.empty() && leased == seen) {
        for (const std::string& name : names) {
          struct stat st;
          if (stat((dir / name).c_str(), &st) == 0 &&
              std::binary_search(leased.begin(), leased.end(), st.st_ino)) {
            target = name;
          }
        }
      }
      seen = std::move(leased);
      if (target.empty()) usleep(20000);
    }
    ASSERT_FALSE(target.empty()) << c.what << "\n" << process.output();
    const int writer =
        open((dir / target).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    const int refused = writer < 0 ? errno : 0;
    if (writer >= 0) close(writer);
    const testutil::ToolRun run = process.Finish();
    const std::string where =
        std::string(c.what) + ", " + target + ":\n" + run.out;
    ASSERT_EQ(refused, EWOULDBLOCK) << where;
    const std::size_t from = run.out.find(">We. : \"" + target + "\"");
    ASSERT_NE(from, std::string::npos) << where;
    const std::string lines =
        run.out.substr(from, run.out.find(">We. ", from + 1) - from);
    EXPECT_NE(lines.find("\tBLAD: plik zmienil sie w trakcie konwersji - "),
              std::string::npos)
        << where;
    EXPECT_EQ(lines.find("zamienilem"), std::string::npos) << where;
    EXPECT_EQ(run.status, 1) << where;
  }
}

// Where no lease can be had (another user's file, the run its folder's
// owner), a writer that holds the file open is not seen, and what it
// writes after the swap goes to the backup: the run looks at each such
// backup once more before its summary and names the file whose latest
// changes are only there. The report fills a small pipe that the test
// reads no further than the file's own lines until the writer has
// written, so that look comes after it.
TEST(PosixEndToEndTest, AWriterNoLeaseCanSeeIsNamedAtTheEnd) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to be another user";
  PRZEKOD_NEEDS(std::string(PRZEKOD_READMES_DIR) != "",
                "mandoc is not installed, so the pages are not rendered");
  const std::vector<std::pair<std::string, std::string>> undo =
      ManualUndoSnippets();
  ASSERT_FALSE(undo.empty());
  const std::string original = testutil::SampleTextIn(3);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string written;  // by the writer once the backup is there
    bool in_place;        // over the first bytes, the size kept
  };
  const Case cases[] = {
      {"appended", {"*.txt", "3", "1"}, "later\n", false},
      {"appended, short form", {"*.txt", "1"}, "later\n", false},
      {"overwritten in place", {"*.txt", "3", "1"}, "X", true},
      {"held open, nothing written", {"*.txt", "3", "1"}, "", false},
      {"held open, nothing written, short form", {"*.txt", "1"}, "", false},
  };
  const std::string named =
      "\tBLAD: plik \"a.txt\" zmienil sie po konwersji - najnowsza tresc jest "
      "tylko w \"a.~xt\"!\n";
  // Nobody's own, each with its lease: their lines fill the pipe.
  constexpr int kOthers = 200;
  for (const Case& c : cases) {
    ScopedTempDir dir;
    ASSERT_EQ(chown(dir.path().c_str(), 65534, 65534), 0);
    const std::string path = dir / "a.txt";
    WriteFile(path, original);
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    // Long ago, so that a write of the same size moves it for certain.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    for (int i = 0; i < kOthers; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "f%03d.txt", i);
      WriteFile(dir / name, original);
      ASSERT_EQ(chown((dir / name).c_str(), 65534, 65534), 0);
    }
    const int writer =
        open(path.c_str(), c.in_place ? O_WRONLY : O_WRONLY | O_APPEND);
    ASSERT_GE(writer, 0);
    testutil::RunOptions options;
    options.as_nobody = true;
    options.pipe_size = 4096;
    testutil::ToolProcess process(dir.path(), c.args, options);
    // Once a.txt's closing line is out: after its swap and the check that
    // follows it, which a write before would meet.
    for (int lines = 1; process.output().find("\tzamienilem ") ==
                        std::string::npos;
         ++lines) {
      ASSERT_TRUE(process.WaitForLines(lines)) << c.what << process.output();
    }
    if (!c.written.empty()) {
      ASSERT_EQ(write(writer, c.written.data(), c.written.size()),
                static_cast<ssize_t>(c.written.size()));
    }
    const testutil::ToolRun run = process.Finish();
    close(writer);
    const std::string where = std::string(c.what) + ":\n" + run.out;
    const std::string latest =
        c.in_place ? c.written + original.substr(c.written.size())
                   : original + c.written;
    EXPECT_TRUE(ReadFile(dir / "a.~xt") == latest) << where;
    EXPECT_TRUE(ReadFile(path) == testutil::ConvertedText(original, 3, 1))
        << where;
    const std::size_t at = run.out.find(named);
    const std::size_t summary = run.out.find("\nPrzekonwertowalem ");
    if (c.written.empty()) {
      EXPECT_EQ(at, std::string::npos) << where;
      EXPECT_EQ(run.status, 0) << where;
      EXPECT_NE(run.out.find("Przekonwertowalem 201 plikow."),
                std::string::npos)
          << where;
    } else {
      // After every file's own lines, right before the summary.
      ASSERT_NE(at, std::string::npos) << where;
      EXPECT_GT(at, run.out.find("\"f199.txt\"")) << where;
      EXPECT_EQ(at + named.size(), summary) << where;
      EXPECT_EQ(run.status, 1) << where;
      EXPECT_NE(run.out.find("Przekonwertowalem 200 plikow."),
                std::string::npos)
          << where;
    }
    // Only that file: the others had their leases.
    EXPECT_EQ(run.out.find("zmienil sie po konwersji",
                           at == std::string::npos ? 0 : at + named.size()),
              std::string::npos)
        << where;
    // The manual's undo puts every file back, the latest content at a.txt.
    WriteFile(dir / "raport.txt", run.out);
    WriteFile(dir / "undo.sh", undo.front().second);
    EXPECT_EQ(Shell(dir.path(), "sh undo.sh").status, 0) << where;
    EXPECT_TRUE(ReadFile(path) == latest) << where;
    EXPECT_TRUE(ReadFile(dir / "f199.txt") == original) << where;
    EXPECT_EQ(testutil::ListDir(dir.path()).size(), kOthers + 3u) << where;
  }
}

// The final syncfs failing (as on a disk whose write-back failed): said
// before the summary, and the status is 1.
TEST(PosixEndToEndTest, AFailedFlushIsSaid) {
  PRZEKOD_NEEDS(HaveStrace(), "needs strace");
  ScopedTempDir dir;
  WriteFile(dir / "a.txt", "\xB9\r\n");
  testutil::RunOptions options;
  options.under = UnderStrace("syncfs:error=EIO").under;
  const testutil::ToolRun run =
      RunTool(dir.path(), {"a.txt", "3", "1"}, options);
  EXPECT_NE(run.out.find("\tzamienilem 1 znakow!\n\tBLAD: nie mozna zapisac "
                         "danych na dysk!\n\t\tprzyczyna: blad urzadzenia\n"
                         "\nPrzekonwertowalem 1 plikow.\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.status, 1);
}

// Standard output on a device that takes nothing: the files are converted
// all the same, and the status says the report was lost.
TEST(PosixEndToEndTest, AReportThatCannotBeWrittenMakesTheStatusOne) {
  ScopedTempDir dir;
  WriteFile(dir / "a.txt", "\xB9\r\n");
  testutil::RunOptions options;
  options.stdout_file = "/dev/full";
  EXPECT_EQ(RunTool(dir.path(), {"a.txt", "3", "1"}, options).status, 1);
  EXPECT_EQ(ReadFile(dir / "a.txt"), "\x86\r\n");
  EXPECT_EQ(RunTool(dir.path(), {}, options).status, 1);
  options.stdout_file = "/dev/null";
  EXPECT_EQ(RunTool(dir.path(), {}, options).status, 0);
}

TEST(PosixEndToEndTest, StaleBackupThatIsALinkIsRemovedAsALink) {
  ScopedTempDir dir;
  WriteFile(dir / "target", "keep me");
  WriteFile(dir / "a.txt", "\xB9\r\n");
  ASSERT_EQ(symlink("target", (dir / "a.~xt").c_str()), 0);
  EXPECT_EQ(RunTool(dir.path(), {"a.txt", "3", "1"}).status, 0);
  EXPECT_EQ(ReadFile(dir / "target"), "keep me");
  EXPECT_EQ(ReadFile(dir / "a.~xt"), "\xB9\r\n");
  struct stat st;
  ASSERT_EQ(lstat((dir / "a.~xt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(PosixEndToEndTest, OnlyRegularFilesMatch) {
  ScopedTempDir dir;
  WriteFile(dir / "real.txt", "plain");
  ASSERT_EQ(symlink("real.txt", (dir / "link.txt").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "fifo.txt").c_str(), 0644), 0);
  const testutil::ToolRun run = RunTool(dir.path(), {"*.txt", "1"});
  EXPECT_EQ(run.out.find("link.txt"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("fifo.txt"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("real.txt"), std::string::npos) << run.out;
}

TEST(PosixEndToEndTest, RewrittenFileKeepsItsPermissionBits) {
  ScopedTempDir dir;
  for (mode_t mode : {0600, 0640, 0755, 0444}) {
    WriteFile(dir / "p.txt", "\xB9\r\n");
    ASSERT_EQ(chmod((dir / "p.txt").c_str(), mode), 0);
    ASSERT_EQ(RunTool(dir.path(), {"p.txt", "3", "1"}).status, 0);
    struct stat st;
    ASSERT_EQ(stat((dir / "p.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    unlink((dir / "p.~xt").c_str());
    chmod((dir / "p.txt").c_str(), 0600);
    unlink((dir / "p.txt").c_str());
  }
}

// A terminal of the test's own, so the key wait really waits.
class KeyWaitTest : public testing::Test {
 protected:
  // background: the program runs in a process group of its own, as a shell
  // starts "przekod ... &", and the child reports with status 99 if it was
  // stopped (by SIGTTOU, say) instead of running to its end.
  void Start(const std::string& dir, const std::vector<std::string>& args,
             bool background = false) {
    std::vector<std::string> argv = {testutil::ToolPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    ASSERT_GE(pid_, 0);
    if (pid_ != 0) return;
    if (chdir(dir.c_str()) != 0) _exit(126);
    const int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);  // the wait must not read standard input
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    if (!background) {
      execv(raw[0], raw.data());
      _exit(127);
    }
    const pid_t program = fork();
    if (program == 0) {
      setpgid(0, 0);
      execv(raw[0], raw.data());
      _exit(127);
    }
    int status = 0;
    waitpid(program, &status, WUNTRACED);
    if (WIFSTOPPED(status)) {
      kill(program, SIGKILL);
      _exit(99);
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 98);
  }
  // Reads output until it holds `count` prompts or time runs out.
  bool WaitForOutput(const std::string& what, int count, int ms = 5000) {
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (Count(what) < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[1024];
      const ssize_t got = read(master_, buffer, sizeof buffer);
      if (got <= 0) return false;
      out_.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }
  int Count(const std::string& what) const {
    int n = 0;
    for (auto at = out_.find(what); at != std::string::npos;
         at = out_.find(what, at + 1)) {
      ++n;
    }
    return n;
  }
  void Type(const std::string& keys) {
    // The prompt comes just before the terminal goes raw: a key typed before
    // that would be echoed by the terminal, not by the program.
    for (int i = 0; i < 500; ++i) {
      termios mode;
      if (tcgetattr(master_, &mode) == 0 && (mode.c_lflag & ICANON) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(write(master_, keys.data(), keys.size()),
              static_cast<ssize_t>(keys.size()));
  }
  int Finish() {
    WaitForOutput("plikow.", 1);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  pid_t pid_ = -1;
  int master_ = -1;
  std::string out_;
};

TEST_F(KeyWaitTest, EachInvalidFileWaitsForOneKey) {
  ScopedTempDir dir;
  for (const char* name : {"a.txt", "b.txt", "c.txt"})
    WriteFile(dir / name, "x");
  Start(dir.path(), {"*.txt", "3", "0"});
  const std::string prompt = "Nacisnij jakis klawisz";
  ASSERT_TRUE(WaitForOutput(prompt, 1));
  EXPECT_FALSE(WaitForOutput(prompt, 2, 300)) << "did not wait";
  Type("\x1b[A");  // an arrow key is one key, not three
  ASSERT_TRUE(WaitForOutput(prompt, 2));
  EXPECT_FALSE(WaitForOutput(prompt, 3, 300))
      << "arrow counted as several keys";
  Type("\x03");  // Ctrl+C is a key during the wait, not an interrupt
  ASSERT_TRUE(WaitForOutput(prompt, 3));
  Type("q");
  const int status = Finish();
  // Every file refused for its standard.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(out_.find('q'), std::string::npos) << "the key was echoed";
  // The terminal's mode is back as it was.
  termios mode;
  ASSERT_EQ(tcgetattr(master_, &mode), 0);
  EXPECT_TRUE(mode.c_lflag & ICANON);
  EXPECT_TRUE(mode.c_lflag & ECHO);
}

// Started in the background it cannot change the terminal's mode (it would
// stop on SIGTTOU) and no key can reach it: it goes on as without one.
TEST_F(KeyWaitTest, ABackgroundRunDoesNotStop) {
  ScopedTempDir dir;
  for (const char* name : {"a.txt", "b.txt"}) WriteFile(dir / name, "x");
  Start(dir.path(), {"*.txt", "3", "0"}, true);
  const int status = Finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1)
      << status << ": " << out_;
  EXPECT_EQ(Count("Nacisnij jakis klawisz"), 2) << out_;
}

// Whatever ends the program during a wait, the terminal gets its mode back.
TEST_F(KeyWaitTest, ASignalDuringTheWaitRestoresTheTerminal) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    ScopedTempDir dir;
    WriteFile(dir / "a.txt", "x");
    out_.clear();
    Start(dir.path(), {"a.txt", "3", "0"});
    ASSERT_TRUE(WaitForOutput("Nacisnij jakis klawisz", 1));
    termios mode;
    for (int i = 0; i < 500; ++i) {
      if (tcgetattr(master_, &mode) == 0 && (mode.c_lflag & ICANON) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(mode.c_lflag & ICANON, 0u) << "never went raw";
    kill(pid_, sig);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    ASSERT_EQ(tcgetattr(master_, &mode), 0);
    EXPECT_TRUE(mode.c_lflag & ICANON) << "signal " << sig;
    EXPECT_TRUE(mode.c_lflag & ECHO) << "signal " << sig;
    close(master_);
    master_ = -1;
  }
}

TEST_F(KeyWaitTest, KeysTypedAheadEndTheWaitAtOnce) {
  ScopedTempDir dir;
  for (const char* name : {"a.txt", "b.txt"}) WriteFile(dir / name, "x");
  Start(dir.path(), {"*.txt", "x", "1"});
  Type("12");
  const int status = Finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out_;
  EXPECT_EQ(Count("Nacisnij jakis klawisz"), 2);
}

// What a terminal of the test's own shows of a run whose standard error is
// that terminal and whose standard output is report (a file), or the
// terminal too where report is "". Line ends as \n.
std::string ShownOnTerminal(const std::string& dir,
                            const std::vector<std::string>& args,
                            const std::string& report) {
  std::vector<std::string> argv = {testutil::ToolPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return "forkpty failed";
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    dup2(open("/dev/null", O_RDONLY), 0);
    if (!report.empty()) {
      dup2(open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    }
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    execv(raw[0], raw.data());
    _exit(127);
  }
  std::string shown;
  char buffer[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) break;
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) break;  // EIO once the program has ended
    shown.append(buffer, static_cast<std::size_t>(got));
  }
  close(master);
  waitpid(pid, nullptr, 0);
  std::string lines;
  for (char c : shown) {
    if (c != '\r') lines += c;
  }
  return lines;
}

// With the report in a file, the BLAD and UWAGA lines, and the cause under
// one, also reach a terminal on standard error, each naming its file; the
// report is as ever. With the report on the terminal, nothing is repeated.
TEST(PosixEndToEndTest, ErrorsReachTheTerminalWhenTheReportGoesToAFile) {
  const Files files = {{"a.txt", "\xB9\r\n"},
                       {"prog.c", "c\r\n"},
                       {"prog.h", "h\r\n"}};
  const std::string same =
      "UWAGA!: Standard wejsciowy i wyjsciowy sa takie same!\n";
  const struct {
    std::vector<std::string> args;
    std::string copied;
  } cases[] = {
      {{"*", "3", "3"},
       "przekod: \"a.txt\": " + same + "przekod: \"prog.c\": " + same +
           "przekod: \"prog.h\": " + same +
           "przekod: \"prog.h\": BLAD: nazwa kopii zapasowej zajeta przez "
           "inny plik - plik pozostal bez zmian!\n"},
      {{"nowhere/*.txt", "3", "1"},
       "przekod: BLAD: nie mozna przeszukac katalogu \"nowhere/\"!\n"
       "przekod: przyczyna: nie ma takiego pliku ani katalogu\n"},
  };
  for (const auto& c : cases) {
    ScopedTempDir dir;
    ScopedTempDir saved;
    for (const auto& [name, bytes] : files) WriteFile(dir / name, bytes);
    EXPECT_EQ(ShownOnTerminal(dir.path(), c.args, saved / "raport.txt"),
              c.copied);
    ScopedTempDir again;
    for (const auto& [name, bytes] : files) WriteFile(again / name, bytes);
    const std::string report = RunTool(again.path(), c.args).out;
    EXPECT_EQ(ReadFile(saved / "raport.txt"), report);
    ScopedTempDir on_terminal;
    for (const auto& [name, bytes] : files) {
      WriteFile(on_terminal / name, bytes);
    }
    EXPECT_EQ(ShownOnTerminal(on_terminal.path(), c.args, ""), report);
  }
}

TEST(PosixEndToEndTest, LongLineIsConvertedWholeInConstantMemory) {
  ScopedTempDir dir;
  constexpr std::size_t size = 48 * 1024 * 1024;
  const auto make_line = [](char letter) {
    std::string line(size, 'x');
    for (std::size_t i = 0; i < size; i += 4099) line[i] = letter;
    return line;
  };
  // Made and dropped before the run: a child's peak counts what it shares
  // with this process before its exec.
  WriteFile(dir / "line.txt", make_line('\xB9') + "\n");
  const testutil::ToolRun run = RunTool(dir.path(), {"line.txt", "3", "4"});
  ASSERT_EQ(run.status, 0);
  EXPECT_LT(run.peak_kib, 8 * 1024);
  EXPECT_TRUE(ReadFile(dir / "line.txt") == make_line('\xB1') + "\r\n");
}

// Over 4 GiB, so no 32-bit size or offset survives. Sparse, so it is quick to
// make, but the output is written out whole, so it needs the disk space.
TEST(PosixEndToEndTest, FileOver4GiB) {
  ScopedTempDir dir;
  struct statvfs fs;
  ASSERT_EQ(statvfs(dir.path().c_str(), &fs), 0);
  if (static_cast<double>(fs.f_bavail) * fs.f_frsize < 10e9) {
    GTEST_SKIP() << "less than 10 GB free in " << dir.path();
  }
  const off_t size = (off_t{4} << 30) + 100;
  {
    const int fd = open((dir / "huge.txt").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "\xB9\n", 2, size - 2), 2);  // a letter past 4 GiB
    close(fd);
  }
  const testutil::ToolRun run = RunTool(dir.path(), {"huge.txt", "3", "1"});
  ASSERT_EQ(run.status, 0);
  struct stat st;
  ASSERT_EQ(stat((dir / "huge.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, size + 1);  // one CR added before the only LF
  char tail[3] = {};
  const int fd = open((dir / "huge.txt").c_str(), O_RDONLY);
  ASSERT_EQ(pread(fd, tail, 3, size - 2), 3);
  close(fd);
  EXPECT_EQ(std::string(tail, 3), "\x86\r\n");
  EXPECT_LT(run.peak_kib, 8 * 1024);
}

}  // namespace
