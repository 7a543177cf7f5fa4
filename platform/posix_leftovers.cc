// What a killed run left, for the next run's healing to find and remove:
// the hidden names beside the files, and the temporaries in an earlier
// run's private directory, reached without following a link.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/hidden_name.h"
#include "platform/platform.h"
#include "platform/posix_internal.h"

namespace platform::internal {

// A temporary an earlier run left in its private directory ("DIR/NAME"),
// or that directory itself ("DIR/"), which goes with its last temporary:
// reached through the directory opened without following a link, so that
// a link put in its place leads nowhere.
Result<RemoveResult> RemoveLeftInWorkDir(int folder, const std::string& sub,
                                         const std::string& leaf) {
  Result<RemoveResult> result{RemoveResult::kRemoved, {}};
  if (!leaf.empty()) {
    const int fd =
        openat(folder, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW |
                                        O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) return {RemoveResult::kMissing, {}};
      return {RemoveResult::kFailed, Why(errno)};
    }
    if (unlinkat(fd, leaf.c_str(), 0) != 0) {
      result = errno == ENOENT
                   ? Result<RemoveResult>{RemoveResult::kMissing, {}}
                   : Result<RemoveResult>{RemoveResult::kFailed, Why(errno)};
    }
    close(fd);
  }
  // Refused while anything is left in it.
  if (unlinkat(folder, sub.c_str(), AT_REMOVEDIR) != 0 && leaf.empty()) {
    if (errno == ENOENT) return {RemoveResult::kMissing, {}};
    return {RemoveResult::kFailed, Why(errno)};
  }
  return result;
}

namespace {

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

}  // namespace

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

}  // namespace platform::internal
