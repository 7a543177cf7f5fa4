// The scratch directory, whole-file I/O, the program's hidden names, a
// comparison of directories that names the first differing byte, and the
// model conversion the tests check against.
#include "tests/test_util.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/hidden_name.h"

namespace testutil {

namespace {

void RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    chmod(path.c_str(), 0700);
    for (const std::string& name : ListDir(path)) RemoveTree(path + "/" + name);
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

}  // namespace

ScopedTempDir::ScopedTempDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern =
      std::string(base && *base ? base : "/tmp") + "/przekod-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

ScopedTempDir::~ScopedTempDir() { RemoveTree(path_); }

std::string ScopedTempDir::operator/(const std::string& name) const {
  return path_ + "/" + name;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// The private directory a run makes its temporaries in.
bool IsWorkDir(const std::string& path, const std::string& name) {
  struct stat st;
  return platform::IsWorkDirName(name) &&
         lstat((path + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool IsProgramsHidden(const std::string& name) {
  const std::string leaf = name.substr(name.rfind('/') + 1);
  platform::Leftover leftover;
  return platform::ParseHiddenName(leaf, &leftover) ||
         platform::IsWorkDirName(leaf);
}

std::string TemporaryOf(const std::string& name, unsigned n) {
  return platform::HiddenName(name, platform::LeftoverKind::kTemporary, n);
}

std::string SetAsideOf(const std::string& name, unsigned n) {
  return platform::HiddenName(name, platform::LeftoverKind::kSetAside, n);
}

std::map<std::string, std::string> DirectoryContent(const std::string& path) {
  std::map<std::string, std::string> files;
  for (const std::string& name : ListDir(path)) {
    if (IsWorkDir(path, name)) {
      // What it holds, named from the folder; empty, it is nothing left.
      for (const std::string& inside : ListDir(path + "/" + name)) {
        files[name + "/" + inside] =
            ReadFile(path + "/" + name + "/" + inside)
                .value_or("<not a readable file>");
      }
      continue;
    }
    files[name] = ReadFile(path + "/" + name).value_or("<not a readable file>");
  }
  return files;
}

testing::AssertionResult SameFiles(
    const std::map<std::string, std::string>& actual,
    const std::map<std::string, std::string>& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  testing::AssertionResult failure = testing::AssertionFailure();
  for (const auto& [name, bytes] : expected) {
    const auto found = actual.find(name);
    if (found == actual.end()) {
      failure << "missing: " << name << "\n";
      continue;
    }
    const std::string& got = found->second;
    if (got == bytes) continue;
    std::size_t at = 0;
    while (at < got.size() && at < bytes.size() && got[at] == bytes[at]) ++at;
    failure << name << ": " << got.size() << " bytes, " << bytes.size()
            << " expected; first difference at byte " << at << ": "
            << testing::PrintToString(got.substr(at, 16)) << " against "
            << testing::PrintToString(bytes.substr(at, 16)) << "\n";
  }
  for (const auto& [name, bytes] : actual) {
    if (expected.count(name) == 0) {
      failure << "unexpected: " << name << " ("
              << testing::PrintToString(bytes.substr(0, 32)) << ")\n";
    }
  }
  return failure;
}

namespace {

// The codes of the eighteen letters (Ą ą Ć ć Ę ę Ł ł Ń, then ń Ó ó Ś ś Ź ź
// Ż ż) in standards 1 to 12, copied from the manual's two tables and kept
// apart from the program's own table, so that a wrong code or a wrong map
// in the program shows up as a difference here.
const char* const kFirstHalf[12] = {
    "8F 86 95 8D 90 91 9C 92 A5", "A4 A5 8F 86 A8 A9 9D 88 E3",
    "A5 B9 C6 E6 CA EA A3 B3 D1", "A1 B1 C6 E6 CA EA A3 B3 D1",
    "80 89 81 8A 82 8B 83 8C 84", "80 A0 81 A1 82 A2 83 A3 84",
    "80 90 81 91 82 92 83 93 84", "8F A0 80 9B 90 82 9C 9F A5",
    "AE B7 AF B8 B0 B9 B1 BA B2", "C2 E2 CA EA CB EB CE EE CF",
    "41 61 43 63 45 65 4C 6C A5", "41 61 43 63 45 65 4C 6C 4E",
};
const char* const kSecondHalf[12] = {
    "A4 A3 A2 98 9E A0 A6 A1 A7", "E4 E0 A2 97 98 8D AB BD BE",
    "F1 D3 F3 8C 9C 8F 9F AF BF", "F1 D3 F3 A6 B6 AC BC AF BF",
    "8D 85 8E 86 8F 88 91 87 90", "A4 85 A5 86 A6 87 A7 88 A8",
    "94 85 95 86 96 88 98 87 97", "A4 93 A2 98 87 9D A8 92 91",
    "BB B4 BC B3 BD B6 BF B5 BE", "EF D3 F3 D4 F4 DB FB DA FA",
    "A4 4F A2 53 73 5A 7A 5A 7A", "6E 4F 6F 53 73 5A 7A 5A 7A",
};

// The eighteen codes of standard n.
std::vector<unsigned char> Codes(int n) {
  std::vector<unsigned char> codes;
  for (const char* half : {kFirstHalf[n - 1], kSecondHalf[n - 1]}) {
    for (const char* p = half; *p != '\0'; p += p[2] == '\0' ? 2 : 3) {
      codes.push_back(static_cast<unsigned char>(
          std::stoi(std::string(p, 2), nullptr, 16)));
    }
  }
  if (codes.size() != 18) throw std::logic_error("a row of the table is short");
  return codes;
}

// A byte in standard from, in standard to: the letter of its first place
// in the row (rows 11 and 12 give Z and z twice), or itself.
char ModelByte(const std::vector<unsigned char>& from,
               const std::vector<unsigned char>& to, char c) {
  for (std::size_t i = 0; i < from.size(); ++i) {
    if (from[i] == static_cast<unsigned char>(c))
      return static_cast<char>(to[i]);
  }
  return c;
}

}  // namespace

std::string ConvertedText(const std::string& text, int from, int to) {
  const std::vector<unsigned char> from_codes = Codes(from);
  const std::vector<unsigned char> to_codes = Codes(to);
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool last = i + 1 == text.size();
    if (c == '\n') {
      out += "\r\n";  // with or without its CR before it
    } else if (c == '\r' && (last || text[i + 1] == '\n')) {
      // The old line end: its CR LF is written at the LF, or below.
    } else {
      out += ModelByte(from_codes, to_codes, c);
    }
  }
  // A last line without a line end gets one.
  if (!text.empty() && text.back() != '\n') out += "\r\n";
  return out;
}

long ReplacedLetters(const std::string& text, int from, int to) {
  const std::vector<unsigned char> from_codes = Codes(from);
  const std::vector<unsigned char> to_codes = Codes(to);
  long count = 0;
  for (char c : text) count += ModelByte(from_codes, to_codes, c) != c;
  return count;
}

std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values) bytes += static_cast<char>(v);
  return bytes;
}

bool EveryCaseMustRun() {
  const char* value = getenv("PRZEKOD_RUN_EVERY_CASE");
  return value != nullptr && *value != '\0' && std::string(value) != "0";
}

}  // namespace testutil
