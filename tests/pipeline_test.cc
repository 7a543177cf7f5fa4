// The pipeline in process, over the real file system: whatever the number of
// workers, the console and the files end as the main thread alone leaves
// them, and only the main thread says anything, checks a name, swaps or
// removes.
#include "converter/pipeline.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "converter/backup_name.h"
#include "converter/buffers.h"
#include "converter/convert_file.h"
#include "converter/detect.h"
#include "platform/platform.h"
#include "tests/sample_text.h"
#include "tests/test_util.h"

namespace przekod {
namespace {

using platform::DirHandle;
using Files = std::map<std::string, std::string>;

std::thread::id main_thread;
std::atomic<int> off_main{0};  // main-thread calls made on another thread
std::string console;

const platform::Services& Real() { return platform::System(); }
void OnMain() {
  if (std::this_thread::get_id() != main_thread) ++off_main;
}

platform::Services Watched() {
  platform::Services sys = Real();
  sys.write_console = [](const char* text, std::size_t n) {
    OnMain();
    console.append(text, n);
    return true;
  };
  sys.identify = [](DirHandle d, const std::string& n,
                    platform::FileIdentity* id) {
    OnMain();
    return Real().identify(d, n, id);
  };
  sys.entry_exists = [](DirHandle d, const std::string& n) {
    OnMain();
    return Real().entry_exists(d, n);
  };
  sys.remove_entry = [](DirHandle d, const std::string& n) {
    OnMain();
    return Real().remove_entry(d, n);
  };
  sys.swap_in = [](DirHandle d, const std::string& t, const std::string& n,
                   const platform::FileIdentity& read, const std::string& b,
                   bool r) {
    OnMain();
    return Real().swap_in(d, t, n, read, b, r);
  };
  sys.discard_temporary = [](DirHandle d, const std::string& t) {
    OnMain();
    return Real().discard_temporary(d, t);
  };
  sys.wait_for_key = [] {};
  return sys;
}

// A limit on the handles the conversions hold (their files and
// temporaries), as RLIMIT_NOFILE sets one but unknown to the pipeline's
// sizing: every open past it fails as EMFILE does. 0 for none.
int handle_limit = 0;
std::atomic<int> handles_open{0};
const platform::Failure kOutOfHandles = {platform::Cause::kTooManyOpen, 24};

// Takes a handle; false where none is left.
bool TakeHandle() {
  if (handle_limit == 0 || ++handles_open <= handle_limit) return true;
  --handles_open;
  return false;
}

platform::Services Limited() {
  platform::Services sys = Watched();
  sys.handles_left = [](std::size_t want) { return want; };
  sys.open_for_reading = [](DirHandle d, const std::string& n,
                            platform::FileIdentity* id) {
    if (!TakeHandle()) {
      return platform::Result<platform::FileHandle>{platform::kNoFile,
                                                    kOutOfHandles};
    }
    const platform::Result<platform::FileHandle> file =
        Real().open_for_reading(d, n, id);
    if (file.value == platform::kNoFile && handle_limit != 0) --handles_open;
    return file;
  };
  sys.create_temporary = [](DirHandle d, const std::string& n,
                            platform::FileHandle like) {
    if (!TakeHandle()) {
      platform::Temporary none;
      none.why = kOutOfHandles;
      return none;
    }
    const platform::Temporary made = Real().create_temporary(d, n, like);
    if (made.file == platform::kNoFile && handle_limit != 0) --handles_open;
    return made;
  };
  sys.close = [](platform::FileHandle file) {
    if (handle_limit != 0) --handles_open;
    return Real().close(file);
  };
  return sys;
}

// More files than the look-ahead holds, of many kinds: several blocks long,
// empty, already converted, plain ASCII, text of today, in each detectable
// standard, two sharing a backup, one another's backup, a stale backup.
Files Corpus() {
  Files files;
  std::string long_text;
  while (long_text.size() < 600 * 1024) long_text += testutil::SampleTextIn(3);
  for (int i = 0; i < 70; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%02d.txt", i);
    const int standard = 1 + i % 6;
    std::string text = testutil::SampleTextIn(standard);
    text.resize(static_cast<std::size_t>(97 * i) % text.size());
    files[name] = i % 17 == 0 ? long_text : text;
  }
  files["empty.txt"] = "";
  files["plain.txt"] = "abc\r\n";
  files["today.txt"] = "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87\n";
  files["prog.c"] = testutil::SampleTextIn(3);
  files["prog.h"] = testutil::SampleTextIn(3);
  files["a.txt"] = testutil::SampleTextIn(3);
  files["a.~xt"] = testutil::SampleTextIn(3).substr(0, 999);
  files["f05.~xt"] = "stale";
  return files;
}

struct Outcome {
  std::string console;
  Files files;
};

// The driver's loop over the folder with the given workers, and at most
// limit handles held (0: no limit), through the services made is given.
Outcome RunFolder(const Files& corpus, int from, int to, int workers,
                  int limit = 0, platform::Services (*made)() = Limited) {
  testutil::ScopedTempDir dir;
  for (const auto& [name, bytes] : corpus)
    testutil::WriteFile(dir / name, bytes);
  handle_limit = limit;
  handles_open = 0;
  const platform::Services sys = made();
  console.clear();
  Folder folder;
  folder.dir = sys.open_directory(dir.path() + "/").value;
  folder.shown = "d/";
  std::vector<std::string> names;
  EXPECT_TRUE(sys.find_files(folder.dir, "*", &names).value);
  std::vector<std::string> backups;
  EXPECT_TRUE(sys.find_files(folder.dir, "*.~*", &backups).value);
  ListBackups(sys, backups, &folder);
  {
    Pipeline pipeline(sys, &folder, names, from, to, workers);
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (from != 0) {
        pipeline.Convert(i, from, to);
        continue;
      }
      if (pipeline.ConvertDetected(i, to) != DetectedResult::kNotTried) {
        continue;
      }
      platform::Failure why;
      const int found = pipeline.Detect(i, &why);
      if (found > 0) pipeline.Convert(i, found, to);
    }
  }
  sys.close_directory(folder.dir);
  handle_limit = 0;
  return {console, testutil::DirectoryContent(dir.path())};
}

TEST(PipelineTest, WorkersChangeNothingThatCanBeSeen) {
  main_thread = std::this_thread::get_id();
  const Files corpus = Corpus();
  for (const auto& [from, to] : {std::pair{3, 2}, std::pair{0, 4}}) {
    const Outcome alone = RunFolder(corpus, from, to, 0);
    ASSERT_NE(alone.console.find("zamienilem"), std::string::npos);
    for (int workers : {1, 4}) {
      off_main = 0;
      const Outcome run = RunFolder(corpus, from, to, workers);
      const std::string where = "from " + std::to_string(from) + " with " +
                                std::to_string(workers) + " workers";
      EXPECT_EQ(run.console, alone.console) << where;
      // Compared whole, not printed: some files are long.
      EXPECT_TRUE(run.files == alone.files) << where;
      for (const auto& [name, bytes] : run.files) {
        EXPECT_FALSE(testutil::IsProgramsHidden(name)) << name << where;
      }
      EXPECT_EQ(off_main, 0) << where;
    }
  }
}

// Handles running out on the way, in the workers or on the main thread
// while the look-ahead holds them, fail no file: a worker leaves its file
// to the main thread, which lets the look-ahead go where it needs its
// handles. Down to the two one file takes, the end is the same as alone.
TEST(PipelineTest, RunningOutOfHandlesFailsNoFile) {
  main_thread = std::this_thread::get_id();
  const Files corpus = Corpus();
  for (const auto& [from, to] : {std::pair{3, 2}, std::pair{0, 4}}) {
    const Outcome alone = RunFolder(corpus, from, to, 0);
    for (int limit : {2, 3, 6}) {
      off_main = 0;
      const Outcome run = RunFolder(corpus, from, to, 4, limit);
      const std::string where = "from " + std::to_string(from) +
                                " with at most " + std::to_string(limit) +
                                " handles";
      EXPECT_EQ(run.console, alone.console) << where;
      EXPECT_TRUE(run.files == alone.files) << where;
      EXPECT_EQ(off_main, 0) << where;
    }
    // Where even one file cannot have its two, each says so alone.
    const Outcome starved = RunFolder(corpus, from, to, 4, 1);
    EXPECT_NE(starved.console.find("\t\tprzyczyna: za duzo otwartych plikow\n"),
              std::string::npos);
    EXPECT_EQ(starved.console.find("zamienilem"), std::string::npos);
  }
}

// The file whose preparation on a worker runs out of memory at the first
// write of its temporary, in either form: after the temporary was made,
// whatever the number of reads the file takes.
std::string starving;
std::atomic<platform::FileHandle> starved{platform::kNoFile};
std::atomic<int> starved_writes{0};

platform::Services Starving() {
  platform::Services sys = Watched();
  sys.create_temporary = [](DirHandle d, const std::string& n,
                            platform::FileHandle like) {
    const platform::Temporary made = Real().create_temporary(d, n, like);
    if (n == starving && std::this_thread::get_id() != main_thread &&
        starved_writes == 0) {
      starved = made.file;
    }
    return made;
  };
  sys.write = [](platform::FileHandle file, const void* data,
                 std::size_t size) {
    if (file != platform::kNoFile && file == starved.load()) {
      starved = platform::kNoFile;
      ++starved_writes;
      throw std::bad_alloc();
    }
    return Real().write(file, data, size);
  };
  return sys;
}

// Memory running out on a worker fails that file alone, with no temporary
// or handle of it left, and every other file ends as without it: uncaught,
// the throw would end the run there, its temporaries left behind.
TEST(PipelineTest, AWorkerOutOfMemoryFailsThatFileAlone) {
  main_thread = std::this_thread::get_id();
  const Files corpus = Corpus();
  const std::size_t open_before = testutil::ListDir("/proc/self/fd").size();
  for (const char* name : {"f07.txt", "f17.txt"}) {  // one block, three
    for (const auto& [from, to] : {std::pair{3, 2}, std::pair{0, 4}}) {
      const std::string where =
          std::string(name) + (from == 0 ? ", short form" : "");
      const Outcome alone = RunFolder(corpus, from, to, 0);
      starving = name;
      starved_writes = 0;
      const Outcome run = RunFolder(corpus, from, to, 4, 0, Starving);
      starving.clear();
      ASSERT_EQ(starved_writes, 1) << where << ": it never ran out";
      Files expected = alone.files;
      expected[name] = corpus.at(name);
      expected.erase(MakeBackupName(name));
      EXPECT_TRUE(run.files == expected) << where;
      const std::string failed =
          from != 0 ? "\tBLAD: nie mozna zapisac pliku - plik pozostal bez "
                      "zmian!\n"
                    : "\tBLAD: nie mozna odczytac pliku - plik pozostal bez "
                      "zmian!\n";
      // Its own lines: from its name to the next file's.
      const std::size_t at = run.console.find(std::string("d/") + name);
      ASSERT_NE(at, std::string::npos) << where;
      const std::string own =
          run.console.substr(at, run.console.find(">We.", at) - at);
      EXPECT_NE(own.find(failed), std::string::npos) << where << ":\n" << own;
      EXPECT_EQ(testutil::ListDir("/proc/self/fd").size(), open_before)
          << where;
    }
  }
}

// A file passed over (the driver asks for a later one) and the files never
// asked for are let go, their temporaries removed, nothing changed.
TEST(PipelineTest, FilesNotAskedForAreLeftAsTheyWere) {
  main_thread = std::this_thread::get_id();
  testutil::ScopedTempDir dir;
  Files corpus;
  for (int i = 0; i < 12; ++i) {
    corpus["f" + std::to_string(10 + i) + ".txt"] = testutil::SampleTextIn(3);
  }
  for (const auto& [name, bytes] : corpus)
    testutil::WriteFile(dir / name, bytes);
  const platform::Services sys = Watched();
  // Each file prepared ahead keeps its original open for its swap: those
  // passed over are closed too, or their descriptors and leases would stay.
  const std::size_t open_before = testutil::ListDir("/proc/self/fd").size();
  Folder folder;
  folder.dir = sys.open_directory(dir.path() + "/").value;
  std::vector<std::string> names;
  EXPECT_TRUE(sys.find_files(folder.dir, "*", &names).value);
  {
    Pipeline pipeline(sys, &folder, names, 3, 1, 4);
    EXPECT_EQ(pipeline.Convert(4, 3, 1), ConvertResult::kConverted);
  }
  sys.close_directory(folder.dir);
  EXPECT_EQ(testutil::ListDir("/proc/self/fd").size(), open_before);
  Files expected = corpus;
  expected["f14.txt"] = testutil::ConvertedText(corpus["f14.txt"], 3, 1);
  expected["f14.~xt"] = corpus["f14.txt"];
  EXPECT_TRUE(testutil::DirectoryContent(dir.path()) == expected);
  EXPECT_EQ(testutil::ListDir(dir.path()).size(), expected.size());
}

// Three names of one file (hard links), each prepared before any is
// swapped, as workers prepare them: the swap of one moves the file's change
// time on (its link and renames), which the others' checks must take for
// the run's own, in both forms. Another program changing the file after
// the first swap, if only its mode, still stops the others.
TEST(PipelineTest, NamesOfOneFilePreparedAheadAreAllConverted) {
  main_thread = std::this_thread::get_id();
  const std::string text = testutil::SampleTextIn(3);
  const std::string converted = testutil::ConvertedText(text, 3, 1);
  const std::vector<std::string> names = {"a.txt", "b.txt", "c.txt"};
  struct Case {
    const char* what;
    void (*after_first)(const std::string& file);  // nullptr: nothing
    bool others_converted;
  };
  const Case cases[] = {
      {"nobody else", nullptr, true},
      {"its mode changed",
       [](const std::string& file) {
         ASSERT_EQ(chmod(file.c_str(), 0600), 0);
       },
       false},
      // As a write moves it; a real writer would also break the lease,
      // and wait for it.
      {"its modification time moved",
       [](const std::string& file) {
         const timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
         ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), later, 0), 0);
       },
       false},
  };
  for (const Case& c : cases) {
    for (const bool short_form : {false, true}) {
      testutil::ScopedTempDir dir;
      testutil::WriteFile(dir / "a.txt", text);
      ASSERT_EQ(link((dir / "a.txt").c_str(), (dir / "b.txt").c_str()), 0);
      ASSERT_EQ(link((dir / "a.txt").c_str(), (dir / "c.txt").c_str()), 0);
      const platform::Services sys = Watched();
      console.clear();
      Folder folder;
      folder.dir = sys.open_directory(dir.path() + "/").value;
      std::vector<PreparedFile> prepared;
      for (const std::string& name : names) {
        prepared.push_back(
            short_form
                ? PrepareDetectedFile(sys, folder.dir, name, 1, MainBlocks())
                : PrepareFile(sys, folder.dir, name, 3, 1, MainBlocks()));
      }
      std::vector<bool> done;
      for (std::size_t i = 0; i < names.size(); ++i) {
        const auto take = [&] { return prepared[i]; };
        done.push_back(
            short_form
                ? ConvertPreparedDetectedFile(sys, &folder, names[i], 1,
                                              take) ==
                      DetectedResult::kConverted
                : ConvertPreparedFile(sys, &folder, names[i], 3, 1, take) ==
                      ConvertResult::kConverted);
        // The file the other names still hold: a.txt's backup.
        if (i == 0 && c.after_first != nullptr) c.after_first(dir / "a.~xt");
      }
      sys.close_directory(folder.dir);
      const std::string where = std::string(c.what) +
                                (short_form ? ", short form" : "") + ":\n" +
                                console;
      EXPECT_TRUE(done[0]) << where;
      for (std::size_t i = 1; i < names.size(); ++i) {
        EXPECT_EQ(done[i], c.others_converted) << names[i] << where;
        EXPECT_EQ(testutil::ReadFile(dir / names[i]) == converted,
                  c.others_converted)
            << names[i] << where;
      }
      EXPECT_EQ(console.find("zmienil sie") == std::string::npos,
                c.others_converted)
          << where;
    }
  }
}

