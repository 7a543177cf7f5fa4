// The wrappers that posix_faults.h puts in place of the raw calls of
// platform/posix*.cc: each asks the fault plan, then fails with the planned
// errno or makes the real call (after landing a save, where the plan says
// so). Calls that undo or narrow (removing, renaming back without
// replacing or by an exchange, closing, setting the mode) count as
// clean-up calls.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/faults/fault_plan.h"

namespace {

// Another program saving the file at the plan's save_at as editors do: the
// new text written beside it, then renamed over it.
void LandSave() {
  const std::string& at = faults::SaveAt();
  const std::string beside = at + ".saving";
  const int fd = open(beside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                      0644);
  bool landed = fd >= 0;
  if (landed) {
    const std::string text = faults::kSavedText;
    landed = write(fd, text.data(), text.size()) ==
             static_cast<ssize_t>(text.size());
    landed = close(fd) == 0 && landed;
  }
  landed = landed && rename(beside.c_str(), at.c_str()) == 0;
  if (!landed) unlink(beside.c_str());
  faults::NoteSave(landed);
}

// Records the call; true (with errno set) when it is to fail. A save the
// plan lands before the call is landed here.
bool Fails(const char* kind, const std::string& detail, bool cleanup = false) {
  const int saved_errno = errno;
  const int error = faults::Check(kind, detail, cleanup, EIO);
  if (error == faults::kSaveLands) {
    LandSave();
    errno = saved_errno;
    return false;
  }
  if (error == 0) return false;
  errno = error;
  return true;
}

std::string Name(const char* path) { return path == nullptr ? "" : path; }

}  // namespace

int FaultOpen(const char* path, int flags, mode_t mode) {
  return Fails("open", Name(path)) ? -1 : open(path, flags, mode);
}
int FaultOpenat(int dir, const char* path, int flags, mode_t mode) {
  return Fails("openat", Name(path)) ? -1 : openat(dir, path, flags, mode);
}
int FaultClose(int fd) {
  // The descriptor goes whatever close answers, as on Linux.
  const bool fails = Fails("close", "", true);
  const int error = errno;
  const int closed = close(fd);
  if (!fails) return closed;
  errno = error;
  return -1;
}
ssize_t FaultRead(int fd, void* buffer, size_t size) {
  return Fails("read", "") ? -1 : read(fd, buffer, size);
}
ssize_t FaultPread(int fd, void* buffer, size_t size, off_t offset) {
  return Fails("pread", "") ? -1 : pread(fd, buffer, size, offset);
}
ssize_t FaultWrite(int fd, const void* data, size_t size) {
  return Fails("write", "") ? -1 : write(fd, data, size);
}
int FaultFstat(int fd, struct stat* st) {
  return Fails("fstat", "") ? -1 : fstat(fd, st);
}
int FaultFstatat(int dir, const char* path, struct stat* st, int flags) {
  return Fails("fstatat", Name(path)) ? -1 : fstatat(dir, path, st, flags);
}
int FaultFcntl(int fd, int cmd, long arg) {
  return Fails("fcntl", "") ? -1 : fcntl(fd, cmd, arg);
}
DIR* FaultFdopendir(int fd) {
  return Fails("fdopendir", "") ? nullptr : fdopendir(fd);
}
struct dirent* FaultReaddir(DIR* dir) {
  return Fails("readdir", "") ? nullptr : readdir(dir);
}
int FaultFlock(int fd, int operation) {
  return Fails("flock", "") ? -1 : flock(fd, operation);
}
int FaultLinkat(int from_dir, const char* from, int to_dir, const char* to,
                int flags) {
  return Fails("linkat", Name(from) + " " + Name(to))
             ? -1
             : linkat(from_dir, from, to_dir, to, flags);
}
int FaultRenameat(int from_dir, const char* from, int to_dir, const char* to) {
  return Fails("renameat", Name(from) + " " + Name(to))
             ? -1
             : renameat(from_dir, from, to_dir, to);
}
// An exchange is a kind of its own: a file system may refuse exchanges
// alone (every call of that kind failing with EINVAL).
int FaultRenameat2(int from_dir, const char* from, int to_dir, const char* to,
                   unsigned flags) {
  const char* kind =
      (flags & RENAME_EXCHANGE) != 0 ? "renameat2_exchange" : "renameat2";
  return Fails(kind, Name(from) + " " + Name(to), true)
             ? -1
             : renameat2(from_dir, from, to_dir, to, flags);
}
int FaultMkdirat(int dir, const char* path, mode_t mode) {
  return Fails("mkdirat", Name(path)) ? -1 : mkdirat(dir, path, mode);
}
int FaultUnlinkat(int dir, const char* path, int flags) {
  return Fails("unlinkat", Name(path), true) ? -1 : unlinkat(dir, path, flags);
}
int FaultFchown(int fd, uid_t owner, gid_t group) {
  return Fails("fchown", std::to_string(static_cast<long>(owner)))
             ? -1
             : fchown(fd, owner, group);
}
int FaultFchmod(int fd, mode_t mode) {
  return Fails("fchmod", std::to_string(mode), true) ? -1 : fchmod(fd, mode);
}
ssize_t FaultFlistxattr(int fd, char* list, size_t size) {
  return Fails("flistxattr", "") ? -1 : flistxattr(fd, list, size);
}
ssize_t FaultFgetxattr(int fd, const char* name, void* value, size_t size) {
  return Fails("fgetxattr", Name(name)) ? -1 : fgetxattr(fd, name, value, size);
}
int FaultFsetxattr(int fd, const char* name, const void* value, size_t size,
                   int flags) {
  return Fails("fsetxattr", Name(name))
             ? -1
             : fsetxattr(fd, name, value, size, flags);
}
int FaultFremovexattr(int fd, const char* name) {
  return Fails("fremovexattr", Name(name)) ? -1 : fremovexattr(fd, name);
}
int FaultSyncfs(int fd) { return Fails("syncfs", "") ? -1 : syncfs(fd); }
int FaultSyncFileRange(int fd, off_t offset, off_t count, unsigned flags) {
  return Fails("sync_file_range", "")
             ? -1
             : sync_file_range(fd, offset, count, flags);
}
