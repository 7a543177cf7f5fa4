// The platform layer on Linux and other POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace platform {

namespace {

int Fd(FileHandle file) { return static_cast<int>(file); }

std::string::size_type AfterDirectory(const std::string& mask) {
  const std::string::size_type slash = mask.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

// * matches any run of bytes (dots included), ? one byte; letters match in
// either case, as on Windows.
bool Matches(const char* pattern, const char* name) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name != '\0') {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern != '\0' &&
               (*pattern == '?' || Lower(*pattern) == Lower(*name))) {
      ++pattern;
      ++name;
    } else if (star != nullptr) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

bool MatchesMask(const std::string& pattern, const std::string& name) {
  if (Matches(pattern.c_str(), name.c_str())) return true;
  // As on Windows, "x.*" also matches a plain "x", so "*.*" matches every file.
  const std::string::size_type n = pattern.size();
  return n >= 2 && pattern.compare(n - 2, 2, ".*") == 0 &&
         name.find('.') == std::string::npos &&
         Matches(pattern.substr(0, n - 2).c_str(), name.c_str());
}

std::vector<std::string> FindFiles(const std::string& mask) {
  std::vector<std::string> names;
  const std::string::size_type split = AfterDirectory(mask);
  const std::string directory = mask.substr(0, split);
  const std::string pattern = mask.substr(split);
  if (pattern.empty()) return names;
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] == '.' || !MatchesMask(pattern, name)) continue;
    struct stat st;
    if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;
    names.emplace_back(name);
  }
  closedir(dir);
  // Directory order is arbitrary; byte order makes runs repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

std::string DirectoryPart(const std::string& mask) {
  return mask.substr(0, AfterDirectory(mask));
}

bool EntryExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

RemoveResult RemoveEntry(const std::string& path) {
  if (unlink(path.c_str()) == 0) return RemoveResult::kRemoved;
  return errno == ENOENT ? RemoveResult::kMissing : RemoveResult::kFailed;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  // The file system cannot rename without replacing: a hard link cannot
  // replace either, and the old name goes once the new one stands.
  if (link(from.c_str(), to.c_str()) == 0) {
    if (unlink(from.c_str()) == 0) return true;
    unlink(to.c_str());
    return false;
  }
  if (errno == EEXIST) return false;
  // No hard links either (FAT and the like): check, then rename. Only another
  // process racing for the same name can defeat this.
  struct stat st;
  if (lstat(to.c_str(), &st) == 0 || errno != ENOENT) return false;
  return rename(from.c_str(), to.c_str()) == 0;
}

bool RenameReplace(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}

FileHandle OpenForReading(const std::string& path) {
  // O_NONBLOCK keeps a FIFO swapped in at this name from hanging the open;
  // anything but a plain file is then refused.
  const int fd =
      open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return kNoFile;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(fd);
    return kNoFile;
  }
  return fd;
}

FileHandle CreateForWriting(const std::string& path, FileHandle like) {
  // Private until it has the original's bits; O_EXCL with O_NOFOLLOW never
  // writes through a link or into a file that someone else put there.
  const int fd = open(
      path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return kNoFile;
  struct stat st;
  if (fstat(Fd(like), &st) == 0) {
    // The owner first: changing it clears set-id bits that fchmod then sets.
    // Only root may give a file away, so a failure here is expected and fine.
    if (fchown(fd, st.st_uid, st.st_gid) != 0 &&
        fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
      // Neither could be set: the file keeps this process's owner and group.
    }
    fchmod(fd, st.st_mode & 07777);
  }
  return fd;
}

std::int64_t Read(FileHandle file, void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = read(Fd(file), buffer, size);
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
}

bool Write(FileHandle file, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = write(Fd(file), p, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

bool Close(FileHandle file) { return close(Fd(file)) == 0; }

void WriteConsole(const char* text, std::size_t size) {
  Write(STDOUT_FILENO, text, size);
}

bool ReadByte(int fd, unsigned char* byte) {
  for (;;) {
    const ssize_t got = read(fd, byte, 1);
    if (got == 1) return true;
    if (got == 0 || errno != EINTR) return false;
  }
}

// Reads the rest of a key that sends several bytes: an escape sequence (arrows,
// function keys) or a UTF-8 character. Bytes that do not come within a tenth
// of a second belong to no sequence.
void ConsumeRestOfKey(int fd, termios mode, unsigned char first) {
  mode.c_cc[VMIN] = 0;
  mode.c_cc[VTIME] = 1;
  if (tcsetattr(fd, TCSANOW, &mode) != 0) return;
  unsigned char c;
  if (first == 0x1B) {
    if (!ReadByte(fd, &c)) return;  // Esc on its own
    if (c == 'O') {
      ReadByte(fd, &c);
    } else if (c == '[') {
      // Parameters and intermediates run up to a final byte 40 to 7E.
      while (ReadByte(fd, &c) && !(c >= 0x40 && c <= 0x7E)) {
      }
    }
    return;
  }
  int continuation = first >= 0xF0 ? 3 : first >= 0xE0 ? 2 : first >= 0xC0;
  while (continuation-- > 0 && ReadByte(fd, &c)) {
  }
}

void WaitForKey() {
  // The terminal itself, so the wait happens with standard input redirected.
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  termios saved;
  if (tcgetattr(fd, &saved) == 0) {
    termios raw = saved;
    // No echo, no line editing, and no signals: Ctrl+C is a key like another.
    raw.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~(IXON | ICRNL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // TCSANOW, not TCSAFLUSH: keys typed ahead must end the wait at once.
    if (tcsetattr(fd, TCSANOW, &raw) == 0) {
      unsigned char key;
      if (ReadByte(fd, &key)) ConsumeRestOfKey(fd, raw, key);
      tcsetattr(fd, TCSANOW, &saved);
    }
  }
  close(fd);
}

Services MakeServices() {
  // A reader that went away must not kill the program mid-file: console
  // writes then fail quietly and the conversions go on.
  signal(SIGPIPE, SIG_IGN);
  // Past a file size limit a write must fail, so the file can be restored,
  // rather than end the process half way through it.
  signal(SIGXFSZ, SIG_IGN);
  return Services{FindFiles,
                  DirectoryPart,
                  EntryExists,
                  RemoveEntry,
                  RenameNoReplace,
                  RenameReplace,
                  OpenForReading,
                  CreateForWriting,
                  Read,
                  Write,
                  Close,
                  WriteConsole,
                  WaitForKey};
}

}  // namespace

const Services& System() {
  static const Services services = MakeServices();
  return services;
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace platform
