// The Linux platform layer's swap, lock, temporary files and read at an
// offset, called directly: both ways of swapping (a hard link, or two
// renames where links are refused) must keep the original and never
// replace a taken backup.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/hidden_name.h"
#include "platform/platform.h"
#include "tests/test_util.h"

namespace {

using platform::SwapResult;
using testutil::ReadFile;
using testutil::WriteFile;

const platform::Services& Sys() { return platform::System(); }

// Runs swap_in in a child, as the user nobody where the test is root: the
// kernel then refuses a hard link to root's file that nobody may not write
// (protected_hardlinks), which is how the two-rename way is reached here.
int SwapInChild(const std::string& dir, bool as_nobody, bool replace) {
  const pid_t child = fork();
  if (child == 0) {
    if (as_nobody && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    const platform::DirHandle d = Sys().open_directory(dir + "/").value;
    platform::FileIdentity read;
    if (!Sys().identify(d, "a.txt", &read).value) _exit(101);
    const SwapResult result =
        Sys().swap_in(d, ".a.txt.tmp", "a.txt", read, "a.~xt", replace).result;
    // What came out of the name may be left under the temporary's name,
    // for the caller to discard; a swap that did not happen leaves the
    // temporary as it was, which the cases check.
    if (result == SwapResult::kSwapped) {
      Sys().discard_temporary(d, ".a.txt.tmp");
    }
    _exit(static_cast<int>(result));
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SwapTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    PRZEKOD_NEEDS(!GetParam() || geteuid() == 0, "needs root");
    ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
    WriteFile(dir_ / "a.txt", "original");
    WriteFile(dir_ / ".a.txt.tmp", "new");
    ASSERT_EQ(chmod((dir_ / "a.txt").c_str(), 0644), 0);
  }
  testutil::ScopedTempDir dir_;
};

TEST_P(SwapTest, KeepsTheOriginalAsTheBackup) {
  EXPECT_EQ(SwapInChild(dir_.path(), GetParam(), false),
            static_cast<int>(SwapResult::kSwapped));
  EXPECT_EQ(testutil::DirectoryContent(dir_.path()),
            (std::map<std::string, std::string>{{"a.txt", "new"},
                                                {"a.~xt", "original"}}));
}

TEST_P(SwapTest, NeverReplacesATakenBackup) {
  WriteFile(dir_ / "a.~xt", "someone else's");
  EXPECT_EQ(SwapInChild(dir_.path(), GetParam(), false),
            static_cast<int>(SwapResult::kBackupTaken));
  EXPECT_EQ(testutil::DirectoryContent(dir_.path()),
            (std::map<std::string, std::string>{{".a.txt.tmp", "new"},
                                                {"a.txt", "original"},
                                                {"a.~xt", "someone else's"}}));
}

using Files = std::map<std::string, std::string>;

// What is at the backup name before, whether the caller lets it go, and
// what the swap must leave: an earlier backup goes with a swap that succeeds
// (one that fails keeps it: see the end-to-end cases under strace), a
// directory never.
TEST_P(SwapTest, ReplacesOnlyABackupThatMayGo) {
  struct Case {
    const char* what;
    const char* backup;  // nullptr: none; "/": a directory
    bool replace;
    SwapResult result;
    Files after;
  };
  const Case cases[] = {
      {"an earlier backup",
       "earlier",
       true,
       SwapResult::kSwapped,
       {{"a.txt", "new"}, {"a.~xt", "original"}}},
      {"a directory",
       "/",
       false,
       SwapResult::kBackupTaken,
       {{".a.txt.tmp", "new"}, {"a.txt", "original"}, {"a.~xt", ""}}},
  };
  for (const Case& c : cases) {
    SetUp();
    testutil::ScopedTempDir& dir = dir_;
    if (c.backup != nullptr && std::string(c.backup) == "/") {
      ASSERT_EQ(mkdir((dir / "a.~xt").c_str(), 0777), 0);
    } else if (c.backup != nullptr) {
      WriteFile(dir / "a.~xt", c.backup);
      ASSERT_EQ(chmod((dir / "a.~xt").c_str(), 0666), 0);
    }
    EXPECT_EQ(SwapInChild(dir.path(), GetParam(), c.replace),
              static_cast<int>(c.result))
        << c.what;
    EXPECT_EQ(testutil::DirectoryContent(dir.path()), c.after) << c.what;
    EXPECT_EQ(c.backup != nullptr && std::string(c.backup) == "/",
              rmdir((dir / "a.~xt").c_str()) == 0)
        << c.what;
    for (const std::string& name : testutil::ListDir(dir.path())) {
      ASSERT_EQ(unlink((dir / name).c_str()), 0) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(LinkOrRenames, SwapTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) {
                           return p.param ? "TwoRenames" : "HardLink";
                         });

// A thread that holds the interrupts while the main thread does (a worker
// starting a thread of its own) gives the main thread its own mask back:
// interrupts held on it for good would never be handled.
TEST(InterruptsTest, HoldingOnAnotherThreadRestoresEachItsOwn) {
  auto blocked = [] {
    sigset_t now;
    pthread_sigmask(SIG_SETMASK, nullptr, &now);
    return sigismember(&now, SIGINT) == 1;
  };
  ASSERT_FALSE(blocked());
  Sys().hold_interrupts(true);
  bool held_there = false;
  bool still_held_there = false;
  std::thread other([&] {
    held_there = blocked();  // as the thread it was started from
    Sys().hold_interrupts(true);
    Sys().hold_interrupts(false);
    still_held_there = blocked();
  });
  other.join();
  Sys().hold_interrupts(false);
  EXPECT_TRUE(held_there);
  EXPECT_TRUE(still_held_there);
  EXPECT_FALSE(blocked());
}

// Holds nest, with the layer's own blocking inside them (a create): the
// interrupts come back at the last release, not before, and not never.
TEST(InterruptsTest, HoldsNestAndTheLastRestores) {
  auto blocked = [] {
    sigset_t now;
    pthread_sigmask(SIG_SETMASK, nullptr, &now);
    return sigismember(&now, SIGINT) == 1 && sigismember(&now, SIGHUP) == 1;
  };
  testutil::ScopedTempDir dir;
  WriteFile(dir / "a.txt", "x");
  const platform::DirHandle d = Sys().open_directory(dir.path() + "/").value;
  platform::FileIdentity id;
  const platform::FileHandle in = Sys().open_for_reading(d, "a.txt", &id).value;
  ASSERT_NE(in, platform::kNoFile);
  ASSERT_FALSE(blocked());
  Sys().hold_interrupts(true);
  Sys().hold_interrupts(true);
  const platform::Temporary temp = Sys().create_temporary(d, "a.txt", in);
  ASSERT_NE(temp.file, platform::kNoFile);
  EXPECT_TRUE(blocked());
  Sys().hold_interrupts(false);
  EXPECT_TRUE(blocked());
  Sys().hold_interrupts(false);
  EXPECT_FALSE(blocked());
  Sys().close(temp.file);
  Sys().close(in);
  EXPECT_TRUE(Sys().discard_temporary(d, temp.name).value);
  Sys().close_directory(d);
}

// A writer asking for a file read is seen whichever thread opened it: one
// still running, its lease's break signalled to the process (the way
// workers run, the signal blocked there), or one ended, to which the
// system signals nothing.
TEST(LeaseTest, AWriterIsSeenWhateverBecameOfTheOpeningThread) {
  for (const bool opener_ends : {false, true}) {
    testutil::ScopedTempDir dir;
    WriteFile(dir / "a.txt", "x");
    const platform::DirHandle d = Sys().open_directory(dir.path() + "/").value;
    platform::FileHandle in = platform::kNoFile;
    std::mutex mutex;
    std::condition_variable changed;
    bool opened = false;
    bool checked = false;
    Sys().hold_interrupts(true);  // as workers start
    std::thread opener([&] {
      platform::FileIdentity id;
      const platform::FileHandle file =
          Sys().open_for_reading(d, "a.txt", &id).value;
      std::unique_lock<std::mutex> lock(mutex);
      in = file;
      opened = true;
      changed.notify_all();
      if (!opener_ends) changed.wait(lock, [&] { return checked; });
    });
    Sys().hold_interrupts(false);
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return opened; });
    }
    if (opener_ends) opener.join();
    ASSERT_NE(in, platform::kNoFile);
    EXPECT_TRUE(Sys().unwritten(in));
    const int writer =
        open((dir / "a.txt").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    const int refused = writer < 0 ? errno : 0;
    if (writer >= 0) close(writer);
    const bool unwritten = Sys().unwritten(in);
    {
      std::lock_guard<std::mutex> lock(mutex);
      checked = true;
    }
    changed.notify_all();
    if (!opener_ends) opener.join();
    Sys().close(in);
    Sys().close_directory(d);
    PRZEKOD_NEEDS(refused == EWOULDBLOCK, "no read lease here");
    EXPECT_FALSE(unwritten) << (opener_ends ? "opener ended" : "opener runs");
  }
}

TEST(LockTest, ASecondLockIsBusyAndGoesWithTheDirectory) {
  testutil::ScopedTempDir dir;
  const platform::DirHandle first = Sys().open_directory(dir.path()).value;
  const platform::DirHandle second = Sys().open_directory(dir.path()).value;
  ASSERT_EQ(Sys().lock_directory(first), platform::LockResult::kLocked);
  EXPECT_EQ(Sys().lock_directory(second), platform::LockResult::kBusy);
  Sys().close_directory(first);
  EXPECT_EQ(Sys().lock_directory(second), platform::LockResult::kLocked);
  Sys().close_directory(second);
}

TEST(TemporaryTest, IsHiddenPrivateUntilSetAndTakesTheOriginalsBits) {
  testutil::ScopedTempDir dir;
  WriteFile(dir / "list.txt", "x");
  ASSERT_EQ(chmod((dir / "list.txt").c_str(), 0640), 0);
  const platform::DirHandle d = Sys().open_directory(dir.path()).value;
  platform::FileIdentity id;
  const platform::FileHandle in =
      Sys().open_for_reading(d, "list.txt", &id).value;
  ASSERT_NE(in, platform::kNoFile);
  const platform::Temporary temp = Sys().create_temporary(d, "list.txt", in);
  ASSERT_NE(temp.file, platform::kNoFile);
  // In the run's own hidden directory, kept to this user, out of the
  // folder's lock.
  const std::string::size_type slash = temp.name.find('/');
  ASSERT_NE(slash, std::string::npos) << temp.name;
  EXPECT_TRUE(platform::IsWorkDirName(temp.name.substr(0, slash))) << temp.name;
  platform::Leftover made;
  ASSERT_TRUE(platform::ParseHiddenName(temp.name.substr(slash + 1), &made))
      << temp.name;
  EXPECT_EQ(made.kind, platform::LeftoverKind::kTemporary);
  EXPECT_EQ(made.name, "list.txt");
  struct stat own;
  ASSERT_EQ(lstat((dir / temp.name.substr(0, slash)).c_str(), &own), 0);
  EXPECT_TRUE(S_ISDIR(own.st_mode));
  EXPECT_EQ(own.st_mode & 07777, 0700u);
  EXPECT_TRUE(temp.attributes_kept);
  struct stat st;
  ASSERT_EQ(fstat(static_cast<int>(temp.file), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  Sys().close(temp.file);
  Sys().close(in);
  EXPECT_TRUE(Sys().discard_temporary(d, temp.name).value);
  EXPECT_EQ(testutil::ListDir(dir.path() + "/" + temp.name.substr(0, slash)),
            std::vector<std::string>{});
  // The hidden directory goes with the folder.
  Sys().close_directory(d);
  EXPECT_EQ(testutil::ListDir(dir.path()),
            std::vector<std::string>{"list.txt"});
}

// More temporaries in flight than an interrupt can remove: the one too
// many is refused as when handles run out (the pipeline then does the file
// with fewer at once), never given a slot still held, whose file an
// interrupt would then leave behind. A slot whose discard failed is given
// again. Run in a child, which an interrupt then ends.
TEST(TemporaryTest, OneTooManyIsRefusedAndAnInterruptRemovesEveryOther) {
  PRZEKOD_NEEDS(geteuid() == 0, "needs root");  // a directory no unlink takes
  testutil::ScopedTempDir dir;
  WriteFile(dir / "a.txt", "x");
  const pid_t child = fork();
  if (child == 0) {
    const platform::DirHandle d = Sys().open_directory(dir.path() + "/").value;
    platform::FileIdentity id;
    const platform::FileHandle in = Sys().open_for_reading(d, "a.txt", &id).value;
    if (in == platform::kNoFile) _exit(100);
    std::vector<platform::Temporary> made;
    platform::Failure refused;
    for (int i = 0; i <= platform::kMaxTemporaries; ++i) {
      platform::Temporary temp = Sys().create_temporary(d, "a.txt", in);
      if (temp.file == platform::kNoFile) {
        refused = temp.why;
        break;
      }
      made.push_back(temp);
    }
    if (made.size() > platform::kMaxTemporaries) _exit(1);
    if (refused.cause != platform::Cause::kTooManyOpen) _exit(2);
    // The first one's discard fails: a directory is at its name.
    const std::string first = dir / made[0].name;
    Sys().close(made[0].file);
    if (rename(first.c_str(), (dir / "moved").c_str()) != 0 ||
        mkdir(first.c_str(), 0700) != 0) {
      _exit(101);
    }
    if (Sys().discard_temporary(d, made[0].name).value) _exit(3);
    if (Sys().create_temporary(d, "a.txt", in).file == platform::kNoFile) {
      _exit(4);
    }
    raise(SIGINT);
    _exit(102);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  // Left: the file, the first temporary moved away, and the run's hidden
  // directory, kept by the one entry no unlink could take.
  std::vector<std::string> left = testutil::ListDir(dir.path());
  ASSERT_EQ(left.size(), 3u) << testing::PrintToString(left);
  EXPECT_EQ(left[1], "a.txt");
  EXPECT_EQ(left[2], "moved");
  EXPECT_TRUE(platform::IsWorkDirName(left[0])) << left[0];
  const std::vector<std::string> inside = testutil::ListDir(dir / left[0]);
  ASSERT_EQ(inside.size(), 1u) << testing::PrintToString(inside);
  struct stat st;
  ASSERT_EQ(lstat((dir / (left[0] + "/" + inside[0])).c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// What a file opened for reading is kept with is the file's, not its
// number's: closed on another thread, and the number given to another
// file, it must not make a temporary like the first.
TEST(TemporaryTest, TakesTheBitsOfTheFileNowAtItsNumber) {
  testutil::ScopedTempDir dir;
  WriteFile(dir / "x.txt", "x");
  WriteFile(dir / "y.txt", "y");
  ASSERT_EQ(chmod((dir / "x.txt").c_str(), 0640), 0);
  ASSERT_EQ(chmod((dir / "y.txt").c_str(), 0604), 0);
  const platform::DirHandle d = Sys().open_directory(dir.path() + "/").value;
  platform::FileIdentity id;
  const platform::FileHandle x = Sys().open_for_reading(d, "x.txt", &id).value;
  ASSERT_NE(x, platform::kNoFile);
  platform::FileHandle y = platform::kNoFile;
  std::thread other([&] {
    Sys().close(x);
    platform::FileIdentity y_id;
    y = Sys().open_for_reading(d, "y.txt", &y_id).value;
  });
  other.join();
  ASSERT_EQ(y, x) << "the number is not given again";
  const platform::Temporary temp = Sys().create_temporary(d, "y.txt", y);
  ASSERT_NE(temp.file, platform::kNoFile);
  struct stat st;
  ASSERT_EQ(fstat(static_cast<int>(temp.file), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  Sys().close(temp.file);
  Sys().close(y);
  EXPECT_TRUE(Sys().discard_temporary(d, temp.name).value);
  Sys().close_directory(d);
}

// Only the directory the run made goes with the folder: another put at its
// name meanwhile (its own moved away) stays.
TEST(TemporaryTest, ADirectoryPutInPlaceOfItsOwnStays) {
  testutil::ScopedTempDir dir;
  WriteFile(dir / "list.txt", "x");
  const platform::DirHandle d = Sys().open_directory(dir.path()).value;
  platform::FileIdentity id;
  const platform::FileHandle in =
      Sys().open_for_reading(d, "list.txt", &id).value;
  ASSERT_NE(in, platform::kNoFile);
  const platform::Temporary temp = Sys().create_temporary(d, "list.txt", in);
  ASSERT_NE(temp.file, platform::kNoFile);
  Sys().close(temp.file);
  Sys().close(in);
  EXPECT_TRUE(Sys().discard_temporary(d, temp.name).value);
  const std::string own = temp.name.substr(0, temp.name.find('/'));
  ASSERT_EQ(rename((dir / own).c_str(), (dir / "moved").c_str()), 0);
  ASSERT_EQ(mkdir((dir / own).c_str(), 0700), 0);
  Sys().close_directory(d);
  EXPECT_EQ(testutil::ListDir(dir.path()),
            (std::vector<std::string>{own, "list.txt", "moved"}));
}

// Each call gives the cause of its own failure, whatever thread makes it:
// files prepared on several threads must not report each other's causes.
// A read at an offset gives the bytes there, none at or past the end, and
// leaves the place read goes on from where it was.
TEST(ReadAtTest, ReadsThereAndLeavesTheReadingWhereItWas) {
  testutil::ScopedTempDir dir;
  WriteFile(dir / "a.txt", "0123456789");
  const platform::DirHandle d = Sys().open_directory(dir.path() + "/").value;
  platform::FileIdentity identity;
  const platform::FileHandle f =
      Sys().open_for_reading(d, "a.txt", &identity).value;
  ASSERT_NE(f, platform::kNoFile);
  char buffer[16];
  ASSERT_EQ(Sys().read(f, buffer, 3).value, 3);
  const struct {
    std::uint64_t at;
    std::size_t size;
    std::string bytes;
  } cases[] = {
      {0, 4, "0123"}, {7, 8, "789"}, {10, 4, ""}, {20, 4, ""}, {3, 1, "3"},
  };
  for (const auto& c : cases) {
    const std::int64_t got = Sys().read_at(f, buffer, c.size, c.at).value;
    ASSERT_GE(got, 0) << c.at;
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got)), c.bytes)
        << c.at;
  }
  const std::int64_t rest = Sys().read(f, buffer, sizeof buffer).value;
  ASSERT_GE(rest, 0);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(rest)), "3456789");
  Sys().close(f);
  Sys().close_directory(d);
}

TEST(FailureTest, ComesWithTheCallThatFailed) {
  testutil::ScopedTempDir dir;
  const platform::DirHandle d = Sys().open_directory(dir.path() + "/").value;
  ASSERT_NE(d, platform::kNoDirectory);
  char byte;
  const platform::Result<std::int64_t> read =
      Sys().read(platform::kNoFile, &byte, 1);
  ASSERT_EQ(read.value, -1);
  EXPECT_EQ(read.why.code, EBADF);
  std::thread other([d] {
    platform::FileIdentity id;
    const platform::Result<platform::FileHandle> opened =
        Sys().open_for_reading(d, "missing", &id);
    EXPECT_EQ(opened.value, platform::kNoFile);
    EXPECT_EQ(opened.why.code, ENOENT);
    EXPECT_EQ(opened.why.cause, platform::Cause::kNotFound);
  });
  other.join();
  // A FIFO opens, then is closed again as no plain file: no system cause.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  platform::FileIdentity id;
  const platform::Result<platform::FileHandle> fifo =
      Sys().open_for_reading(d, "fifo", &id);
  EXPECT_EQ(fifo.value, platform::kNoFile);
  EXPECT_EQ(fifo.why.cause, platform::Cause::kNone);
  // Calls that succeed give none.
  const platform::Result<bool> identified = Sys().identify(d, "fifo", &id);
  EXPECT_TRUE(identified.value);
  EXPECT_EQ(identified.why.cause, platform::Cause::kNone);
  std::vector<std::string> names;
  const platform::Result<bool> found = Sys().find_files(d, "*", &names);
  EXPECT_TRUE(found.value);
  EXPECT_EQ(found.why.cause, platform::Cause::kNone);
  const platform::Result<bool> missing = Sys().identify(d, "missing", &id);
  EXPECT_FALSE(missing.value);
  EXPECT_EQ(missing.why.code, ENOENT);
  const platform::Result<std::string> left = Sys().close_directory(d);
  EXPECT_EQ(left.value, "");
  EXPECT_EQ(left.why.cause, platform::Cause::kNone);
}

// A link at a file's name (put there after the search) is refused as no
// plain file, with no cause: ELOOP there is no loop the user must untie.
TEST(FailureTest, ALinkAtTheNameIsNoLoop) {
  testutil::ScopedTempDir dir;
  WriteFile(dir / "real.txt", "x");
  ASSERT_EQ(symlink("real.txt", (dir / "link.txt").c_str()), 0);
  const platform::DirHandle d = Sys().open_directory(dir.path() + "/").value;
  ASSERT_NE(d, platform::kNoDirectory);
  platform::FileIdentity id;
  const platform::Result<platform::FileHandle> opened =
      Sys().open_for_reading(d, "link.txt", &id);
  EXPECT_EQ(opened.value, platform::kNoFile);
  EXPECT_EQ(opened.why.cause, platform::Cause::kNone);
  Sys().close_directory(d);
}

}  // namespace
