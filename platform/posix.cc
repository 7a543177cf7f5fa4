// The platform layer on Linux. It uses Linux's own calls (renameat2, syncfs,
// the system.posix_acl_access attribute); it is not meant for other systems.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/hidden_name.h"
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
    case ENOENT:
      cause = Cause::kNotFound;
      break;
    case ENOTDIR:
      cause = Cause::kNotDirectory;
      break;
    case EMFILE:
    case ENFILE:
      cause = Cause::kTooManyOpen;
      break;
    case EFBIG:
      cause = Cause::kTooLarge;
      break;
    case ELOOP:
      cause = Cause::kLinkLoop;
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

// A temporary file that an interrupt must remove, in a fixed slot a signal
// handler may read. kCreating marks the moment of an exclusive create, when
// the name may or may not be this process's file yet: a handler waits for
// it to become kHeld (ours: remove it) or kClaimed (nothing made).
enum SlotState : int { kFree, kClaimed, kCreating, kHeld };
struct TemporarySlot {
  std::atomic<int> state{kFree};
  std::atomic<unsigned> age{0};  // when it was claimed, to find the oldest
  int dir = -1;
  char name[NAME_MAX + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free,
              "a signal handler reads the slots");

// What an interrupt must undo or restore: every temporary in flight (any
// thread may be making one), and the terminal mode of a key wait (changed
// with the interrupts blocked).
struct PendingWork {
  TemporarySlot temporaries[kMaxTemporaries];
  std::atomic<unsigned> claims{0};
  std::atomic<int> ending{0};  // a handler runs: make no more temporaries
  volatile sig_atomic_t in_key_wait = 0;
  int terminal = -1;
  termios terminal_mode{};
};
PendingWork pending;

// The hidden directory a folder's temporaries are made in, of the folder
// and its own: the workers' creates then take its lock, not the folder's,
// which the swaps need. Made at the folder's first temporary, removed when
// the folder is closed or an interrupt ends the run; where none can be
// made, the folder itself (fd == folder). A signal handler reads them.
struct TemporaryDir {
  std::atomic<int> folder{-1};
  std::atomic<int> fd{-1};
  // As a temporary's slot: kCreating while it is being made (a handler
  // waits), kHeld once made (a handler removes it), else kClaimed.
  std::atomic<int> state{kFree};
  // Creates there failed for want of it: new temporaries go in the folder.
  std::atomic<bool> broken{false};
  // The directory made, so that only it is ever removed (0: not known yet).
  std::atomic<unsigned long> inode{0};
  char name[NAME_MAX + 1] = {};
  // Made, not opened, and not removed either: why, for the folder's close
  // to say (temporary_dirs_guard held; no handler reads it).
  bool stranded = false;
  Failure stranded_by;
};
constexpr int kMaxTemporaryDirs = 8;
TemporaryDir temporary_dirs[kMaxTemporaryDirs];
std::mutex temporary_dirs_guard;

const int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

// Set on a thread found with the interrupts blocked already (a worker):
// there nothing need be blocked or restored again.
thread_local bool interrupts_blocked_here = false;

void InterruptSet(sigset_t* set) {
  sigemptyset(set);
  for (int sig : kInterrupts) sigaddset(set, sig);
}

class InterruptsBlocked {
 public:
  InterruptsBlocked() {
    if (interrupts_blocked_here) return;
    sigset_t set;
    InterruptSet(&set);
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
    bool all = true;
    for (int sig : kInterrupts) all = all && sigismember(&saved_, sig) == 1;
    interrupts_blocked_here = all;
    restore_ = !all;
  }
  ~InterruptsBlocked() {
    if (restore_) pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }
  InterruptsBlocked(const InterruptsBlocked&) = delete;
  InterruptsBlocked& operator=(const InterruptsBlocked&) = delete;

