// The folders and files themselves: a folder opened and locked for the
// run, the search for what a mask names (never the program's own outputs),
// checks of single entries, removal, a file opened for reading under a
// lease that tells of writers, its identity, and reading, writing, closing
// and flushing.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mask_match.h"
#include "platform/platform.h"
#include "platform/posix_internal.h"

namespace platform::internal {

std::string DirectoryPart(const std::string& mask) {
  const std::string::size_type slash = mask.rfind('/');
  return mask.substr(0, slash == std::string::npos ? 0 : slash + 1);
}

Result<DirHandle> OpenDirectory(const std::string& directory) {
  const int fd = open(directory.empty() ? "." : directory.c_str(),
                      O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {kNoDirectory, Why(errno)};
  return {fd, {}};
}

Result<std::string> CloseDirectory(DirHandle dir) {
  const Result<std::string> left = RemoveTemporaryDir(Fd(dir));
  ReleaseSlotsIn(Fd(dir));
  close(Fd(dir));
  return left;
}

LockResult LockDirectory(DirHandle dir) {
  if (flock(Fd(dir), LOCK_EX | LOCK_NB) == 0) return LockResult::kLocked;
  return errno == EWOULDBLOCK ? LockResult::kBusy : LockResult::kUnsupported;
}

namespace {

// The regular files behind standard output and error, which a mask must
// never take: the program would convert its own report as it writes it.
struct OwnOutputs {
  struct stat of[2];
  int count = 0;
  static OwnOutputs Now() {
    OwnOutputs outputs;
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
      struct stat& st = outputs.of[outputs.count];
      if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) ++outputs.count;
    }
    return outputs;
  }
  bool Holds(const struct stat& st) const {
    for (int i = 0; i < count; ++i) {
      if (of[i].st_dev == st.st_dev && of[i].st_ino == st.st_ino) return true;
    }
    return false;
  }
};

// The outputs as the last search saw them: a run's do not change, and
// asking each file's backup name about them costs a lookup where there are
// none to meet.
OwnOutputs searched_outputs;
bool outputs_searched = false;

}  // namespace

