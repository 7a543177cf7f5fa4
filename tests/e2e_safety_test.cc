// The built program where real folders and other processes break naive
// in-place tools: files sharing a backup name, kills and interrupts at any
// moment, readers and other runs at the same time, a directory swapped for a
// link mid-run, ACLs and extended attributes, the report written into a
// matched file, names that hold terminal control bytes.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <set>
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
using testutil::ToolProcess;
using testutil::WriteFile;
using Files = std::map<std::string, std::string>;

// CP1250 text with LF ends, so that a conversion always changes it.
std::string LegacyText(std::size_t size, int seed) {
  std::string piece = testutil::SampleTextIn(3);
  std::string text = "file " + std::to_string(seed) + "\n";
  while (text.size() < size) text += piece;
  std::string lf;
  for (char c : text) {
    if (c != '\r') lf += c;
  }
  return lf;
}

bool IsTemporary(const std::string& name) {
  return testutil::IsProgramsHidden(name);
}

// For every original: its name holds it or its complete conversion (never a
// part), and in the second case the backup holds the original. Temporaries
// may be left only where allowed (after a SIGKILL, which nothing can catch).
void ExpectEveryOriginalKept(const std::string& dir, const Files& originals,
                             int from, int to, bool temporaries_allowed,
                             const std::string& where,
                             const std::set<std::string>& kept = {}) {
  const Files now = testutil::DirectoryContent(dir);
  for (const auto& [name, original] : originals) {
    const auto at = now.find(name);
    ASSERT_NE(at, now.end()) << name << " is gone: " << where;
    if (at->second == original) continue;
    // Compared whole, not printed: the texts may be megabytes long.
    EXPECT_TRUE(at->second == testutil::ConvertedText(original, from, to))
        << name << " holds neither its original nor its conversion ("
        << at->second.size() << " bytes): " << where;
    const auto backup = now.find(przekod::MakeBackupName(name));
    ASSERT_NE(backup, now.end()) << name << "'s backup is gone: " << where;
    EXPECT_TRUE(backup->second == original)
        << name << "'s original is not its backup: " << where;
  }
  for (const auto& [name, bytes] : now) {
    if (IsTemporary(name) && kept.count(name) == 0) {
      EXPECT_TRUE(temporaries_allowed) << "left behind: " << name << where;
    }
  }
}

// prog.c and prog.h both back up to prog.~: one run must not take the
// first one's fresh backup for a stale one.
TEST(SafetyTest, FilesSharingABackupName) {
  const std::vector<std::vector<std::string>> groups = {
      {"prog.c", "prog.h"},
      {"notes", "notes.x"},
      {"rozdzial.1", "rozdzial.2", "rozdzial.3"},
  };
  for (const auto& group : groups) {
    ScopedTempDir dir;
    Files originals;
    for (std::size_t i = 0; i < group.size(); ++i) {
      originals[group[i]] = LegacyText(100, static_cast<int>(i));
      WriteFile(dir / group[i], originals[group[i]]);
    }
    const testutil::ToolRun run = RunTool(dir.path(), {"*", "3", "4"});
    EXPECT_EQ(run.status, 1);
    // The first in byte order is converted, each later one left alone.
    const std::string claimed =
        "\tBLAD: nazwa kopii zapasowej zajeta przez inny plik - plik pozostal "
        "bez zmian!\n";
    std::size_t count = 0;
    for (auto at = run.out.find(claimed); at != std::string::npos;
         at = run.out.find(claimed, at + 1)) {
      ++count;
    }
    EXPECT_EQ(count, group.size() - 1) << run.out;
    ExpectEveryOriginalKept(dir.path(), originals, 3, 4, false, group[0]);
    EXPECT_NE(ReadFile(dir / group[0]), originals[group[0]]);
  }
}

