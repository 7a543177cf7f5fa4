// The built program stopped while several files are in flight at once (read,
// converted, waiting for their swap): killed, no original is lost; sent an
// interrupt, no temporary is left; either way the console names exactly the
// files swapped so far, in order.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "converter/backup_name.h"
#include "tests/run_tool.h"
#include "tests/sample_text.h"
#include "tests/test_util.h"

namespace {

using Files = std::map<std::string, std::string>;

struct Trial {
  const char* what;
  int files;
  std::size_t max_size;
  int trials;
  // The short form, detecting each file's standard: files over two blocks
  // are counted on a thread of their own meanwhile.
  bool short_form = false;
};

std::vector<std::string> Args(const Trial& setup) {
  if (setup.short_form) return {"*.txt", "1"};
  return {"*.txt", "3", "1"};
}

// CP1250 text with LF ends, so that every file changes.
Files Originals(const Trial& setup, std::mt19937* random) {
  std::string piece;
  for (char c : testutil::SampleTextIn(3)) {
    if (c != '\r') piece += c;
  }
  Files files;
  for (int i = 0; i < setup.files; ++i) {
    // Long enough for the short form to find letters in.
    const std::size_t least = setup.short_form ? 200 : 1;
    const std::size_t size = std::uniform_int_distribution<std::size_t>(
        least, setup.max_size)(*random);
    std::string text = "file " + std::to_string(i) + "\n";
    while (text.size() < size) text += piece;
    text.resize(size);
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.txt", i);
    files[name] = text;
  }
  return files;
}

// The files the console has reported, in order, and those it has said
// were converted.
struct Reported {
  std::vector<std::string> names;
  std::set<std::string> converted;
};

Reported Parse(const std::string& out) {
  Reported reported;
  const std::string head = ">We. : \"";
  for (std::size_t at = 0; at < out.size();) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) break;  // a line cut by a kill
    const std::string line = out.substr(at, end - at);
    if (line.rfind(head, 0) == 0) {
      reported.names.push_back(
          line.substr(head.size(), line.find('"', head.size()) - head.size()));
    } else if (line.rfind("\tzamienilem ", 0) == 0 && !reported.names.empty()) {
      reported.converted.insert(reported.names.back());
    }
    at = end + 1;
  }
  return reported;
}

// Nothing fails; each name holds its original or its conversion, whose
// backup holds the original. The reported files are the first ones in name
// order, each said to be converted but perhaps the last: those are, the
// unreported ones are untouched and have no backup.
void ExpectExactReport(const std::string& dir, const Files& originals,
                       const std::string& out, bool killed,
                       const std::string& where) {
  EXPECT_EQ(out.find("BLAD"), std::string::npos) << where << "\n" << out;
  const Files now = testutil::DirectoryContent(dir);
  const Reported reported = Parse(out);
  EXPECT_GE(reported.converted.size() + 1, reported.names.size())
      << where << "\n"
      << out;
  std::size_t index = 0;
  for (const auto& [name, original] : originals) {
    const auto at = now.find(name);
    ASSERT_NE(at, now.end()) << name << " is gone: " << where;
    const auto backup = now.find(przekod::MakeBackupName(name));
    const bool shown = index < reported.names.size();
    if (shown) {
      EXPECT_EQ(reported.names[index], name) << where;
    }
    if (at->second != original) {
      EXPECT_TRUE(at->second == testutil::ConvertedText(original, 3, 1))
          << name
          << " holds neither its original nor its conversion: " << where;
      ASSERT_NE(backup, now.end()) << name << "'s backup is gone: " << where;
      EXPECT_TRUE(backup->second == original) << name << ": " << where;
      EXPECT_TRUE(shown) << name << " swapped, not reported: " << where;
    } else {
      EXPECT_EQ(reported.converted.count(name), 0u)
          << name << " reported converted, not swapped: " << where;
      // Between the link and the rename the original has both names.
      if (backup != now.end()) {
        EXPECT_TRUE(backup->second == original) << name << ": " << where;
      }
      if (!shown) {
        EXPECT_TRUE(backup == now.end()) << name << ": " << where;
      }
    }
    ++index;
  }
  for (const auto& [name, bytes] : now) {
    if (testutil::IsProgramsHidden(name)) {
      EXPECT_TRUE(killed) << "left behind: " << name << ", " << where;
    }
  }
}