 private:
  sigset_t saved_;
  bool restore_ = false;
};

// Per thread: a worker holding them while the main thread does must not
// restore its mask into the main thread's.
thread_local sigset_t mask_before_hold;

void HoldInterrupts(bool hold) {
  if (hold) {
    sigset_t set;
    InterruptSet(&set);
    pthread_sigmask(SIG_BLOCK, &set, &mask_before_hold);
  } else {
    pthread_sigmask(SIG_SETMASK, &mask_before_hold, nullptr);
  }
}

// Waits, a handler too, for a slot's create to settle. An open or a
// mkdir does not take long; a second is a hung file system.
void WaitWhileCreating(const std::atomic<int>& state) {
  for (int wait = 0; wait < 20000 && state.load() == kCreating; ++wait) {
    const timespec pause = {0, 50000};
    nanosleep(&pause, nullptr);
  }
}

// Whether the private directory at made's name is still the one made there
// (its inode unknown yet: just made), never through a link. Signal-safe.
bool IsTheDirectoryMade(const TemporaryDir& made) {
  struct stat st;
  const unsigned long inode = made.inode.load();
  return fstatat(made.folder.load(), made.name, &st, AT_SYMLINK_NOFOLLOW) ==
             0 &&
         (inode == 0 || st.st_ino == inode);
}

// Only async-signal-safe calls here. The handler is reset on entry, so the
// signal raised again on return ends the process with its own status. It
// runs on the main thread (see HoldInterrupts); workers may be creating
// temporaries meanwhile: each create under way is waited for, and none
// starts after this.
void OnInterrupt(int sig) {
  const int saved_errno = errno;
  if (pending.in_key_wait) {
    tcsetattr(pending.terminal, TCSANOW, &pending.terminal_mode);
  }
  pending.ending.store(1);
  for (TemporarySlot& slot : pending.temporaries) {
    WaitWhileCreating(slot.state);
    if (slot.state.load() == kHeld) unlinkat(slot.dir, slot.name, 0);
  }
  for (TemporaryDir& made : temporary_dirs) {
    const int folder = made.folder.load();
    if (folder < 0) continue;
    WaitWhileCreating(made.state);
    if (made.state.load() == kHeld && IsTheDirectoryMade(made)) {
      unlinkat(folder, made.name, AT_REMOVEDIR);
    }
  }
  raise(sig);
  errno = saved_errno;
}

// A slot for a new temporary: a free one, else the oldest one held (its
// discard must have failed: the console said it stays). nullptr once a
// handler runs.
TemporarySlot* ClaimSlot() {
  for (;;) {
    TemporarySlot* oldest = nullptr;
    const unsigned now = pending.claims.fetch_add(1);
    for (TemporarySlot& slot : pending.temporaries) {
      int state = kFree;
      if (slot.state.compare_exchange_strong(state, kClaimed)) {
        if (pending.ending.load()) {
          slot.state.store(kFree);
          return nullptr;
        }
        slot.age.store(now);
        return &slot;
      }
      if (state == kHeld &&
          (oldest == nullptr || now - slot.age.load() > now - oldest->age)) {
        oldest = &slot;
      }
    }
    int held = kHeld;
    if (oldest != nullptr &&
        oldest->state.compare_exchange_strong(held, kFree)) {
      continue;
    }
  }
}

TemporarySlot* SlotOf(int dir, const std::string& name) {
  for (TemporarySlot& slot : pending.temporaries) {
    if (slot.state.load() == kHeld && slot.dir == dir &&
        name.compare(slot.name) == 0) {
      return &slot;
    }
  }
  return nullptr;
}

// The temporary is no longer an interrupt's to remove: swapped in, or gone.
void ForgetTemporary(int dir, const std::string& name) {
  if (TemporarySlot* slot = SlotOf(dir, name)) slot->state.store(kFree);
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

std::string RemoveTemporaryDir(int folder);

std::string CloseDirectory(DirHandle dir) {
  const std::string left = RemoveTemporaryDir(Fd(dir));
  close(Fd(dir));
  return left;
}

LockResult LockDirectory(DirHandle dir) {
  if (flock(Fd(dir), LOCK_EX | LOCK_NB) == 0) return LockResult::kLocked;
  return errno == EWOULDBLOCK ? LockResult::kBusy : LockResult::kUnsupported;
}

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
    NoteFailure(error);
    names->clear();
    return false;
  }
  // Directory order is arbitrary; byte order makes runs repeatable.
  std::sort(names->begin(), names->end());
  return true;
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

bool IsOwnOutput(DirHandle dir, const std::string& name) {
  const OwnOutputs outputs =
      outputs_searched ? searched_outputs : OwnOutputs::Now();
  struct stat st;
  return outputs.count > 0 &&
         fstatat(Fd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         outputs.Holds(st);
}

// A temporary an earlier run left in its private directory ("DIR/NAME"),
// or that directory itself ("DIR/"), which goes with its last temporary:
// reached through the directory opened without following a link, so that
// a link put in its place leads nowhere.
RemoveResult RemoveLeftInWorkDir(int folder, const std::string& sub,
                                 const std::string& leaf) {
  RemoveResult result = RemoveResult::kRemoved;
  if (!leaf.empty()) {
    const int fd =
        openat(folder, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW |
                                        O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) return RemoveResult::kMissing;
      NoteFailure(errno);
      return RemoveResult::kFailed;
    }
    if (unlinkat(fd, leaf.c_str(), 0) != 0) {
      result = errno == ENOENT ? RemoveResult::kMissing : RemoveResult::kFailed;
      if (result == RemoveResult::kFailed) NoteFailure(errno);
    }
    close(fd);
  }
  // Refused while anything is left in it.
  if (unlinkat(folder, sub.c_str(), AT_REMOVEDIR) != 0 && leaf.empty()) {
    if (errno == ENOENT) return RemoveResult::kMissing;
    NoteFailure(errno);
    return RemoveResult::kFailed;
  }
  return result;
}

RemoveResult RemoveEntry(DirHandle dir, const std::string& name) {
  const std::string::size_type slash = name.find('/');
  if (slash != std::string::npos) {
    return RemoveLeftInWorkDir(Fd(dir), name.substr(0, slash),
                               name.substr(slash + 1));
  }
  if (unlinkat(Fd(dir), name.c_str(), 0) == 0) return RemoveResult::kRemoved;
  if (errno == ENOENT) return RemoveResult::kMissing;
  NoteFailure(errno);
  return RemoveResult::kFailed;
}

// The read leases on the files being converted, which tell when another
// process opens one for writing. Several are open at once when workers
// prepare files ahead, each until its swap is done.
enum class LeaseState { kNone, kHeld, kWriterThere };
std::mutex leases_guard;
std::map<int, LeaseState> leases;

void TakeLease(int fd) {
  LeaseState state = LeaseState::kHeld;
  if (fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
    // EAGAIN: another process has it open for writing. Without the right to
    // a lease (another user's file) or leases at all, the identity checks
    // alone tell.
    state = errno == EAGAIN ? LeaseState::kWriterThere : LeaseState::kNone;
  }
  std::lock_guard<std::mutex> lock(leases_guard);
  leases[fd] = state;
}

LeaseState LeaseOf(int fd) {
  std::lock_guard<std::mutex> lock(leases_guard);
  const auto it = leases.find(fd);
  return it == leases.end() ? LeaseState::kNone : it->second;
}

void ForgetLease(int fd) {
  std::lock_guard<std::mutex> lock(leases_guard);
  leases.erase(fd);  // the lease goes with the file
}

// The status of the file a thread opened last for reading, which its
// temporary copies: one fstat a file, not two.
struct OpenedFile {
  int fd = -1;
  struct stat st;
};
thread_local OpenedFile opened;

FileHandle OpenForReading(DirHandle dir, const std::string& name,
                          FileIdentity* identity) {
  // O_NONBLOCK keeps a FIFO swapped in at this name from hanging the open;
  // anything but a plain file is then refused.
  const int fd = openat(Fd(dir), name.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // ELOOP, on a bare name, is O_NOFOLLOW meeting a link there: no plain
    // file, not a loop.
    NoteFailure(errno == ELOOP ? 0 : errno);
    return kNoFile;
  }
  struct stat st;
  int error = 0;  // stays 0 for what is not a plain file: no system cause
  bool usable = false;
  if (fstat(fd, &st) != 0) {
    error = errno;
  } else if (S_ISREG(st.st_mode)) {
    // No other status flag is set: clearing them all clears O_NONBLOCK.
    usable = fcntl(fd, F_SETFL, 0) == 0;
    if (!usable) error = errno;
  }
  if (!usable) {
    NoteFailure(error);
    close(fd);
    return kNoFile;
  }
  *identity = IdentityOf(st);
  TakeLease(fd);
  opened.fd = fd;
  opened.st = st;
  return fd;
}

bool Unwritten(FileHandle file) {
  switch (LeaseOf(Fd(file))) {
    case LeaseState::kHeld:
      // A process that asks to open it for writing breaks the lease: its
      // open waits, and the lease reads as going away.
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

static_assert(kLongestHiddenName <= NAME_MAX, "a hidden name fits NAME_MAX");

// A number for a hidden name's digits, another at each attempt, and seldom
// the same in two processes.
std::uint64_t UniqueNumber(unsigned attempt) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  static const std::uint64_t pid = static_cast<std::uint64_t>(getpid());
  std::uint64_t seed = static_cast<std::uint64_t>(now.tv_nsec) ^ (pid << 30) ^
                       (attempt * 0x9E3779B97F4A7C15u);
  // Mixed, so that the last decimal digits depend on every bit.
  seed ^= seed >> 31;
  seed *= 0xBF58476D1CE4E5B9u;
  return seed ^ (seed >> 29);
}

std::size_t HandlesLeft(std::size_t want) {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
      limit.rlim_cur == RLIM_INFINITY) {
    return want;
  }
  // A new descriptor takes the lowest free number below the limit: those
  // are what is left, whatever is open above it. Asked a batch of numbers
  // at a time (a number not open comes back POLLNVAL), up to want free
  // ones, so a high limit costs no more than a low one.
  const rlim_t end = std::min<rlim_t>(limit.rlim_cur, INT_MAX);
  std::size_t left = 0;
  constexpr rlim_t kBatch = 64;
  for (rlim_t from = 0; from < end && left < want; from += kBatch) {
    pollfd asked[kBatch];
    const rlim_t count = std::min(kBatch, end - from);
    for (rlim_t i = 0; i < count; ++i) {
      asked[i] = pollfd{static_cast<int>(from + i), 0, 0};
    }
    if (poll(asked, static_cast<nfds_t>(count), 0) < 0) return want;
    for (rlim_t i = 0; i < count; ++i) {
      if ((asked[i].revents & POLLNVAL) != 0) ++left;
    }
  }
  return std::min(left, want);
}

// folder's entry in the table, or nullptr; temporary_dirs_guard held.
TemporaryDir* EntryOf(int folder) {
  for (TemporaryDir& made : temporary_dirs) {
    if (made.folder.load() == folder) return &made;
  }
  return nullptr;
}

// Where the temporaries of folder are made: its private directory, made
// now when make is set and there is none yet, or else the folder itself.
// Only in a folder of this user's own, and with the folder's permissions:
// whoever may remove a temporary beside the files may remove one there, and
// no run of another user leaves one that the folder's owner cannot.
int TemporaryDirOf(int folder, bool make) {
  std::lock_guard<std::mutex> lock(temporary_dirs_guard);
  if (const TemporaryDir* made = EntryOf(folder)) {
    return made->broken.load() ? folder : made->fd.load();
  }
  TemporaryDir* const unused = EntryOf(-1);
  if (!make || unused == nullptr) return folder;
  unused->fd.store(folder);
  unused->broken.store(false);
  unused->inode.store(0);
  unused->stranded = false;
  unused->state.store(kClaimed);
  unused->folder.store(folder);
  struct stat of_folder;
  if (fstat(folder, &of_folder) != 0 || of_folder.st_uid != geteuid()) {
    return folder;
  }
  // Held open for the run, it must leave a handle for the temporary
  // itself: under a limit that low, a file done beside the files is done.
  if (HandlesLeft(2) < 2) return folder;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::string name = WorkDirName(UniqueNumber(attempt));
    std::memcpy(unused->name, name.c_str(), name.size() + 1);
    // Marked made only once it is: a directory of that name made by
    // someone else is never the handler's to remove.
    unused->state.store(kCreating);
    if (pending.ending.load()) {
      unused->state.store(kClaimed);
      return folder;
    }
    const bool made = mkdirat(folder, name.c_str(), 0700) == 0;
    const int error = errno;
    unused->state.store(made ? kHeld : kClaimed);
    if (!made) {
      if (error == EEXIST) continue;
      return folder;  // the temporaries go in the folder itself
    }
    const int fd = openat(folder, name.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
      if (fd >= 0) close(fd);
      unused->state.store(kClaimed);
      if (unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 &&
          errno != ENOENT) {
        unused->stranded = true;
        unused->stranded_by = FailureOf(errno);
      }
      return folder;
    }
    unused->inode.store(static_cast<unsigned long>(st.st_ino));
    // Not under the umask: the folder's own bits, sticky and set-group-ID
    // included. Left at 0700 where that fails.
    fchmod(fd, of_folder.st_mode & 07777);
    unused->fd.store(fd);
    return fd;
  }
  return folder;
}

