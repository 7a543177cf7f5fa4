// The temporaries a conversion is written to: each folder's hidden
// directory of them, their creation with the original's owner, mode and
// extended attributes, their discard, and the numbers in their names. Also
// how much a run may take at once: the handles left and the processors.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hidden_name.h"
#include "platform/platform.h"
#include "platform/posix_internal.h"

namespace platform::internal {

TemporaryDir temporary_dirs[kMaxTemporaryDirs];
std::mutex temporary_dirs_guard;

namespace {

constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr char kDefaultAcl[] = "system.posix_acl_default";

// The names of a file's extended attributes (the access ACL is one of
// them), listed before its temporary is made: a file without any may be
// made with its final bits at once.
struct AttributeNames {
  std::vector<char> names;
  ssize_t size = 0;
  int error = 0;  // why they could not be listed; 0: listed
};

AttributeNames ListAttributes(int from) {
  AttributeNames listed;
  listed.names.resize(1024);
  ssize_t size;
  while ((size = flistxattr(from, listed.names.data(), listed.names.size())) <
             0 &&
         errno == ERANGE) {
    listed.names.resize(listed.names.size() * 4);
  }
  // None where the file system has none; otherwise they are unknown, an
  // ACL perhaps among them.
  if (size < 0 && errno != ENOTSUP) listed.error = errno;
  listed.size = size < 0 ? 0 : size;
  return listed;
}

// Copies every extended attribute listed of from onto to. Returns false if
// any could not be copied; *acl_lost then says whether the ACL was among
// them, and *why why one failed. A default ACL of the directory gives the
// new file an ACL the original did not have, which could only widen
// access: it is taken off, unless the directory is known to have none.
bool CopyAttributes(int from, const AttributeNames& listed, int to,
                    bool directory_acl_possible, bool* acl_lost,
                    Failure* why) {
  *acl_lost = false;
  if (listed.error != 0) {
    *why = FailureOf(listed.error);
    *acl_lost = true;
    return false;
  }
  bool had_acl = false;
  bool all = true;
  std::vector<char> value(4096);
  std::vector<char> present(4096);
  for (const char* name = listed.names.data();
       name < listed.names.data() + listed.size; name += std::strlen(name) + 1) {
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
  if (!had_acl && directory_acl_possible &&
      fremovexattr(to, kAccessAcl) != 0 && errno != ENODATA &&
      errno != ENOTSUP) {
    *why = FailureOf(errno);
    all = false;
    *acl_lost = true;
  }
  return all;
}

// The umask, as the process began (this program never changes it); -1
// before NoteCreationMask.
int creation_mask = -1;

}  // namespace

void NoteCreationMask() {
  // Asked the only way there is, by setting it: done before any thread
  // that creates files starts.
  const mode_t mask = umask(0);
  umask(mask);
  creation_mask = static_cast<int>(mask & 0777);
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

unsigned Processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

namespace {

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
// What a file made in a folder's private directory comes out as, where
// that is known: the process's own user and group.
struct OwnFiles {
  bool known = false;
  uid_t user = 0;
  gid_t group = 0;
  bool Fit(const struct stat& st) const {
    return known && st.st_uid == user && st.st_gid == group;
  }
};

// *own: what a file made there comes out as (see TemporaryDir); not known
// for the folder itself.
int TemporaryDirOf(int folder, bool make, OwnFiles* own) {
  *own = OwnFiles{};
  std::lock_guard<std::mutex> lock(temporary_dirs_guard);
  if (const TemporaryDir* made = EntryOf(folder)) {
    if (made->broken.load() || made->fd.load() == folder) return folder;
    *own = OwnFiles{made->makes_own_files, made->own_user, made->own_group};
    return made->fd.load();
  }
  TemporaryDir* const unused = EntryOf(-1);
  if (!make || unused == nullptr) return folder;
  unused->fd.store(folder);
  unused->broken.store(false);
  unused->inode.store(0);
  unused->stranded = false;
  unused->makes_own_files = false;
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
    // What it came out as tells what a file made in it comes out as: the
    // same owner (one squashed by a network file system shows here), and
    // its group where that is this process's (whether or not it passes
    // its own on). Once per folder, so that no file needs to be set to
    // what it has already.
    // Only a file system that keeps POSIX ACLs can say it has none.
    const bool no_default_acl =
        fgetxattr(fd, kDefaultAcl, nullptr, 0) < 0 && errno == ENODATA;
    unused->makes_own_files = no_default_acl && st.st_uid == geteuid() &&
                              st.st_gid == getegid();
    unused->own_user = st.st_uid;
    unused->own_group = st.st_gid;
    // Not under the umask: the folder's own bits, sticky and set-group-ID
    // included. Left at 0700 where that fails.
    fchmod(fd, of_folder.st_mode & 07777);
    unused->fd.store(fd);
    *own = OwnFiles{unused->makes_own_files, st.st_uid, st.st_gid};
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

}  // namespace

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
// removal left a temporary in stays for the next run's healing. Gives its
// name when it stays (with why), "" when it is gone or was never made.
Result<std::string> RemoveTemporaryDir(int folder) {
  std::lock_guard<std::mutex> lock(temporary_dirs_guard);
  TemporaryDir* made = EntryOf(folder);
  if (made == nullptr) return {};
  const int fd = made->fd.load();
  Result<std::string> left;
  struct stat st;
  if (fd == folder) {
    // The temporaries went in the folder; one made there may have stayed.
    if (made->stranded) left = {made->name, made->stranded_by};
  } else if (fstatat(folder, made->name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) left = {made->name, Why(errno)};
  } else if (st.st_ino == made->inode.load() &&
             unlinkat(folder, made->name, AT_REMOVEDIR) != 0 &&
             errno != ENOENT) {
    // Only the directory made goes: another put at its name stays, and is
    // not this run's to name. Something in it (a temporary the console
    // has named) is no failure of the system's.
    left = {made->name, Why(errno == ENOTEMPTY || errno == EEXIST ? 0 : errno)};
  }
  made->folder.store(-1);
  if (fd != folder) {
    ReleaseSlotsIn(fd);
    close(fd);
  }
  made->fd.store(-1);
  made->state.store(kFree);
  return left;
}

Temporary CreateTemporary(DirHandle dir, const std::string& name,
                          FileHandle like) {
  Temporary made;
  // The original's status and attributes first: a temporary that needs
  // none of them set is made as it must end.
  struct stat st;
  int unknown = 0;  // why the original's status is not known
  if (!OpenedStatus(Fd(like), &st) && fstat(Fd(like), &st) != 0) {
    unknown = errno;
  }
  const AttributeNames attributes =
      unknown == 0 ? ListAttributes(Fd(like)) : AttributeNames{};
  TemporarySlot* slot = ClaimSlot();
  if (slot == nullptr) {
    // Every slot held: more in flight than an interrupt could remove. As
    // when handles run out, the caller does the file with fewer at once.
    if (!pending.ending.load()) made.why = Why(EMFILE);
    return made;
  }
  int where;
  OwnFiles own;
  {
    // Not left behind by an interrupt between its making and its entry.
    InterruptsBlocked blocked;
    where = TemporaryDirOf(Fd(dir), true, &own);
  }
  mode_t mode = st.st_mode & 07777;
  // Made with its final bits where nothing else is to change: the owner and
  // group it gets already the original's, no attribute to copy or ACL to
  // take off, and bits the umask leaves whole. Then no other user may open
  // it before it has its owner, nor open more of it than of the original.
  const bool made_as_it_ends =
      unknown == 0 && own.Fit(st) && attributes.error == 0 &&
      attributes.size == 0 && (mode & ~mode_t{0777}) == 0 &&
      creation_mask >= 0 && (mode & static_cast<mode_t>(creation_mask)) == 0;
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
    // Else private until it has the original's bits; O_EXCL with
    // O_NOFOLLOW never writes through a link or into a file that someone
    // else put there. Made in the folder itself after the private
    // directory went, it is made private too.
    const bool final_bits = made_as_it_ends && where != Fd(dir);
    fd = openat(where, leaf.c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                final_bits ? mode : mode_t{0600});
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
    made.why = Why(error);
    slot->state.store(kFree);
    return made;
  }
  // Named from the folder, so that a console line names where it is.
  made.name = where == Fd(dir) ? leaf : WorkDirName(Fd(dir)) + "/" + leaf;
  made.file = fd;
  FollowWriteback(fd);

  if (unknown != 0) {
    made.narrowed_by = FailureOf(unknown);
    made.attributes_kept = false;  // stays 0600, this process's own
    return made;
  }
  if (made_as_it_ends && where != Fd(dir)) return made;  // made as it ends
  // The owner first: changing it clears set-id bits that fchmod then sets.
  // Only root may give a file away; without its owner or group the new file
  // must not keep bits meant for them. Not where it has them already.
  const bool in_own_place = where != Fd(dir);
  if (!(in_own_place && own.Fit(st)) &&
      fchown(fd, st.st_uid, st.st_gid) != 0) {
    made.narrowed_by = FailureOf(errno);
    made.attributes_kept = false;
    mode &= ~mode_t{04000};
    if (fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
      mode &= ~mode_t{02070};
    }
  }
  bool acl_lost = false;
  if (!CopyAttributes(Fd(like), attributes, fd,
                      !(in_own_place && own.known), &acl_lost,
                      &made.narrowed_by)) {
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

Result<bool> DiscardTemporary(DirHandle dir, const std::string& temporary) {
  std::string leaf;
  const int where = TemporaryPlace(Fd(dir), temporary, &leaf);
  const bool removed =
      unlinkat(where, leaf.c_str(), 0) == 0 || errno == ENOENT;
  if (!removed) {
    const int error = errno;
    OrphanTemporary(where, leaf);
    return {false, Why(error)};
  }
  ForgetTemporary(where, leaf);
  return {true, {}};
}

}  // namespace platform::internal
