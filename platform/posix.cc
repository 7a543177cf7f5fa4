// The platform layer on Linux. It uses Linux's own calls (renameat2, syncfs,
// the system.posix_acl_access attribute); it is not meant for other systems.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/mask_match.h"
#include "platform/platform.h"

namespace platform {

namespace {

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

// Why the last failed call of this thread failed. Noted at the failure
// itself, before any clean-up can change errno.
thread_local Failure last_failure;

Failure FailureOf(int error) {
  Cause cause = Cause::kOther;
  switch (error) {
    case EACCES:
    case EPERM:
      cause = Cause::kPermission;
      break;
    case ENOSPC:
    case EDQUOT:
      cause = Cause::kNoSpace;
      break;
    case EROFS:
      cause = Cause::kReadOnly;
      break;
    case ENAMETOOLONG:
      cause = Cause::kNameTooLong;
      break;
    case EIO:
      cause = Cause::kDevice;
      break;
    case EBUSY:
    case ETXTBSY:
      cause = Cause::kInUse;
      break;
  }
  return Failure{cause, error};
}

// The call under way fails with errno (or, given 0, with no system cause).
void NoteFailure(int error) {
  last_failure = error == 0 ? Failure{} : FailureOf(error);
}

Failure LastFailure() { return last_failure; }

FileIdentity IdentityOf(const struct stat& st) {
  FileIdentity id;
  id.volume = static_cast<std::uint64_t>(st.st_dev);
  id.file = static_cast<std::uint64_t>(st.st_ino);
  id.size = static_cast<std::uint64_t>(st.st_size);
  id.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
                st.st_mtim.tv_nsec;
  id.changed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 +
               st.st_ctim.tv_nsec;
  return id;
}

// What an interrupt must undo or restore, kept where a signal handler may
// read it: the temporary file of the conversion under way (published with a
// flag, see RememberTemporary), and the terminal mode of a key wait (changed
// with the interrupts blocked).
struct PendingWork {
  volatile sig_atomic_t have_temporary = 0;
  int temporary_dir = -1;
  char temporary[NAME_MAX + 1] = {};
  volatile sig_atomic_t in_key_wait = 0;
  int terminal = -1;
  termios terminal_mode{};
};
PendingWork pending;

const int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

class InterruptsBlocked {
 public:
  InterruptsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kInterrupts) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~InterruptsBlocked() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  InterruptsBlocked(const InterruptsBlocked&) = delete;
  InterruptsBlocked& operator=(const InterruptsBlocked&) = delete;