void StopAtRandomMoments(const std::vector<int>& signals, const Trial& setup,
                         std::mt19937* random) {
  const Files originals = Originals(setup, random);
  // Signals fall anywhere in a run as long as one takes here, now.
  int run_us;
  {
    testutil::ScopedTempDir dir;
    for (const auto& [name, bytes] : originals) {
      testutil::WriteFile(dir / name, bytes);
    }
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(testutil::RunTool(dir.path(), Args(setup)).status, 0);
    run_us =
        static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count());
  }
  for (int trial = 0; trial < setup.trials; ++trial) {
    const int sig = signals[trial % signals.size()];
    testutil::ScopedTempDir dir;
    for (const auto& [name, bytes] : originals) {
      testutil::WriteFile(dir / name, bytes);
    }
    const int delay = std::uniform_int_distribution<int>(0, run_us)(*random);
    testutil::ToolRun done;
    {
      testutil::ToolProcess run(dir.path(), Args(setup));
      std::this_thread::sleep_for(std::chrono::microseconds(delay));
      run.Signal(sig);
      done = run.Finish();
    }
    const std::string where = std::string(setup.what) + ", signal " +
                              std::to_string(sig) + " after " +
                              std::to_string(delay) + " us";
    if (sig != SIGKILL) {
      // Or the run was over before the signal came.
      EXPECT_TRUE(done.status == 128 + sig || done.status == 0)
          << done.status << ", " << where;
    }
    ExpectExactReport(dir.path(), originals, done.out, sig == SIGKILL, where);
    // The same command again finishes the work: every file converted once,
    // from its original, which is at its backup.
    const testutil::ToolRun again = testutil::RunTool(dir.path(), Args(setup));
    EXPECT_EQ(again.status, 0) << where << "\n" << again.out;
    const Files now = testutil::DirectoryContent(dir.path());
    for (const auto& [name, original] : originals) {
      const auto at = now.find(name);
      const auto backup = now.find(przekod::MakeBackupName(name));
      ASSERT_TRUE(at != now.end() && backup != now.end())
          << name << ", run again: " << where;
      EXPECT_TRUE(at->second == testutil::ConvertedText(original, 3, 1))
          << name << " not converted once, run again: " << where;
      EXPECT_TRUE(backup->second == original)
          << name << "'s original lost, run again: " << where;
    }
    if (testing::Test::HasFailure()) return;
  }
}

TEST(PipelineSafetyTest, KilledAtRandomMomentsWithFilesInFlight) {
  std::mt19937 random(20261221);
  StopAtRandomMoments({SIGKILL}, {"40 files of up to 1 MiB", 40, 1 << 20, 30},
                      &random);
}

// Interrupted (SIGINT, SIGTERM, SIGHUP in turn) with files in flight; one
// case for each kind of file, so that ctest runs them side by side.
const std::vector<int> kInterrupts = {SIGINT, SIGTERM, SIGHUP};

TEST(PipelineSafetyTest, InterruptsAtRandomMomentsWithLargeFilesInFlight) {
  std::mt19937 random(20261222);
  StopAtRandomMoments(kInterrupts, {"40 files of up to 1 MiB", 40, 1 << 20, 30},
                      &random);
}

// Most of the time goes into making temporaries: signals fall between an
// exclusive create and its registration. 150 trials, in two cases of their
// own seeds, the longest of the suite otherwise.
TEST(PipelineSafetyTest, InterruptsAtRandomMomentsWithSmallFilesInFlight) {
  std::mt19937 random(20261223);
  StopAtRandomMoments(kInterrupts, {"200 small files", 200, 300, 75}, &random);
}

TEST(PipelineSafetyTest, InterruptsAtOtherMomentsWithSmallFilesInFlight) {
  std::mt19937 random(20261225);
  StopAtRandomMoments(kInterrupts, {"200 small files", 200, 300, 75}, &random);
}