// Creates in folder's private directory fail for want of it (removed or
// shut meanwhile): the rest go in the folder itself.
void GiveUpTemporaryDir(int folder) {
  std::lock_guard<std::mutex> lock(temporary_dirs_guard);
  if (TemporaryDir* made = EntryOf(folder)) made->broken.store(true);
}

// The name of folder's private directory, "" for none.
std::string WorkDirName(int folder) {
  std::lock_guard<std::mutex> lock(temporary_dirs_guard);
  const TemporaryDir* made = EntryOf(folder);
  return made != nullptr && made->fd.load() != folder ? made->name : "";
}

// Where a temporary of folder named by CreateTemporary is: *leaf in the
// directory returned, the folder or its private directory (-1: none such).
int TemporaryPlace(int folder, const std::string& temporary,
                   std::string* leaf) {
  const std::string::size_type slash = temporary.find('/');
  if (slash == std::string::npos) {
    *leaf = temporary;
    return folder;
  }
  *leaf = temporary.substr(slash + 1);
  std::lock_guard<std::mutex> lock(temporary_dirs_guard);
  const TemporaryDir* made = EntryOf(folder);
  return made != nullptr && made->fd.load() != folder &&
                 temporary.compare(0, slash, made->name) == 0 &&
                 made->name[slash] == '\0'
             ? made->fd.load()
             : -1;
}

