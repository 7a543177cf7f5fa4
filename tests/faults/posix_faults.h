// Force-included (-include) into the fault build of each platform/posix*.cc
// file, and nowhere else: the system headers those files use come first, then
// each raw call they make is redirected to a wrapper (posix_faults.cc) that
// asks the fault plan whether to fail it. The platform files themselves are
// unchanged. tests/faults/check_raw_calls.sh checks that no raw call is left.
#ifndef PRZEKOD_TESTS_FAULTS_POSIX_FAULTS_H_
#define PRZEKOD_TESTS_FAULTS_POSIX_FAULTS_H_

// Also headers the file may come to include, whose own text uses these names
// (stream members called open, read, write and close): included before the
// macros, they are not included again after them.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

int FaultOpen(const char* path, int flags, mode_t mode = 0);
int FaultOpenat(int dir, const char* path, int flags, mode_t mode = 0);
int FaultClose(int fd);
ssize_t FaultRead(int fd, void* buffer, size_t size);
ssize_t FaultPread(int fd, void* buffer, size_t size, off_t offset);
ssize_t FaultWrite(int fd, const void* data, size_t size);
int FaultFstat(int fd, struct stat* st);
int FaultFstatat(int dir, const char* path, struct stat* st, int flags);
int FaultFcntl(int fd, int cmd, long arg = 0);
DIR* FaultFdopendir(int fd);
struct dirent* FaultReaddir(DIR* dir);
int FaultFlock(int fd, int operation);
int FaultLinkat(int from_dir, const char* from, int to_dir, const char* to,
                int flags);
int FaultRenameat(int from_dir, const char* from, int to_dir, const char* to);
int FaultRenameat2(int from_dir, const char* from, int to_dir, const char* to,
                   unsigned flags);
int FaultUnlinkat(int dir, const char* path, int flags);
int FaultMkdirat(int dir, const char* path, mode_t mode);
int FaultFchown(int fd, uid_t owner, gid_t group);
int FaultFchmod(int fd, mode_t mode);
ssize_t FaultFlistxattr(int fd, char* list, size_t size);
ssize_t FaultFgetxattr(int fd, const char* name, void* value, size_t size);
int FaultFsetxattr(int fd, const char* name, const void* value, size_t size,
                   int flags);
int FaultFremovexattr(int fd, const char* name);
int FaultSyncfs(int fd);
int FaultSyncFileRange(int fd, off_t offset, off_t count, unsigned flags);

#define open(...) FaultOpen(__VA_ARGS__)
#define openat(...) FaultOpenat(__VA_ARGS__)
#define close(...) FaultClose(__VA_ARGS__)
#define read(...) FaultRead(__VA_ARGS__)
#define pread(...) FaultPread(__VA_ARGS__)
#define write(...) FaultWrite(__VA_ARGS__)
#define fstat(...) FaultFstat(__VA_ARGS__)
#define fstatat(...) FaultFstatat(__VA_ARGS__)
#define fcntl(...) FaultFcntl(__VA_ARGS__)
#define fdopendir(...) FaultFdopendir(__VA_ARGS__)
#define readdir(...) FaultReaddir(__VA_ARGS__)
#define flock(...) FaultFlock(__VA_ARGS__)
#define linkat(...) FaultLinkat(__VA_ARGS__)
#define renameat(...) FaultRenameat(__VA_ARGS__)
#define renameat2(...) FaultRenameat2(__VA_ARGS__)
#define unlinkat(...) FaultUnlinkat(__VA_ARGS__)
#define mkdirat(...) FaultMkdirat(__VA_ARGS__)
#define fchown(...) FaultFchown(__VA_ARGS__)
#define fchmod(...) FaultFchmod(__VA_ARGS__)
#define flistxattr(...) FaultFlistxattr(__VA_ARGS__)
#define fgetxattr(...) FaultFgetxattr(__VA_ARGS__)
#define fsetxattr(...) FaultFsetxattr(__VA_ARGS__)
#define fremovexattr(...) FaultFremovexattr(__VA_ARGS__)
#define syncfs(...) FaultSyncfs(__VA_ARGS__)
#define sync_file_range(...) FaultSyncFileRange(__VA_ARGS__)

#endif  // PRZEKOD_TESTS_FAULTS_POSIX_FAULTS_H_