TEST(PipelineSafetyTest, InterruptsAtRandomMomentsInTheShortForm) {
  std::mt19937 random(20261224);
  StopAtRandomMoments(
      kInterrupts,
      {"40 files of up to 1 MiB, short form", 40, 1 << 20, 30, true}, &random);
}

// Where no thread can be started (a limit on processes reached), the run
// does its work alone and to the same end: workers and the counting of a
// large file behind its conversion are only ways of going faster.
TEST(PipelineSafetyTest, NoThreadToStartChangesNothing) {
  PRZEKOD_NEEDS(geteuid() == 0, "needs root to be another user");
  std::string misleading;  // a start in CP852, the rest in CP1250
  while (misleading.size() < 300 * 1024) {
    misleading += testutil::SampleTextIn(2);
  }
  while (misleading.size() < 1300 * 1024) {
    misleading += testutil::SampleTextIn(3);
  }
  Files originals;
  originals["big.txt"] = misleading;
  for (int i = 0; i < 8; ++i) {
    originals["f" + std::to_string(i) + ".txt"] = testutil::SampleTextIn(3);
  }
  // Each run in a folder of nobody's, who may have one process at most.
  auto run = [&](long process_limit) {
    testutil::ScopedTempDir dir;
    EXPECT_EQ(chown(dir.path().c_str(), 65534, 65534), 0);
    for (const auto& [name, bytes] : originals) {
      testutil::WriteFile(dir / name, bytes);
      EXPECT_EQ(chown((dir / name).c_str(), 65534, 65534), 0);
    }
    testutil::RunOptions options;
    options.as_nobody = true;
    options.process_limit = process_limit;
    options.timeout_seconds = 60;
    const testutil::ToolRun done =
        testutil::RunTool(dir.path(), {"*.txt", "4"}, options);
    return std::pair{done, testutil::DirectoryContent(dir.path())};
  };
  const auto [free_run, free_files] = run(-1);
  const auto [alone, alone_files] = run(1);
  ASSERT_EQ(free_run.status, 0) << free_run.out;
  EXPECT_NE(free_run.out.find("we.: CodePage 1250"), std::string::npos);
  EXPECT_EQ(alone.status, 0);
  EXPECT_EQ(alone.out, free_run.out);
  EXPECT_TRUE(testutil::SameFiles(alone_files, free_files));
}

// Many files under a low limit of open files, with workers: running out of
// handles shrinks what is in flight and never fails a file, in both forms.
TEST(PipelineSafetyTest, ALowLimitOfOpenFilesFailsNoFile) {
  std::mt19937 random(7);
  // Long enough for the short form to find letters in each.
  const Trial setup = {"a low limit", 300, 3000, 1, true};
  const Files originals = Originals(setup, &random);
  // 6: the standard three, the folder, one file and its temporary.
  for (const long limit : {16, 6, 7, 11, 24}) {
    for (const bool short_form : {false, true}) {
      testutil::ScopedTempDir dir;
      for (const auto& [name, bytes] : originals) {
        testutil::WriteFile(dir / name, bytes);
      }
      testutil::RunOptions options;
      options.open_file_limit = limit;
      options.timeout_seconds = 120;
      const testutil::ToolRun run = testutil::RunTool(
          dir.path(),
          short_form ? std::vector<std::string>{"*.txt", "1"}
                     : std::vector<std::string>{"*.txt", "3", "1"},
          options);
      const std::string where = "limit " + std::to_string(limit) +
                                (short_form ? ", short form" : "");
      EXPECT_EQ(run.status, 0) << where;
      EXPECT_EQ(run.out.find("BLAD"), std::string::npos)
          << where << ":\n" << run.out.substr(0, 4000);
      EXPECT_NE(run.out.find("Przekonwertowalem 300 plikow."),
                std::string::npos)
          << where;
      Files expected;
      for (const auto& [name, bytes] : originals) {
        expected[name] = testutil::ConvertedText(bytes, 3, 1);
        expected[przekod::MakeBackupName(name)] = bytes;
      }
      // Compared whole, not printed: 600 files.
      EXPECT_TRUE(testutil::DirectoryContent(dir.path()) == expected) << where;
      EXPECT_EQ(testutil::ListDir(dir.path()).size(), expected.size())
          << where;
    }
  }
}

}  // namespace