// The private directory goes once its temporaries have: one that a failed
// removal left a temporary in stays for the next run's healing. Returns its
// name when it stays (the cause noted), "" when it is gone or was never
// made.
std::string RemoveTemporaryDir(int folder) {
  std::lock_guard<std::mutex> lock(temporary_dirs_guard);
  TemporaryDir* made = EntryOf(folder);
  if (made == nullptr) return "";
  const int fd = made->fd.load();
  std::string left;
  struct stat st;
  if (fd == folder) {
    // The temporaries went in the folder; one made there may have stayed.
    if (made->stranded) {
      last_failure = made->stranded_by;
      left = made->name;
    }
  } else if (fstatat(folder, made->name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) {
      NoteFailure(errno);
      left = made->name;
    }
  } else if (st.st_ino == made->inode.load() &&
             unlinkat(folder, made->name, AT_REMOVEDIR) != 0 &&
             errno != ENOENT) {
    // Only the directory made goes: another put at its name stays, and is
    // not this run's to name. Something in it (a temporary the console
    // has named) is no failure of the system's.
    NoteFailure(errno == ENOTEMPTY || errno == EEXIST ? 0 : errno);
    left = made->name;
  }
  made->folder.store(-1);
  if (fd != folder) close(fd);
  made->fd.store(-1);
  made->state.store(kFree);
  return left;
}