 private:
  sigset_t saved_;
};

// Only async-signal-safe calls here. The handler is reset on entry, so the
// signal raised again on return ends the process with its own status.
void OnInterrupt(int sig) {
  const int saved_errno = errno;
  if (pending.in_key_wait) {
    tcsetattr(pending.terminal, TCSANOW, &pending.terminal_mode);
  }
  if (pending.have_temporary) {
    unlinkat(pending.temporary_dir, pending.temporary, 0);
  }
  raise(sig);
  errno = saved_errno;
}

// The flag is written last and cleared first, with fences that keep the
// compiler from moving the name's bytes across it: a handler sees either no
// temporary or a whole name.
void ForgetTemporary() {
  pending.have_temporary = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void RememberTemporary(int dir, const std::string& name) {
  ForgetTemporary();
  pending.temporary_dir = dir;
  std::memcpy(pending.temporary, name.c_str(), name.size() + 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  pending.have_temporary = 1;
}

std::string DirectoryPart(const std::string& mask) {
  const std::string::size_type slash = mask.rfind('/');
  return mask.substr(0, slash == std::string::npos ? 0 : slash + 1);
}

DirHandle OpenDirectory(const std::string& directory) {
  const int fd = open(directory.empty() ? "." : directory.c_str(),
                      O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) NoteFailure(errno);
  return fd < 0 ? kNoDirectory : fd;
}

void CloseDirectory(DirHandle dir) { close(Fd(dir)); }

LockResult LockDirectory(DirHandle dir) {
  if (flock(Fd(dir), LOCK_EX | LOCK_NB) == 0) return LockResult::kLocked;
  return errno == EWOULDBLOCK ? LockResult::kBusy : LockResult::kUnsupported;
}

// The regular files behind standard output and error, which a mask must
// never take: the program would convert its own report as it writes it.
struct OwnOutputs {
  struct stat of[2];
  int count = 0;
  OwnOutputs() {
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
      if (fstat(fd, &of[count]) == 0 && S_ISREG(of[count].st_mode)) ++count;
    }
  }
  bool Holds(const struct stat& st) const {
    for (int i = 0; i < count; ++i) {
      if (of[i].st_dev == st.st_dev && of[i].st_ino == st.st_ino) return true;
    }
    return false;
  }
};

bool FindFiles(DirHandle dir, const std::string& pattern,
               std::vector<std::string>* names) {
  names->clear();
  if (pattern.empty()) return true;
  // fdopendir takes the descriptor it is given; the run keeps its own.
  const int listing = openat(Fd(dir), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) {
    NoteFailure(errno);
    return false;
  }
  DIR* entries = fdopendir(listing);
  if (entries == nullptr) {
    NoteFailure(errno);
    close(listing);
    return false;
  }
  const OwnOutputs outputs;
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
    NoteFailure(error);
    names->clear();
    return false;
  }
  // Directory order is arbitrary; byte order makes runs repeatable.
  std::sort(names->begin(), names->end());
  return true;
}

std::string NameKey(const std::string& name) { return name; }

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

bool IsOwnOutput(DirHandle dir, const std::string& name) {
  struct stat st;
  return fstatat(Fd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         OwnOutputs().Holds(st);
}

RemoveResult RemoveEntry(DirHandle dir, const std::string& name) {
  if (unlinkat(Fd(dir), name.c_str(), 0) == 0) return RemoveResult::kRemoved;
  if (errno == ENOENT) return RemoveResult::kMissing;
  NoteFailure(errno);
  return RemoveResult::kFailed;
}

// The read lease on the file being converted, which tells when another
// process opens it for writing. Only one input file is open at a time.
struct Lease {
  enum State { kNone, kHeld, kWriterThere };
  int fd = -1;
  State state = kNone;
};
Lease lease;

void TakeLease(int fd) {
  lease.fd = fd;
  if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    lease.state = Lease::kHeld;
  } else {
    // EAGAIN: another process has it open for writing. Without the right to
    // a lease (another user's file) or leases at all, the identity checks
    // alone tell.
    lease.state = errno == EAGAIN ? Lease::kWriterThere : Lease::kNone;
  }
}

FileHandle OpenForReading(DirHandle dir, const std::string& name,
                          FileIdentity* identity) {
  // O_NONBLOCK keeps a FIFO swapped in at this name from hanging the open;
  // anything but a plain file is then refused.
  const int fd = openat(Fd(dir), name.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    NoteFailure(errno);
    return kNoFile;
  }
  struct stat st;
  int error = 0;  // stays 0 for what is not a plain file: no system cause
  bool usable = false;
  if (fstat(fd, &st) != 0) {
    error = errno;
  } else if (S_ISREG(st.st_mode)) {
    usable = fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0;
    if (!usable) error = errno;
  }
  if (!usable) {
    NoteFailure(error);
    close(fd);
    return kNoFile;
  }
  *identity = IdentityOf(st);
  TakeLease(fd);
  return fd;
}

bool Unwritten(FileHandle file) {
  if (Fd(file) != lease.fd) return true;
  switch (lease.state) {
    case Lease::kHeld:
      // A process that asks to open it for writing breaks the lease: its
      // open waits, and the lease reads as going away.
      return fcntl(lease.fd, F_GETLEASE) == F_RDLCK;
    case Lease::kWriterThere:
      return false;
    case Lease::kNone:
      break;
  }
  return true;
}

bool Identify(DirHandle dir, const std::string& name, FileIdentity* identity) {
  struct stat st;
  if (fstatat(Fd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    NoteFailure(errno);
    return false;
  }
  *identity = IdentityOf(st);
  return true;
}

constexpr char kAccessAcl[] = "system.posix_acl_access";

// Copies every extended attribute of from onto to (the access ACL is one of
// them). Returns false if any could not be copied; *acl_lost then says
// whether the ACL was among them, and *why why one failed.
bool CopyAttributes(int from, int to, bool* acl_lost, Failure* why) {
  *acl_lost = false;
  std::vector<char> names(1024);
  ssize_t size;
  while ((size = flistxattr(from, names.data(), names.size())) < 0 &&
         errno == ERANGE) {
    names.resize(names.size() * 4);
  }
  bool had_acl = false;
  bool all = true;
  if (size < 0) {
    // None where the file system has none; otherwise they are unknown, an
    // ACL perhaps among them.
    if (errno != ENOTSUP) {
      *why = FailureOf(errno);
      *acl_lost = true;
      return false;
    }
    size = 0;
  }
  std::vector<char> value(4096);
  std::vector<char> present(4096);
  for (const char* name = names.data(); name < names.data() + size;
       name += std::strlen(name) + 1) {
    const bool is_acl = std::strcmp(name, kAccessAcl) == 0;
    had_acl = had_acl || is_acl;
    ssize_t length;
    while ((length = fgetxattr(from, name, value.data(), value.size())) < 0 &&
           errno == ERANGE) {
      value.resize(value.size() * 4);
    }
    bool copied = false;
    if (length >= 0) {
      present.resize(std::max(present.size(), value.size()));
      // The new file may have it already (a security label, say), where
      // setting it would need a privilege.
      const ssize_t has = fgetxattr(to, name, present.data(), present.size());
      copied = (has == length &&
                std::memcmp(present.data(), value.data(),
                            static_cast<std::size_t>(length)) == 0) ||
               fsetxattr(to, name, value.data(),
                         static_cast<std::size_t>(length), 0) == 0;
    }
    if (!copied) {
      *why = FailureOf(errno);
      all = false;
      if (is_acl) *acl_lost = true;
    }
  }
  // A default ACL of the directory gave the new file an ACL the original
  // did not have: it could only widen access.
  if (!had_acl && fremovexattr(to, kAccessAcl) != 0 && errno != ENODATA &&
      errno != ENOTSUP) {
    *why = FailureOf(errno);
    all = false;
    *acl_lost = true;
  }
  return all;
}

constexpr char kTemporaryMark[] = ".przekod-";
// An earlier backup moved aside by the swap, which a next run must never
// take for a temporary: it may be the only copy of an earlier original.
constexpr char kSetAsideMark[] = ".przekod-kopia-";
constexpr std::size_t kSuffixDigits = 6;
// A name that does not fit is cut by up to this many more bytes, to end
// on a whole UTF-8 character.
constexpr std::size_t kMostCutBack = 3;

// A name a person can place: ".list.txt.przekod-3f9a1c" (mark kTemporaryMark
// or kSetAsideMark), hidden so that no mask takes it.
std::string HiddenName(const std::string& name, const char* mark,
                       unsigned attempt) {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  static const unsigned long pid = static_cast<unsigned long>(getpid());
  unsigned long seed = static_cast<unsigned long>(now.tv_nsec) ^ (pid << 16) ^
                       (attempt * 2654435761u);
  std::string suffix = mark;
  for (int i = 0; i < static_cast<int>(kSuffixDigits); ++i) {
    suffix += kDigits[seed % 36];
    seed = seed / 36 + 0x9E3779B9u * (i + 1);
  }
  // Room for the dot and the suffix within the longest name allowed.
  const std::size_t room = NAME_MAX - 1 - suffix.size();
  std::size_t keep = std::min(name.size(), room);
  for (std::size_t back = 0;
       back < kMostCutBack && keep > 0 && keep < name.size() &&
       (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80;
       ++back) {
    --keep;
  }
  return "." + name.substr(0, keep) + suffix;
}

std::string TemporaryName(const std::string& name, unsigned attempt) {
  return HiddenName(name, kTemporaryMark, attempt);
}

// The data of a large temporary is sent to the disk as it is written,
// without waiting for it: the rename over the name makes ext4 write the
// file's data before the new name, and data written by then costs nothing
// more there. Only the temporary being written is followed.
struct Writeback {
  int fd = -1;
  off_t written = 0;
  off_t sent = 0;
};
Writeback writeback;
constexpr off_t kWritebackStep = off_t{8} << 20;

Temporary CreateTemporary(DirHandle dir, const std::string& name,
                          FileHandle like) {
  Temporary made;
  int fd = -1;
  for (unsigned attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    made.name = TemporaryName(name, attempt);
    // Private until it has the original's bits; O_EXCL with O_NOFOLLOW never
    // writes through a link or into a file that someone else put there.
    fd = openat(Fd(dir), made.name.c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    NoteFailure(errno);
    made.name.clear();
    return made;
  }
  // Registered once it is ours: an interrupt just before this leaves a
  // hidden file behind, where registering first could remove a file of the
  // same name that another process had made.
  RememberTemporary(Fd(dir), made.name);
  made.file = fd;
  writeback = Writeback{fd, 0, 0};

  struct stat st;
  if (fstat(Fd(like), &st) != 0) {
    made.narrowed_by = FailureOf(errno);
    made.attributes_kept = false;  // stays 0600, this process's own
    return made;
  }
  mode_t mode = st.st_mode & 07777;
  // The owner first: changing it clears set-id bits that fchmod then sets.
  // Only root may give a file away; without its owner or group the new file
  // must not keep bits meant for them.
  if (fchown(fd, st.st_uid, st.st_gid) != 0) {
    made.narrowed_by = FailureOf(errno);
    made.attributes_kept = false;
    mode &= ~mode_t{04000};
    if (fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
      mode &= ~mode_t{02070};
    }
  }
  bool acl_lost = false;
  if (!CopyAttributes(Fd(like), fd, &acl_lost, &made.narrowed_by)) {
    made.attributes_kept = false;
  }
  // Without its ACL a file may open up to users the ACL kept out: keep it
  // to its owner.
  if (acl_lost) mode &= 07700;
  if (fchmod(fd, mode) != 0) {
    made.narrowed_by = FailureOf(errno);
    made.attributes_kept = false;
  }
  return made;
}

bool DiscardTemporary(DirHandle dir, const std::string& temporary) {
  const bool removed =
      unlinkat(Fd(dir), temporary.c_str(), 0) == 0 || errno == ENOENT;
  if (removed) {
    ForgetTemporary();
  } else {
    NoteFailure(errno);
  }
  return removed;
}

bool SameFile(int dir, const char* a, const char* b) {
  struct stat sa;
  struct stat sb;
  return fstatat(dir, a, &sa, AT_SYMLINK_NOFOLLOW) == 0 &&
         fstatat(dir, b, &sb, AT_SYMLINK_NOFOLLOW) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Renames without replacing; false with errno EEXIST when to is taken.
bool RenameNoReplace(int dir, const char* from, const char* to) {
  if (renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // The file system cannot refuse to replace: check, then rename. Only a
  // process that ignores the directory lock can race this.
  struct stat st;
  if (fstatat(dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return false;
  }
  return errno == ENOENT && renameat(dir, from, dir, to) == 0;
}

// Where there are no hard links: the old file moves to backup, then the new
// one to the name; between the two the name is missing, never partial.
SwapResult SwapByRenames(int dir, const char* temporary, const char* name,
                         const char* backup) {
  if (!RenameNoReplace(dir, name, backup)) {
    if (errno == EEXIST) return SwapResult::kBackupTaken;
    NoteFailure(errno);
    return SwapResult::kFailed;
  }
  if (renameat(dir, temporary, dir, name) == 0) return SwapResult::kSwapped;
  NoteFailure(errno);  // the cause, whatever putting it back does to errno
  if (RenameNoReplace(dir, backup, name)) return SwapResult::kFailed;
  return SwapResult::kNameLost;
}

// The swap proper, never replacing anything at backup.
SwapResult SwapNoReplace(int d, const std::string& temporary,
                         const std::string& name, const std::string& backup) {
  if (linkat(d, name.c_str(), d, backup.c_str(), 0) == 0) {
    if (renameat(d, temporary.c_str(), d, name.c_str()) == 0) {
      return SwapResult::kSwapped;
    }
    NoteFailure(errno);
    // The backup is a second name of the untouched original; take it away
    // again unless something else has taken its place.
    if (SameFile(d, name.c_str(), backup.c_str())) {
      unlinkat(d, backup.c_str(), 0);
    }
    return SwapResult::kFailed;
  }
  if (errno == EEXIST) return SwapResult::kBackupTaken;
  if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK ||
      errno == ENOSYS) {
    // FAT, exFAT, some network shares; or the kernel's protection of links
    // to another user's file.
    return SwapByRenames(d, temporary.c_str(), name.c_str(), backup.c_str());
  }
  NoteFailure(errno);
  return SwapResult::kFailed;
}

// An earlier backup that may go is first renamed to a hidden name of its
// own kind and removed only once the new backup is in place, so a swap that
// fails at any step puts it back, and a run killed on the way leaves it
// where the next run's healing finds it. Interrupts wait for the whole
// sequence.
// The earlier backup the last swap of this thread left moved aside.
thread_local std::string aside_left;

SwapResult SwapIn(DirHandle dir, const std::string& temporary,
                  const std::string& name, const std::string& backup,
                  bool replace_backup) {
  const int d = Fd(dir);
  InterruptsBlocked blocked;
  NoteFailure(0);  // a backup name merely taken has no cause
  aside_left.clear();
  std::string aside;
  if (replace_backup) {
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
      aside = HiddenName(name, kSetAsideMark, attempt);
      if (RenameNoReplace(d, backup.c_str(), aside.c_str())) break;
      const int error = errno;
      aside.clear();
      if (error == ENOENT) break;  // gone meanwhile: nothing to keep
      // An earlier backup that cannot be moved cannot be replaced.
      if (error != EEXIST) {
        NoteFailure(error);
        return SwapResult::kBackupTaken;
      }
    }
  }
  const SwapResult result = SwapNoReplace(d, temporary, name, backup);
  if (result == SwapResult::kSwapped) ForgetTemporary();
  if (!aside.empty()) {
    const bool kept =
        result == SwapResult::kSwapped
            ? unlinkat(d, aside.c_str(), 0) != 0
            : result == SwapResult::kNameLost ||
                  !RenameNoReplace(d, aside.c_str(), backup.c_str());
    if (kept) aside_left = aside;
  }
  return result;
}

std::string SetAsideLeft() { return aside_left; }

bool RenameEntryNoReplace(DirHandle dir, const std::string& from,
                          const std::string& to) {
  return RenameNoReplace(Fd(dir), from.c_str(), to.c_str());
}

// The names HiddenName makes: "." NAME mark and six of its digits. Fills
// what it was made for; NAME is whole unless the name was cut to fit.
bool ParseHiddenName(const std::string& entry, const char* mark,
                     Leftover* leftover) {
  const std::size_t mark_size = std::strlen(mark);
  const std::size_t suffix = mark_size + kSuffixDigits;
  if (entry.size() < 2 + suffix || entry[0] != '.' ||
      entry.compare(entry.size() - suffix, mark_size, mark) != 0) {
    return false;
  }
  for (std::size_t i = entry.size() - kSuffixDigits; i < entry.size(); ++i) {
    const char c = entry[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
  }
  leftover->temporary = entry;
  leftover->name.clear();
  const std::size_t part = entry.size() - 1 - suffix;
  // Shorter than any cut: the name was kept whole.
  if (part + kMostCutBack < NAME_MAX - 1 - suffix) {
    leftover->name = entry.substr(1, part);
  }
  return true;
}

std::vector<Leftover> FindLeftovers(DirHandle dir) {
  std::vector<Leftover> found;
  const int listing = openat(Fd(dir), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return found;
  DIR* entries = fdopendir(listing);
  if (entries == nullptr) {
    close(listing);
    return found;
  }
  while (const dirent* entry = readdir(entries)) {
    const std::string name = entry->d_name;
    // The two marks never both fit one name: where a temporary's name has
    // the dot of its mark, a set-aside name has a letter of its own.
    Leftover leftover;
    if (ParseHiddenName(name, kSetAsideMark, &leftover)) {
      leftover.kind = LeftoverKind::kSetAside;
    } else if (!ParseHiddenName(name, kTemporaryMark, &leftover)) {
      continue;
    }
    struct stat st;
    if (fstatat(Fd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
      continue;
    }
    found.push_back(leftover);
  }
  closedir(entries);
  std::sort(found.begin(), found.end(),
            [](const Leftover& a, const Leftover& b) {
              return a.temporary < b.temporary;
            });
  return found;
}

bool Flush(DirHandle dir) {
  if (syncfs(Fd(dir)) == 0) return true;
  NoteFailure(errno);
  return false;
}

std::int64_t Read(FileHandle file, void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = read(Fd(file), buffer, size);
    if (got >= 0) return got;
    if (errno != EINTR) {
      NoteFailure(errno);
      return -1;
    }
  }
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

bool Write(FileHandle file, const void* data, std::size_t size) {
  if (!WriteAll(Fd(file), data, size)) {
    NoteFailure(errno);
    return false;
  }
  if (Fd(file) == writeback.fd) {
    writeback.written += static_cast<off_t>(size);
    if (writeback.written - writeback.sent >= kWritebackStep) {
      sync_file_range(writeback.fd, writeback.sent,
                      writeback.written - writeback.sent,
                      SYNC_FILE_RANGE_WRITE);
      writeback.sent = writeback.written;
    }
  }
  return true;
}

bool Close(FileHandle file) {
  if (Fd(file) == writeback.fd) writeback = Writeback{};
  if (Fd(file) == lease.fd) lease = Lease{};  // the lease goes with the file
  if (close(Fd(file)) == 0) return true;
  NoteFailure(errno);
  return false;
}

bool WriteConsole(const char* text, std::size_t size) {
  return WriteAll(STDOUT_FILENO, text, size);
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
  // A run in the background would stop on SIGTTOU at the first change of
  // mode, and no key could reach it: it goes on as without a terminal.
  termios saved;
  if (tcgetpgrp(fd) == getpgrp() && tcgetattr(fd, &saved) == 0) {
    termios raw = saved;
    // No echo, no line editing, and no signals: Ctrl+C is a key like another.
    raw.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~(IXON | ICRNL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    {
      InterruptsBlocked blocked;
      pending.terminal = fd;
      pending.terminal_mode = saved;
      pending.in_key_wait = 1;
    }
    // TCSANOW, not TCSAFLUSH: keys typed ahead must end the wait at once.
    if (tcsetattr(fd, TCSANOW, &raw) == 0) {
      unsigned char key;
      if (ReadByte(fd, &key)) ConsumeRestOfKey(fd, raw, key);
    }
    InterruptsBlocked blocked;
    tcsetattr(fd, TCSANOW, &saved);
    pending.in_key_wait = 0;
  }
  close(fd);
}

void HandleInterrupts() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int sig : kInterrupts) sigaddset(&action.sa_mask, sig);
  for (int sig : kInterrupts) {
    struct sigaction old {};
    // An interrupt ignored by whoever started the program stays ignored.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
      continue;
    }
    sigaction(sig, &action, nullptr);
  }
}

Services MakeServices() {
  // A reader that went away must not kill the program mid-file: console
  // writes then fail quietly and the conversions go on.
  signal(SIGPIPE, SIG_IGN);
  // Past a file size limit a write must fail, so the file can be restored,
  // rather than end the process half way through it.
  signal(SIGXFSZ, SIG_IGN);
  // A broken lease is noticed by asking (see Unwritten), not by its signal,
  // whose default would end the process.
  signal(SIGIO, SIG_IGN);
  HandleInterrupts();
  Services s{};
  s.directory_part = DirectoryPart;
  s.open_directory = OpenDirectory;
  s.close_directory = CloseDirectory;
  s.lock_directory = LockDirectory;
  s.find_files = FindFiles;
  s.last_failure = LastFailure;
  s.name_key = NameKey;
  s.entry_exists = EntryExists;
  s.name_fits = NameFits;
  s.is_own_output = IsOwnOutput;
  s.remove_entry = RemoveEntry;
  s.rename_no_replace = RenameEntryNoReplace;
  s.find_leftovers = FindLeftovers;
  s.open_for_reading = OpenForReading;
  s.unwritten = Unwritten;
  s.original_open_over_swap = true;
  s.identify = Identify;
  s.create_temporary = CreateTemporary;
  s.discard_temporary = DiscardTemporary;
  s.swap_in = SwapIn;
  s.set_aside_left = SetAsideLeft;
  s.flush = Flush;
  s.read = Read;
  s.write = Write;
  s.close = Close;
  s.write_console = WriteConsole;
  s.wait_for_key = WaitForKey;
  return s;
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
