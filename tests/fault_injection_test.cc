// Makes every platform call of one file's conversion fail in turn, at every
// call in order, and checks that no failure loses the file's content.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "converter/conversion.h"
#include "converter/transcode.h"
#include "platform/platform.h"
#include "tests/sample_text.h"
#include "tests/test_util.h"

namespace przekod {
namespace {

using platform::FileHandle;
using platform::RemoveResult;
using testutil::ReadFile;
using Files = std::map<std::string, std::string>;

// The call to fail (counting from 0) and the calls seen so far. Plain globals:
// the services are a table of plain functions.
long fail_at = -1;
long calls = 0;
std::string console;

bool Fails() { return calls++ == fail_at; }
const platform::Services& Real() { return platform::System(); }

bool EntryExists(const std::string& p) {
  return Fails() ? false : Real().entry_exists(p);
}
RemoveResult RemoveEntry(const std::string& p) {
  return Fails() ? RemoveResult::kFailed : Real().remove_entry(p);
}
bool RenameNoReplace(const std::string& a, const std::string& b) {
  return Fails() ? false : Real().rename_no_replace(a, b);
}
bool RenameReplace(const std::string& a, const std::string& b) {
  return Fails() ? false : Real().rename_replace(a, b);
}
FileHandle OpenForReading(const std::string& p) {
  return Fails() ? platform::kNoFile : Real().open_for_reading(p);
}
FileHandle CreateForWriting(const std::string& p, FileHandle like) {
  return Fails() ? platform::kNoFile : Real().create_for_writing(p, like);
}
std::int64_t Read(FileHandle f, void* b, std::size_t n) {
  return Fails() ? -1 : Real().read(f, b, n);
}
bool Write(FileHandle f, const void* d, std::size_t n) {
  // A failing write may have written part of its data, as a full disk does.
  if (Fails()) return Real().write(f, d, n / 2) && false;
  return Real().write(f, d, n);
}
bool Close(FileHandle f) {
  // The handle is gone either way; only the answer is a failure.
  const bool failed = Fails();
  return Real().close(f) && !failed;
}
void WriteConsole(const char* text, std::size_t n) { console.append(text, n); }
void WaitForKey() {}

// The real services with every file operation of a conversion wrapped.
platform::Services MakeFaulty() {
  platform::Services sys = Real();
  sys.entry_exists = EntryExists;
  sys.remove_entry = RemoveEntry;
  sys.rename_no_replace = RenameNoReplace;
  sys.rename_replace = RenameReplace;
  sys.open_for_reading = OpenForReading;
  sys.create_for_writing = CreateForWriting;
  sys.read = Read;
  sys.write = Write;
  sys.close = Close;
  sys.write_console = WriteConsole;
  sys.wait_for_key = WaitForKey;
  return sys;
}
const platform::Services kFaulty = MakeFaulty();

std::string Converted(const std::string& original, int from, int to) {
  TranscodeState state;
  std::string data = original;
  std::string spare(TranscodeCapacity(data.size()) + 2, '\0');
  auto* block = reinterpret_cast<unsigned char*>(data.data());
  auto* out = reinterpret_cast<unsigned char*>(spare.data());
  const Block made =
      TranscodeBlock(MakeByteMap(from, to), block, data.size(), out, &state);
  std::string converted(reinterpret_cast<const char*>(made.data), made.size);
  const std::size_t end = FinishTranscode(out, &state);
  return converted + spare.substr(0, end);
}

Files DirectoryContent(const testutil::ScopedTempDir& dir) {
  Files files;
  for (const std::string& name : testutil::ListDir(dir.path())) {
    files[name] = ReadFile(dir / name);
  }
  return files;
}

struct Fixture {
  const char* what;
  std::string content;
  bool stale_backup;
};

TEST(FaultInjectionTest, NoFailureLosesTheFile) {
  std::string many_blocks;
  while (many_blocks.size() < 1100 * 1024) {
    many_blocks += testutil::SampleTextIn(3);
  }
  const Fixture fixtures[] = {
      {"empty", "", false},
      {"one line", testutil::Encode("Zażółć gęślą jaźń\r\n", 3), false},
      {"many blocks", many_blocks, false},
      {"one line, stale backup", testutil::Encode("Łódź\n", 3), true},
  };
  long points = 0;
  for (const Fixture& f : fixtures) {
    const std::string converted = Converted(f.content, 3, 2);
    for (long k = -1;; ++k) {
      testutil::ScopedTempDir dir;
      testutil::WriteFile(dir / "a.txt", f.content);
      if (f.stale_backup) testutil::WriteFile(dir / "a.~xt", "stale");
      fail_at = k;
      calls = 0;
      console.clear();
      const ConvertResult result =
          ConvertFile(kFaulty, dir.path() + "/", "a.txt", 3, 2);
      const long made = calls;
      fail_at = -1;
      if (k >= made) break;  // every call has been made to fail once
      if (k >= 0) ++points;

      const std::string where = std::string(f.what) + ", failing call " +
                                std::to_string(k) + ": " + console;
      const Files after = DirectoryContent(dir);
      if (result == ConvertResult::kConverted) {
        EXPECT_NE(console.find("\tzamienilem "), std::string::npos) << where;
        EXPECT_EQ(after, (Files{{"a.txt", converted}, {"a.~xt", f.content}}))
            << where;
      } else if (console.find("nie mozna przywrocic") != std::string::npos) {
        // The one case with nothing under the file's name: the console
        // names the backup, which holds the whole original.
        EXPECT_EQ(after, (Files{{"a.~xt", f.content}})) << where;
      } else {
        EXPECT_NE(console.find(" - plik pozostal bez zmian!\n"),
                  std::string::npos)
            << where;
        EXPECT_EQ(after.at("a.txt"), f.content) << where;
        // Only the stale backup may have gone, as it does on success.
        Files rest = after;
        rest.erase("a.txt");
        if (f.stale_backup && !rest.empty()) {
          EXPECT_EQ(rest, (Files{{"a.~xt", "stale"}})) << where;
        } else {
          EXPECT_TRUE(rest.empty()) << where;
        }
      }
      ASSERT_FALSE(k == -1 && result != ConvertResult::kConverted) << where;
    }
  }
  std::printf("failure points tried: %ld\n", points);
  EXPECT_GT(points, 20);
}

TEST(FaultInjectionTest, DetectionFailuresReadAsUnreadable) {
  testutil::ScopedTempDir dir;
  const std::string text = testutil::SampleTextIn(4);
  testutil::WriteFile(dir / "a.txt", text);
  calls = 0;
  ASSERT_EQ(DetectStandard(kFaulty, dir / "a.txt"), 4);
  const long total = calls;
  for (long k = 0; k < total; ++k) {
    fail_at = k;
    calls = 0;
    const int found = DetectStandard(kFaulty, dir / "a.txt");
    fail_at = -1;
    // Any failed open or read makes the file unreadable; a failed close of
    // a file read to its end does not matter.
    EXPECT_EQ(found, k == total - 1 ? 4 : -1) << "failing call " << k;
    EXPECT_EQ(ReadFile(dir / "a.txt"), text);
  }
}

}  // namespace
}  // namespace przekod