// Killed at random moments (SIGKILL cannot be caught), the program never
// leaves a part of a file under its name.
TEST(SafetyTest, KilledAtRandomMoments) {
  std::mt19937 random(20261220);
  struct Setup {
    const char* what;
    int files;
    std::size_t size;
    int max_delay_us;
  };
  const Setup setups[] = {{"one large file", 1, 24 << 20, 60000},
                          {"a folder of small files", 300, 2048, 40000}};
  for (const Setup& setup : setups) {
    Files originals;
    for (int i = 0; i < setup.files; ++i) {
      originals["f" + std::to_string(i) + ".txt"] = LegacyText(setup.size, i);
    }
    for (int trial = 0; trial < 50; ++trial) {
      ScopedTempDir dir;
      for (const auto& [name, bytes] : originals) WriteFile(dir / name, bytes);
      const int delay =
          std::uniform_int_distribution<int>(0, setup.max_delay_us)(random);
      {
        ToolProcess run(dir.path(), {"*.txt", "3", "1"});
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        run.Signal(SIGKILL);
        run.Finish();
      }
      ExpectEveryOriginalKept(dir.path(), originals, 3, 1, true,
                              std::string(setup.what) + ", killed after " +
                                  std::to_string(delay) + " us");
      if (testing::Test::HasFailure()) return;
    }
  }
}

// Killed at random moments on the two-rename way (as nobody, refused a hard
// link to root's files), also with an earlier backup beside each file, and
// on the hard-link way with one, a run may leave a name missing with its
// original at the backup, and an earlier backup set aside: the next run puts
// every one back, says so for each, and leaves nothing hidden behind but an
// earlier backup it may not take for one to go (killed after the swap), which
// it names. An earlier backup is never lost unless its file's conversion
// completed. Each way's 40 trials are cut into parts of their own seeds,
// which ctest runs side by side.
struct HealPart {
  const char* name;  // in the case's name
  const char* what;
  bool two_renames;
  bool earlier_backups;
  std::uint32_t seed;
  int trials;
};

void PrintTo(const HealPart& part, std::ostream* out) { *out << part.name; }

const HealPart kHealParts[] = {
    {"TwoRenames_Part1Of2", "two renames", true, false, 20261221, 20},
    {"TwoRenames_Part2Of2", "two renames", true, false, 20261226, 20},
    {"TwoRenamesEarlierBackups_Part1Of2", "two renames, earlier backups", true,
     true, 20261227, 20},
    {"TwoRenamesEarlierBackups_Part2Of2", "two renames, earlier backups", true,
     true, 20261228, 20},
    {"ALinkEarlierBackups_Part1Of2", "a link, earlier backups", false, true,
     20261229, 20},
    {"ALinkEarlierBackups_Part2Of2", "a link, earlier backups", false, true,
     20261230, 20},
};

class KilledThenHealedTest : public testing::TestWithParam<HealPart> {};