// The line end of a last line without one goes out with the last block:
// sizes about the block's, last bytes that need two, one or no bytes added,
// in both forms, against the model.
TEST(PipelineTest, TheLastLineIsEndedWithTheLastBlock) {
  main_thread = std::this_thread::get_id();
  std::string text;
  while (text.size() < 2 * kBlockSize + 2) text += testutil::SampleTextIn(3);
  for (std::size_t size : {std::size_t{1}, kBlockSize - 1, kBlockSize,
                           kBlockSize + 1, 2 * kBlockSize}) {
    for (const char* last : {"\xB9", "\r", "\n", "a\n\n"}) {
      if (size < std::strlen(last)) continue;
      const std::string original =
          text.substr(0, size - std::strlen(last)) + last;
      for (bool short_form : {false, true}) {
        // The short form needs letters to detect the standard by.
        if (short_form && size == 1) continue;
        testutil::ScopedTempDir dir;
        testutil::WriteFile(dir / "a.txt", original);
        const platform::Services sys = Watched();
        Folder folder;
        folder.dir = sys.open_directory(dir.path() + "/").value;
        if (short_form) {
          ConvertDetectedFile(sys, &folder, "a.txt", 1);
        } else {
          ConvertFile(sys, &folder, "a.txt", 3, 1);
        }
        sys.close_directory(folder.dir);
        const std::string where =
            std::to_string(size) + " bytes, ending in byte " +
            std::to_string(static_cast<unsigned char>(last[0])) +
            (short_form ? ", short form" : "");
        EXPECT_TRUE(testutil::ReadFile(dir / "a.txt") ==
                    testutil::ConvertedText(original, 3, 1))
            << where;
      }
    }
  }
}

}  // namespace
}  // namespace przekod