// The data of a temporary is sent to the disk as it is written, without
// waiting for it, and the rest when it is closed: the rename over the name
// makes ext4 write the file's data before the new name, under the
// directory's lock, and data already on its way by then costs nothing more
// there. Each thread writes one temporary at a time, and follows it.
struct Writeback {
  int fd = -1;
  off_t written = 0;
  off_t sent = 0;
};
thread_local Writeback writeback;
constexpr off_t kWritebackStep = off_t{8} << 20;

Temporary CreateTemporary(DirHandle dir, const std::string& name,
                          FileHandle like) {
  Temporary made;
  TemporarySlot* slot = ClaimSlot();
  if (slot == nullptr) return made;
  int where;
  {
    // Not left behind by an interrupt between its making and its entry.
    InterruptsBlocked blocked;
    where = TemporaryDirOf(Fd(dir), true);
  }
  int fd = -1;
  int error = 0;
  std::string leaf;
  for (unsigned attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    leaf = HiddenName(name, LeftoverKind::kTemporary, UniqueNumber(attempt));
    slot->dir = where;
    std::memcpy(slot->name, leaf.c_str(), leaf.size() + 1);
    // From before the create until the name is registered, no handler may
    // end the process: this thread takes no interrupt, and a handler on
    // another waits for kCreating to settle. Registering before the create
    // could remove a file of that name that another process had made.
    InterruptsBlocked blocked;
    slot->state.store(kCreating);
    if (pending.ending.load()) {
      slot->state.store(kClaimed);
      break;
    }
    // Private until it has the original's bits; O_EXCL with O_NOFOLLOW never
    // writes through a link or into a file that someone else put there.
    fd = openat(where, leaf.c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    error = errno;
    slot->state.store(fd >= 0 ? kHeld : kClaimed);
    if (fd < 0 && where != Fd(dir) &&
        (error == ENOENT || error == EACCES || error == EPERM)) {
      // The private directory removed or shut meanwhile: as where there
      // is none.
      GiveUpTemporaryDir(Fd(dir));
      where = Fd(dir);
      continue;
    }
    if (fd < 0 && error != EEXIST) break;
  }
  if (fd < 0) {
    NoteFailure(error);
    slot->state.store(kFree);
    return made;
  }
  // Named from the folder, so that a console line names where it is.
  made.name = where == Fd(dir) ? leaf : WorkDirName(Fd(dir)) + "/" + leaf;
  made.file = fd;
  writeback = Writeback{fd, 0, 0};

  struct stat st;
  if (Fd(like) == opened.fd) {
    st = opened.st;
  } else if (fstat(Fd(like), &st) != 0) {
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
  std::string leaf;
  const int where = TemporaryPlace(Fd(dir), temporary, &leaf);
  const bool removed =
      unlinkat(where, leaf.c_str(), 0) == 0 || errno == ENOENT;
  if (removed) {
    ForgetTemporary(where, leaf);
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
SwapResult SwapByRenames(int dir, int temporaries, const char* temporary,
                         const char* name, const char* backup) {
  if (!RenameNoReplace(dir, name, backup)) {
    if (errno == EEXIST) return SwapResult::kBackupTaken;
    NoteFailure(errno);
    return SwapResult::kFailed;
  }
  if (renameat(temporaries, temporary, dir, name) == 0) {
    return SwapResult::kSwapped;
  }
  NoteFailure(errno);  // the cause, whatever putting it back does to errno
  if (RenameNoReplace(dir, backup, name)) return SwapResult::kFailed;
  return SwapResult::kNameLost;
}

// The swap proper, never replacing anything at backup.
SwapResult SwapNoReplace(int d, const std::string& temporary,
                         const std::string& name, const std::string& backup) {
  std::string leaf;
  const int temporaries = TemporaryPlace(d, temporary, &leaf);
  if (linkat(d, name.c_str(), d, backup.c_str(), 0) == 0) {
    if (renameat(temporaries, leaf.c_str(), d, name.c_str()) == 0) {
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
    return SwapByRenames(d, temporaries, leaf.c_str(), name.c_str(),
                         backup.c_str());
  }
  NoteFailure(errno);
  return SwapResult::kFailed;
}

// The earlier backup the last swap of this thread left moved aside.
thread_local std::string aside_left;

// An earlier backup that may go is first renamed to a hidden name of its
// own kind and removed only once the new backup is in place, so a swap that
// fails at any step puts it back, and a run killed on the way leaves it
// where the next run's healing finds it. Interrupts wait for the whole
// sequence.

SwapResult SwapIn(DirHandle dir, const std::string& temporary,
                  const std::string& name, const std::string& backup,
                  bool replace_backup) {
  const int d = Fd(dir);
  InterruptsBlocked blocked;
  NoteFailure(0);  // a backup name merely taken has no cause
  aside_left.clear();
  // Most files have no earlier backup: the swap goes first, and an earlier
  // backup is looked at only when the swap finds its name taken.
  SwapResult result = SwapNoReplace(d, temporary, name, backup);
  std::string aside;
  if (result == SwapResult::kBackupTaken && replace_backup &&
      EntryExists(dir, backup)) {
    bool gone = false;
    for (unsigned attempt = 0; attempt < 100 && aside.empty(); ++attempt) {
      aside = HiddenName(name, LeftoverKind::kSetAside, UniqueNumber(attempt));
      if (RenameNoReplace(d, backup.c_str(), aside.c_str())) break;
      const int error = errno;
      aside.clear();
      gone = error == ENOENT;  // gone meanwhile: nothing to keep
      if (gone) break;
      // An earlier backup that cannot be moved cannot be replaced.
      if (error != EEXIST) {
        NoteFailure(error);
        return SwapResult::kBackupTaken;
      }
    }
    if (!aside.empty() || gone) {
      result = SwapNoReplace(d, temporary, name, backup);
    }
  }
  if (result == SwapResult::kSwapped) {
    std::string leaf;
    const int where = TemporaryPlace(d, temporary, &leaf);
    ForgetTemporary(where, leaf);
  }
  if (!aside.empty()) {
    bool kept;
    if (result == SwapResult::kSwapped) {
      kept = unlinkat(d, aside.c_str(), 0) != 0;
      if (kept) NoteFailure(errno);  // the swap itself has no cause to keep
    } else {
      kept = result == SwapResult::kNameLost ||
             !RenameNoReplace(d, aside.c_str(), backup.c_str());
    }
    if (kept) aside_left = aside;
  }
  return result;
}

// The file at name is a conversion of its backup, which stays: the new
// file replaces it with no backup of its own.
SwapResult ReplaceName(DirHandle dir, const std::string& temporary,
                       const std::string& name, const FileIdentity& read,
                       FileHandle original) {
  const int d = Fd(dir);
  InterruptsBlocked blocked;
  NoteFailure(0);
  FileIdentity now;
  if (!Identify(dir, name, &now) || now != read ||
      (original != kNoFile && !Unwritten(original))) {
    return SwapResult::kNameChanged;
  }
  std::string leaf;
  const int where = TemporaryPlace(d, temporary, &leaf);
  if (renameat(where, leaf.c_str(), d, name.c_str()) != 0) {
    NoteFailure(errno);
    return SwapResult::kFailed;
  }
  ForgetTemporary(where, leaf);
  return SwapResult::kSwapped;
}

std::string SetAsideLeft() { return aside_left; }

unsigned Processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

bool RenameEntryNoReplace(DirHandle dir, const std::string& from,
                          const std::string& to) {
  return RenameNoReplace(Fd(dir), from.c_str(), to.c_str());
}

// The temporaries an earlier run left in its private directory sub, named
// from the folder; the directory alone ("sub/") when it holds none.
void FindLeftInWorkDir(int folder, const std::string& sub,
                       std::vector<Leftover>* found) {
  const int fd =
      openat(folder, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW |
                                      O_CLOEXEC);
  if (fd < 0) return;
  DIR* entries = fdopendir(fd);
  if (entries == nullptr) {
    close(fd);
    return;
  }
  bool any = false;
  while (const dirent* entry = readdir(entries)) {
    const std::string name = entry->d_name;
    Leftover leftover;
    struct stat st;
    if (!ParseHiddenName(name, &leftover) ||
        leftover.kind != LeftoverKind::kTemporary ||
        fstatat(dirfd(entries), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
      continue;
    }
    leftover.temporary = sub + "/" + name;
    found->push_back(leftover);
    any = true;
  }
  closedir(entries);
  if (!any) {
    Leftover empty;
    empty.temporary = sub + "/";
    found->push_back(empty);
  }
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
    Leftover leftover;
    if (IsWorkDirName(name)) {
      FindLeftInWorkDir(Fd(dir), name, &found);
      continue;
    }
    if (!ParseHiddenName(name, &leftover)) continue;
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
  if (Fd(file) == writeback.fd) {
    if (writeback.written > writeback.sent) {
      sync_file_range(writeback.fd, writeback.sent,
                      writeback.written - writeback.sent,
                      SYNC_FILE_RANGE_WRITE);
    }
    writeback = Writeback{};
  }
  if (Fd(file) == opened.fd) opened.fd = -1;
  ForgetLease(Fd(file));
  if (close(Fd(file)) == 0) return true;
  NoteFailure(errno);
  return false;
}

bool WriteConsole(const char* text, std::size_t size) {
  return WriteAll(STDOUT_FILENO, text, size);
}

bool WriteError(const char* text, std::size_t size) {
  return WriteAll(STDERR_FILENO, text, size);
}

bool IsTerminal(Stream stream) {
  return isatty(stream == Stream::kOutput ? STDOUT_FILENO : STDERR_FILENO) ==
         1;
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
  s.writers_seen = WritersSeen;
  s.original_open_over_swap = true;
  s.file_id_kept_over_swap = true;
  s.shell_expands_masks = true;
  s.identify = Identify;
  s.create_temporary = CreateTemporary;
  s.discard_temporary = DiscardTemporary;
  s.swap_in = SwapIn;
  s.replace_name = ReplaceName;
  s.handles_left = HandlesLeft;
  s.processors = Processors;
  s.set_aside_left = SetAsideLeft;
  s.flush = Flush;
  s.read = Read;
  s.write = Write;
  s.close = Close;
  s.write_console = WriteConsole;
  s.write_error = WriteError;
  s.is_terminal = IsTerminal;
  s.hold_interrupts = HoldInterrupts;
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