TEST_P(KilledThenHealedTest, KilledAtRandomMomentsThenHealed) {
  PRZEKOD_NEEDS(geteuid() == 0, "needs root for the two renames");
  const HealPart& way = GetParam();
  std::mt19937 random(way.seed);
  Files originals;
  for (int i = 0; i < 300; ++i) {
    originals["f" + std::to_string(i) + ".txt"] = LegacyText(2048, i);
  }
  const auto earlier = [](const std::string& name) {
    return "earlier backup of " + name + "\r\n";
  };
  int names_lost = 0;
  int backups_put_back = 0;
  int backups_kept = 0;
  for (int trial = 0; trial < way.trials; ++trial) {
    ScopedTempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    for (const auto& [name, bytes] : originals) {
      WriteFile(dir / name, bytes);
      if (way.earlier_backups) {
        WriteFile(dir / przekod::MakeBackupName(name), earlier(name));
      }
    }
    const int delay = std::uniform_int_distribution<int>(0, 60000)(random);
    {
      testutil::RunOptions options;
      options.as_nobody = way.two_renames;
      ToolProcess run(dir.path(), {"*.txt", "3", "1"}, options);
      std::this_thread::sleep_for(std::chrono::microseconds(delay));
      run.Signal(SIGKILL);
      run.Finish();
    }
    const std::vector<std::string> left = testutil::ListDir(dir.path());
    std::set<std::string> kept_asides;
    std::string names_back;
    std::string backups_back;
    for (const auto& [name, bytes] : originals) {
      const std::string backup = przekod::MakeBackupName(name);
      struct stat at_name;
      struct stat at_backup;
      const bool name_there = lstat((dir / name).c_str(), &at_name) == 0;
      const bool backup_there = lstat((dir / backup).c_str(), &at_backup) == 0;
      std::string set_aside;
      for (const std::string& entry : left) {
        platform::Leftover leftover;
        if (platform::ParseHiddenName(entry, &leftover) &&
            leftover.kind == platform::LeftoverKind::kSetAside &&
            leftover.name == name) {
          set_aside = entry;
        }
      }
      if (!name_there) {
        ++names_lost;
        names_back += "\tUWAGA: przywrocono plik \"" + name +
                      "\" z kopii zapasowej po przerwanym przebiegu!\n";
      }
      if (set_aside.empty()) continue;
      if (!name_there || !backup_there || at_name.st_ino == at_backup.st_ino) {
        ++backups_put_back;
        backups_back += "\tUWAGA: przywrocono kopie zapasowa \"" + backup +
                        "\" po przerwanym przebiegu!\n";
      } else {
        // Killed after the swap, before the earlier backup went: kept.
        ++backups_kept;
        backups_back += "\tUWAGA: poprzednia kopia zapasowa jest w \"" +
                        set_aside + "\"!\n";
        kept_asides.insert(set_aside);
      }
    }
    // A mask that matches nothing: the healing comes before the search.
    const testutil::ToolRun next = RunTool(dir.path(), {"none.xyz", "3", "1"});
    const std::string where = std::string(way.what) + ", killed after " +
                              std::to_string(delay) + " us";
    EXPECT_EQ(next.out, names_back + backups_back +
                            "\nPrzekonwertowalem 0 plikow.\n\t\t\t\t\t\t"
                            "przekod " PRZEKOD_VERSION "\n")
        << where;
    ExpectEveryOriginalKept(dir.path(), originals, 3, 1, false, where,
                            kept_asides);
    for (const auto& [name, bytes] : originals) {
      if (!way.earlier_backups || ReadFile(dir / name) != bytes) continue;
      EXPECT_EQ(ReadFile(dir / przekod::MakeBackupName(name)), earlier(name))
          << name << "'s earlier backup is lost: " << where;
    }
    if (testing::Test::HasFailure()) return;
  }
  std::printf(
      "%s: names lost by a kill and healed: %d, earlier backups "
      "put back: %d, kept aside: %d\n",
      way.what, names_lost, backups_put_back, backups_kept);
}

INSTANTIATE_TEST_SUITE_P(Safety, KilledThenHealedTest,
                         testing::ValuesIn(kHealParts));