Result<bool> FindFiles(DirHandle dir, const std::string& pattern,
                       std::vector<std::string>* names) {
  names->clear();
  if (pattern.empty()) return {true, {}};
  // fdopendir takes the descriptor it is given; the run keeps its own.
  const int listing = openat(Fd(dir), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return {false, Why(errno)};
  DIR* entries = fdopendir(listing);
  if (entries == nullptr) {
    const Failure why = Why(errno);
    close(listing);
    return {false, why};
  }
  const OwnOutputs outputs = OwnOutputs::Now();
  searched_outputs = outputs;
  outputs_searched = true;
  int error = 0;
  for (;;) {
    errno = 0;  // readdir tells its end from a failure only by errno
    const dirent* entry = readdir(entries);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    const std::string name = entry->d_name;
    if (name[0] == '.' || !MatchesMask(pattern, name)) continue;
    // The type the directory gives spares a status a file; with an output
    // that is a regular file, each one is compared with it by status.
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_REG) continue;
    if (entry->d_type == DT_REG && outputs.count == 0) {
      names->push_back(name);
      continue;
    }
    struct stat st;
    if (fstatat(Fd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone since it was listed
      error = errno;
      break;
    }
    if (!S_ISREG(st.st_mode) || outputs.Holds(st)) continue;
    names->push_back(name);
  }
  closedir(entries);
  if (error != 0) {
    names->clear();
    return {false, Why(error)};
  }
  // Directory order is arbitrary; byte order makes runs repeatable.
  std::sort(names->begin(), names->end());
  return {true, {}};
}

// Without case: the folder may be on a file system that ignores it (FAT,
// exFAT, a share, ext4's casefold), where MAIN.~ and main.~ are one backup.
// Where case counts, files whose backups differ only in it are refused as
// sharing one, which loses nothing.
std::string NameKey(const std::string& name) { return FoldName(name); }

bool EntryExists(DirHandle dir, const std::string& name) {
  struct stat st;
  return fstatat(Fd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         !S_ISDIR(st.st_mode);
}

bool NameFits(DirHandle dir, const std::string& name) {
  const long longest = fpathconf(Fd(dir), _PC_NAME_MAX);
  return name.size() <=
         static_cast<std::size_t>(longest > 0 ? longest : NAME_MAX);
}

// A name is taken exactly: another that differs only in case is another.
bool HasCaseTwin(DirHandle, const std::string&) { return false; }

bool IsOwnOutput(DirHandle dir, const std::string& name) {
  const OwnOutputs outputs =
      outputs_searched ? searched_outputs : OwnOutputs::Now();
  struct stat st;
  return outputs.count > 0 &&
         fstatat(Fd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         outputs.Holds(st);
}

Result<RemoveResult> RemoveEntry(DirHandle dir, const std::string& name) {
  const std::string::size_type slash = name.find('/');
  if (slash != std::string::npos) {
    return RemoveLeftInWorkDir(Fd(dir), name.substr(0, slash),
                               name.substr(slash + 1));
  }
  if (unlinkat(Fd(dir), name.c_str(), 0) == 0) {
    return {RemoveResult::kRemoved, {}};
  }
  if (errno == ENOENT) return {RemoveResult::kMissing, {}};
  return {RemoveResult::kFailed, Why(errno)};
}

namespace {

// The read leases on the files being converted, which tell when another
// process opens one for writing. Several are open at once when workers
// prepare files ahead, each until its swap is done.
enum class LeaseState { kNone, kHeld, kWriterThere };

// What is kept of an open file by its descriptor (see OpenedStatus), all
// under one guard: a file open_for_reading opened, or a temporary followed.
struct OpenFile {
  LeaseState lease = LeaseState::kNone;
  // The breaks counted, and the threads that took leases gone, before the
  // lease was asked for (see Unwritten).
  std::uint64_t breaks_before = 0;
  std::uint64_t takers_gone_before = 0;
  bool has_status = false;
  struct stat st;
  bool followed = false;  // a temporary: its write-back
  off_t written = 0;
  off_t sent = 0;
};
std::mutex open_files_guard;
std::map<int, OpenFile> open_files;

// The kernel signals a lease's break to the thread that took it, and to
// nobody once that thread has ended: a taker ending is counted, so that
// a lease that outlives it is asked about.
std::atomic<std::uint64_t> takers_gone{0};
struct LeaseTaker {
  bool took = false;
  ~LeaseTaker() {
    if (took) takers_gone.fetch_add(1);
  }
};
thread_local LeaseTaker lease_taker;

void TakeLease(int fd, const struct stat& st) {
  LeaseState state = LeaseState::kHeld;
  lease_taker.took = true;
  // Read before the lease exists: a break after it moves them on.
  const std::uint64_t breaks = LeaseBreaks();
  const std::uint64_t gone = takers_gone.load();
  if (fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
    // EAGAIN: another process has it open for writing. Without the right to
    // a lease (another user's file) or leases at all, the identity checks
    // alone tell.
    state = errno == EAGAIN ? LeaseState::kWriterThere : LeaseState::kNone;
  }
  std::lock_guard<std::mutex> lock(open_files_guard);
  OpenFile& file = open_files[fd];
  file = OpenFile{};
  file.lease = state;
  file.breaks_before = breaks;
  file.takers_gone_before = gone;
  file.has_status = true;
  file.st = st;
}

LeaseState LeaseOf(int fd) {
  std::lock_guard<std::mutex> lock(open_files_guard);
  const auto it = open_files.find(fd);
  return it == open_files.end() ? LeaseState::kNone : it->second.lease;
}

// Whether no lease was broken since fd's was had, its taker still there to
// be told of one.
bool NoBreakSince(int fd) {
  std::lock_guard<std::mutex> lock(open_files_guard);
  const auto it = open_files.find(fd);
  return it != open_files.end() &&
         it->second.breaks_before == LeaseBreaks() &&
         it->second.takers_gone_before == takers_gone.load();
}

// Before fd's close, while its number is still its own: the lease goes
// with the file, and whatever else was kept of it.
void ForgetFile(int fd) {
  std::lock_guard<std::mutex> lock(open_files_guard);
  open_files.erase(fd);
}

}  // namespace

bool OpenedStatus(int fd, struct stat* st) {
  std::lock_guard<std::mutex> lock(open_files_guard);
  const auto it = open_files.find(fd);
  if (it == open_files.end() || !it->second.has_status) return false;
  *st = it->second.st;
  return true;
}

void FollowWriteback(int fd) {
  std::lock_guard<std::mutex> lock(open_files_guard);
  OpenFile& file = open_files[fd];
  file = OpenFile{};
  file.followed = true;
}

Result<FileHandle> OpenForReading(DirHandle dir, const std::string& name,
                                  FileIdentity* identity) {
  // O_NONBLOCK keeps a FIFO swapped in at this name from hanging the open;
  // anything but a plain file is then refused. On a plain file the flag
  // changes neither reading nor the lease (it is the opener of a file under
  // a lease that it keeps from waiting), so it stays: see Read.
  const int fd = openat(Fd(dir), name.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // ELOOP, on a bare name, is O_NOFOLLOW meeting a link there: no plain
    // file, not a loop.
    return {kNoFile, Why(errno == ELOOP ? 0 : errno)};
  }
  struct stat st;
  int error = 0;  // stays 0 for what is not a plain file: no system cause
  bool usable = false;
  if (fstat(fd, &st) != 0) {
    error = errno;
  } else {
    usable = S_ISREG(st.st_mode);
  }
  if (!usable) {
    close(fd);
    return {kNoFile, Why(error)};
  }
  *identity = IdentityOf(st);
  TakeLease(fd, st);
  return {fd, {}};
}

bool Unwritten(FileHandle file) {
  switch (LeaseOf(Fd(file))) {
    case LeaseState::kHeld:
      // A process that asks to open it for writing breaks the lease: its
      // open waits, and the lease reads as going away. The break is
      // signalled: while no lease was broken since, there is no asking.
      if (NoBreakSince(Fd(file))) return true;
      return fcntl(Fd(file), F_GETLEASE) == F_RDLCK;
    case LeaseState::kWriterThere:
      return false;
    case LeaseState::kNone:
      break;
  }
  return true;
}

bool WritersSeen(FileHandle file) {
  // Refused because a writer had it open: seen, and the file is stopped.
  return LeaseOf(Fd(file)) != LeaseState::kNone;
}

Result<bool> Identify(DirHandle dir, const std::string& name,
                      FileIdentity* identity) {
  struct stat st;
  if (fstatat(Fd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return {false, Why(errno)};
  }
  *identity = IdentityOf(st);
  return {true, {}};
}

namespace {

constexpr off_t kWritebackStep = off_t{8} << 20;

// Notes size more bytes written to fd and sends what a followed temporary
// has written since the last time to the disk, once there is a step of it
// (at its close, whatever is left), without waiting and outside the guard.
void SendWritten(int fd, std::size_t size, bool closing) {
  off_t from = 0;
  off_t to = 0;
  {
    std::lock_guard<std::mutex> lock(open_files_guard);
    const auto it = open_files.find(fd);
    if (it == open_files.end() || !it->second.followed) return;
    OpenFile& file = it->second;
    file.written += static_cast<off_t>(size);
    if (file.written - file.sent < (closing ? 1 : kWritebackStep)) return;
    from = file.sent;
    to = file.written;
    file.sent = file.written;
  }
  sync_file_range(fd, from, to - from, SYNC_FILE_RANGE_WRITE);
}

}  // namespace

Result<bool> Flush(DirHandle dir) {
  if (syncfs(Fd(dir)) == 0) return {true, {}};
  return {false, Why(errno)};
}

namespace {

// A read by call(), a read or a pread of fd, until it gives a count or
// fails for good. A file system that passes O_NONBLOCK on (some FUSE ones)
// may refuse to wait for data: then the file is read as it waits. No other
// status flag is set: clearing them all clears O_NONBLOCK.
template <typename Call>
Result<std::int64_t> ReadWaiting(int fd, Call call) {
  bool blocking = false;
  for (;;) {
    const ssize_t got = call();
    if (got >= 0) return {got, {}};
    if (errno == EAGAIN && !blocking && fcntl(fd, F_SETFL, 0) == 0) {
      blocking = true;
      continue;
    }
    if (errno != EINTR) return {-1, Why(errno)};
  }
}

}  // namespace

Result<std::int64_t> Read(FileHandle file, void* buffer, std::size_t size) {
  return ReadWaiting(Fd(file), [&] { return read(Fd(file), buffer, size); });
}

Result<std::int64_t> ReadAt(FileHandle file, void* buffer, std::size_t size,
                            std::uint64_t offset) {
  return ReadWaiting(Fd(file), [&] {
    return pread(Fd(file), buffer, size, static_cast<off_t>(offset));
  });
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = write(fd, p, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

Result<bool> Write(FileHandle file, const void* data, std::size_t size) {
  if (!WriteAll(Fd(file), data, size)) return {false, Why(errno)};
  SendWritten(Fd(file), size, false);
  return {true, {}};
}

Result<bool> Close(FileHandle file) {
  SendWritten(Fd(file), 0, true);
  ForgetFile(Fd(file));
  if (close(Fd(file)) == 0) return {true, {}};
  return {false, Why(errno)};
}

}  // namespace platform::internal
