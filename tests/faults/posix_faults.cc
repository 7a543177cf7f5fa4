// The wrappers that posix_faults.h puts in place of the raw calls of
// platform/posix.cc: each asks the fault plan, then fails with the planned
// errno or makes the real call. Calls that undo or narrow (removing,
// renaming back without replacing, closing, setting the mode) count as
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

// Records the call; true (with errno set) when it is to fail.
bool Fails(const char* kind, const std::string& detail, bool cleanup = false) {
  const int error = faults::Check(kind, detail, cleanup, EIO);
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
  const int error = faults::Check("close", "", true, EIO);
  const int closed = close(fd);
  if (error == 0) return closed;
  errno = error;
  return -1;
}
ssize_t FaultRead(int fd, void* buffer, size_t size) {
  return Fails("read", "") ? -1 : read(fd, buffer, size);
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
int FaultRenameat2(int from_dir, const char* from, int to_dir, const char* to,
                   unsigned flags) {
  return Fails("renameat2", Name(from) + " " + Name(to), true)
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