// Another program appends a line to the file every 0.2 ms, opening it by
// name each time, while runs convert it: a line that went to the original
// after it was read must not be left only in the backup of a run that says
// it converted the file. Such a run says that the file changed instead.
// One case no check can see: an open that looked the name up just before
// the swap, and was held up until after the run let the file go, opens
// the file read, by then the backup, with no lease left to break. That
// takes a stall of some microseconds inside the open, seen only on a
// loaded machine and in at most one trial of a run; a missing check
// loses lines in six to twenty-six of them.
TEST(SafetyTest, AnotherProgramAppendingIsNeverLostInSilence) {
  constexpr int kTrials = 150;
  constexpr int kUnseenAllowed = 2;
  std::string original;
  for (int i = 0; i < 20; ++i)
    original += "\xB9 line " + std::to_string(i) + "\n";
  auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos;
         at = text.find(what, at + 1)) {
      ++n;
    }
    return n;
  };
  int converted = 0;
  int changed = 0;
  int unseen = 0;
  std::string unseen_trials;
  for (int trial = 0; trial < kTrials; ++trial) {
    ScopedTempDir dir;
    const std::string path = dir / "w.txt";
    WriteFile(path, original);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      for (int line = 0; !stop; ++line) {
        const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
        if (fd >= 0) {
          const std::string text = "\xB9 added " + std::to_string(line) + "\n";
          EXPECT_EQ(write(fd, text.data(), text.size()),
                    static_cast<ssize_t>(text.size()));
          close(fd);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    const testutil::ToolRun run = RunTool(dir.path(), {"w.txt", "3", "1"});
    stop = true;
    writer.join();
    const std::string where =
        "trial " + std::to_string(trial) + ":\n" + run.out;
    if (run.out.find("\tzamienilem ") != std::string::npos) {
      ++converted;
      EXPECT_EQ(run.status, 0) << where;
      // The converted lines end in CR LF, lines added after the swap in LF.
      const std::string now = *ReadFile(path);
      const std::string backup = *ReadFile(dir / "w.~xt");
      if (count(backup, "\n") != count(now, "\r\n")) {
        ++unseen;
        unseen_trials += "lines only in the backup: " + where;
      }
    } else {
      ++changed;
      EXPECT_NE(run.out.find("\tBLAD: plik zmienil sie w trakcie konwersji"),
                std::string::npos)
          << where;
      EXPECT_EQ(run.status, 1) << where;
    }
    if (testing::Test::HasFailure()) return;
  }
  EXPECT_LE(unseen, kUnseenAllowed) << unseen_trials;
  std::printf(
      "runs that converted: %d, that said the file changed: %d, that lost "
      "a line unseen: %d\n%s",
      converted, changed, unseen, unseen_trials.c_str());
}

// Ctrl+C, SIGTERM and SIGHUP mid-file: the temporary goes, the file and its
// stale backup stay as they were, and the status says which signal it was.
TEST(SafetyTest, InterruptsLeaveTheFileAsItWas) {
  // Large enough that a loaded machine still signals it mid-file.
  const std::string text = LegacyText(160 << 20, 0);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    ScopedTempDir dir;
    WriteFile(dir / "big.txt", text);
    WriteFile(dir / "big.~xt", "stale");
    ToolProcess run(dir.path(), {"big.txt", "3", "1"});
    // The report's two lines come just before the conversion starts; then
    // wait for the temporary to be there.
    ASSERT_TRUE(run.WaitForLines(2));
    bool temporary = false;
    for (int i = 0; i < 5000 && !temporary; ++i) {
      for (const std::string& name : testutil::ListDir(dir.path())) {
        temporary = temporary || IsTemporary(name);
      }
      if (!temporary)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(temporary);
    run.Signal(sig);
    const testutil::ToolRun done = run.Finish();
    EXPECT_EQ(done.status, 128 + sig) << done.out;
    EXPECT_EQ(testutil::ListDir(dir.path()),
              (std::vector<std::string>{"big.txt", "big.~xt"}))
        << "signal " << sig;
    EXPECT_TRUE(ReadFile(dir / "big.txt") == text) << "signal " << sig;
    EXPECT_EQ(ReadFile(dir / "big.~xt"), "stale");
  }
}

// A reader that opens the name again and again during a conversion sees
// the original, then the conversion, and nothing else. It looks at the size
// first, so that it opens the name often; a whole file it reads to the end.
TEST(SafetyTest, AReaderSeesOnlyTwoContents) {
  ScopedTempDir dir;
  const std::string text = LegacyText(48 << 20, 0);
  const std::string converted = testutil::ConvertedText(text, 3, 1);
  const std::string path = dir / "big.txt";
  WriteFile(path, text);
  std::atomic<bool> done{false};
  std::atomic<int> looks{0};
  std::set<std::string> seen;
  std::thread reader([&] {
    std::string bytes;
    while (!done) {
      ++looks;
      const int fd = open(path.c_str(), O_RDONLY);
      struct stat st;
      if (fd < 0 || fstat(fd, &st) != 0) {
        seen.insert("missing");
        if (fd >= 0) close(fd);
        continue;
      }
      const auto size = static_cast<std::size_t>(st.st_size);
      if (size != text.size() && size != converted.size()) {
        seen.insert("a part, " + std::to_string(size) + " bytes");
      } else {
        bytes.resize(size);
        std::size_t got = 0;
        for (ssize_t n;
             got < size && (n = read(fd, &bytes[got], size - got)) > 0;) {
          got += static_cast<std::size_t>(n);
        }
        seen.insert(bytes == text        ? "original"
                    : bytes == converted ? "conversion"
                                         : "other");
      }
      close(fd);
    }
  });
  while (looks < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const testutil::ToolRun run = RunTool(dir.path(), {"big.txt", "3", "1"});
  for (const int after = looks + 2; looks < after;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  done = true;
  reader.join();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(seen, (std::set<std::string>{"conversion", "original"}));
}

// Runs over the same files at once: one holds the directory and converts,
// the others change nothing and say why. 3 to 12 is done once: a second
// run in turn finds nothing to change, so every original stays at hand.
TEST(SafetyTest, RunsAtOnce) {
  Files originals;
  for (int i = 0; i < 200; ++i) {
    originals["f" + std::to_string(i) + ".txt"] = LegacyText(1024, i);
  }
  const std::string busy =
      "\tBLAD: w katalogu dziala juz inny przebieg programu - plik "
      "pozostal bez zmian!\n";
  int losers = 0;
  for (int round = 0; round < 10; ++round) {
    ScopedTempDir dir;
    for (const auto& [name, bytes] : originals) WriteFile(dir / name, bytes);
    std::vector<std::unique_ptr<ToolProcess>> runs;
    for (int i = 0; i < 8; ++i) {
      runs.push_back(std::make_unique<ToolProcess>(
          dir.path(), std::vector<std::string>{"*.txt", "3", "12"}));
    }
    for (auto& run : runs) {
      const testutil::ToolRun done = run->Finish();
      if (done.out.find(busy) != std::string::npos) {
        ++losers;
        EXPECT_EQ(done.out.find("zamienilem"), std::string::npos) << done.out;
        EXPECT_EQ(done.status, 1);
      } else {
        EXPECT_EQ(done.status, 0) << done.out;
      }
    }
    ExpectEveryOriginalKept(dir.path(), originals, 3, 12, false,
                            "round " + std::to_string(round));
    if (testing::Test::HasFailure()) return;
  }
  EXPECT_GT(losers, 0) << "no two runs ever met";
}

// Another user renames the directory and puts a link to another one in its
// place while the first, large file converts: the run goes on in the
// directory it opened, and nothing in the other changes.
TEST(SafetyTest, DirectorySwappedForALinkMidRun) {
  ScopedTempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);  // the other user gets in
  const std::string parent = dir / "shared";
  ASSERT_EQ(mkdir(parent.c_str(), 0777), 0);
  ASSERT_EQ(chmod(parent.c_str(), 0777), 0);
  const std::string d = parent + "/d";
  const std::string other = dir / "other";
  ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  const std::string big = LegacyText(64 << 20, 0);
  WriteFile(d + "/a.txt", big);
  WriteFile(d + "/b.txt", LegacyText(100, 1));
  for (const char* name : {"a.txt", "b.txt"}) {
    WriteFile(other + "/" + name, "not yours\n");
  }
  const Files other_before = testutil::DirectoryContent(other);

  ToolProcess run(dir.path(), {"shared/d/*.txt", "3", "4"});
  ASSERT_TRUE(run.WaitForLines(2));
  const pid_t swapper = fork();
  if (swapper == 0) {
    // As somebody else, where the test runs as root.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    const std::string moved = parent + "/d.old";
    if (rename(d.c_str(), moved.c_str()) != 0) _exit(3);
    if (symlink(other.c_str(), d.c_str()) != 0) _exit(4);
    _exit(0);
  }
  int status = 0;
  waitpid(swapper, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const testutil::ToolRun done = run.Finish();
  EXPECT_EQ(done.status, 0) << done.out;
  EXPECT_TRUE(testutil::DirectoryContent(other) == other_before);
  const Files moved = testutil::DirectoryContent(parent + "/d.old");
  EXPECT_TRUE(moved.at("a.~xt") == big);
  EXPECT_EQ(moved.count("b.~xt"), 1u);
}

TEST(SafetyTest, AclAndExtendedAttributesAreKept) {
  ScopedTempDir dir;
  const std::string file = dir / "a.txt";
  WriteFile(file, LegacyText(100, 0));
  if (setxattr(file.c_str(), "user.note", "kept", 4, 0) != 0) {
    GTEST_SKIP() << "no user extended attributes here";
  }
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  // Everybody may read, but the ACL keeps one user out.
  const std::string setfacl =
      "setfacl -m u:nobody:--- '" + file + "' 2>/dev/null";
  const bool acl = std::system(setfacl.c_str()) == 0;
  const auto acl_of = [](const std::string& path) {
    std::string text;
    FILE* p = popen(("getfacl -cp '" + path + "' 2>/dev/null").c_str(), "r");
    char line[256];
    while (p && fgets(line, sizeof line, p)) text += line;
    if (p) pclose(p);
    return text;
  };
  const std::string acl_before = acl ? acl_of(file) : "";
  const testutil::ToolRun run = RunTool(dir.path(), {"a.txt", "3", "4"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out.find("UWAGA"), std::string::npos) << run.out;
  char value[16] = {};
  EXPECT_EQ(getxattr(file.c_str(), "user.note", value, sizeof value), 4);
  EXPECT_STREQ(value, "kept");
  if (acl) {
    EXPECT_NE(acl_before.find("user:nobody:---"), std::string::npos);
    EXPECT_EQ(acl_of(file), acl_before);
  } else {
    std::printf("ACL part skipped: setfacl is not installed\n");
  }
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// Run by another user in a shared folder, the program cannot give the new
// file the original's owner and group: it says so, keeps no bit meant for
// the group, and (refused a hard link to a file not its own) swaps by two
// renames.
TEST(SafetyTest, AnotherUsersFileIsNarrowedNotWidened) {
  PRZEKOD_NEEDS(geteuid() == 0, "needs root to be another user");
  ScopedTempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  const std::string text = LegacyText(100, 0);
  WriteFile(dir / "a.txt", text);
  ASSERT_EQ(chmod((dir / "a.txt").c_str(), 0664), 0);
  testutil::RunOptions options;
  options.as_nobody = true;
  const testutil::ToolRun run =
      RunTool(dir.path(), {"a.txt", "3", "4"}, options);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("\tUWAGA: nie mozna zachowac wlasciciela, uprawnien "
                         "ani atrybutow - dostep do pliku ograniczono!\n"
                         "\t\tprzyczyna: brak uprawnien\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(ReadFile(dir / "a.txt"), testutil::ConvertedText(text, 3, 4));
  EXPECT_EQ(ReadFile(dir / "a.~xt"), text);
  struct stat st;
  ASSERT_EQ(stat((dir / "a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0604u) << std::oct << st.st_mode;
  ASSERT_EQ(stat((dir / "a.~xt").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);  // the original itself, untouched
}

// przekod "*.txt" 3 4 > raport.txt must not convert its own report.
TEST(SafetyTest, ItsOwnReportIsNotMatched) {
  ScopedTempDir dir;
  WriteFile(dir / "a.txt", LegacyText(100, 0));
  testutil::RunOptions options;
  options.stdout_file = dir / "raport.txt";
  const testutil::ToolRun run =
      RunTool(dir.path(), {"*.txt", "3", "4"}, options);
  EXPECT_EQ(run.status, 0);
  const std::string report = ReadFile(dir / "raport.txt").value_or("");
  EXPECT_EQ(report.find("raport"), std::string::npos) << report;
  EXPECT_NE(report.find("Przekonwertowalem 1 plikow."), std::string::npos);
  EXPECT_FALSE(testutil::Exists(dir / "raport.~xt"));
}

// Control bytes in a name are shown as '?': no escape sequence reaches the
// terminal, and no name can forge a report line.
TEST(SafetyTest, NamesCannotDriveTheTerminal) {
  ScopedTempDir dir;
  const std::string ansi = "a\x1b[31mred\x1b[2J.txt";
  const std::string forged = "b\n\tBLAD: forged\x7f.txt";
  // CSI as U+009B, as a lone byte (a terminal of single bytes obeys it),
  // beside letters whose UTF-8 holds the same bytes (\xC5\x9A is Ś).
  const std::string c1 =
      "c\xC2\x9B"
      "2J\x9B"
      "1A\xC5\x9A.txt";
  WriteFile(dir / ansi, "\xB9\r\n");
  WriteFile(dir / forged, "plain\r\n");
  WriteFile(dir / c1, "plain\r\n");
  const testutil::ToolRun run = RunTool(dir.path(), {"*.txt", "3"});
  EXPECT_EQ(run.out,
            ">We. : \"a?[31mred?[2J.txt\"\t> Standard we.: CodePage 1250 "
            "(Windows)\n"
            "<Wy. : \"a?[31mred?[2J.~xt\"\t< Standard wy.: CodePage 1250 "
            "(Windows)\n"
            "\t\tUWAGA!: Standard wejsciowy i wyjsciowy sa takie same!\n"
            "\tplik pozostal bez zmian - nie ma w nim nic do zamiany.\n"
            ">We. : \"b??BLAD: forged?.txt\"\t> Standard we.: NIEROZPOZNANY\n"
            "<Wy. : BRAK\t< Standard wy.: BRAK\n"
            ">We. : \"c?2J?1A\xC5\x9A.txt\"\t> Standard we.: NIEROZPOZNANY\n"
            "<Wy. : BRAK\t< Standard wy.: BRAK\n"
            "\nPrzekonwertowalem 1 plikow.\n"
            "\t\t\t\t\t\tprzekod " PRZEKOD_VERSION "\n");
  // The files themselves keep their names.
  EXPECT_TRUE(testutil::Exists(dir / ansi));
  EXPECT_TRUE(testutil::Exists(dir / forged));
  EXPECT_TRUE(testutil::Exists(dir / c1));
}

// UTF-8 and binary files beside legacy texts: in the short form only the
// legacy ones are converted; the others are not recognised and untouched.
TEST(SafetyTest, ShortFormLeavesTextOfTodayAlone) {
  ScopedTempDir dir;
  const Files today = {
      {"utf8.txt", "Zażółć gęślą jaźń\r\n"},
      {"bom.txt", "\xEF\xBB\xBFplain\r\n"},
      {"quotes.txt", "\xE2\x80\x9CYes\xE2\x80\x9D \xE2\x80\x93 no\r\n"},
      {"image.txt", testutil::Bytes({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A,
                                     0x0A, 0x00, 0x00, 0x00, 0x0D, 0xA5})},
      {"zero.txt", testutil::Bytes({0xB9, 0x00, 0xB9})},
      {"utf16.txt", testutil::Bytes({0xFF, 0xFE, 0x05, 0x01, 0x0D, 0x00})},
  };
  const Files legacy = {
      {"cp1250.txt", testutil::Encode("Zażółć gęślą jaźń\r\n", 3)},
      {"cp852.txt", testutil::SampleTextIn(2)},
      {"mazovia.txt", testutil::SampleTextIn(1)},
      {"iso.txt", testutil::SampleTextIn(4)},
  };
  for (const auto& [name, bytes] : today) WriteFile(dir / name, bytes);
  for (const auto& [name, bytes] : legacy) WriteFile(dir / name, bytes);
  const testutil::ToolRun run = RunTool(dir.path(), {"*.txt", "12"});
  EXPECT_EQ(run.status, 0);
  const Files after = testutil::DirectoryContent(dir.path());
  for (const auto& [name, bytes] : today) {
    EXPECT_EQ(after.at(name), bytes) << name;
    EXPECT_EQ(after.count(przekod::MakeBackupName(name)), 0u) << name;
    EXPECT_NE(run.out.find(">We. : \"" + name +
                           "\"\t> Standard we.: NIEROZPOZNANY\n"),
              std::string::npos)
        << name;
  }
  for (const auto& [name, bytes] : legacy) {
    EXPECT_EQ(after.at(przekod::MakeBackupName(name)), bytes) << name;
  }
  EXPECT_NE(run.out.find("Przekonwertowalem 4 plikow."), std::string::npos)
      << run.out;
}

}  // namespace
