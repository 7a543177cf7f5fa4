// Putting a converted temporary at its file's name: the swap that keeps
// the original as its backup (a second name and an exchange, or two renames
// where there are no links), the one that replaces a conversion whose
// backup stays, and renames that never replace. What comes out is checked
// against the file read, so that a save landing meanwhile is never lost.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/hidden_name.h"
#include "platform/platform.h"
#include "platform/posix_internal.h"

namespace platform::internal {

namespace {

bool SameFile(int dir, const char* a, const char* b) {
  struct stat sa;
  struct stat sb;
  return fstatat(dir, a, &sa, AT_SYMLINK_NOFOLLOW) == 0 &&
         fstatat(dir, b, &sb, AT_SYMLINK_NOFOLLOW) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Renames without replacing; false with errno EEXIST when to is taken.
bool RenameNoReplace(int from_dir, const char* from, int to_dir,
                     const char* to) {
  if (renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  // The file system cannot refuse to replace: check, then rename. Only a
  // process that ignores the directory lock can race this.
  struct stat st;
  if (fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return false;
  }
  return errno == ENOENT && renameat(from_dir, from, to_dir, to) == 0;
}

bool RenameNoReplace(int dir, const char* from, const char* to) {
  return RenameNoReplace(dir, from, dir, to);
}

// Whether st is the file read: the same inode, with the size and the
// modification time it had. Not its change time, which the swap's own
// link and renames move on.
bool IsFileRead(const struct stat& st, const FileIdentity& read) {
  const FileIdentity now = IdentityOf(st);
  return now.volume == read.volume && now.file == read.file &&
         now.size == read.size && now.modified == read.modified;
}

// Puts the temporary (in temporaries) at name in one step that takes out
// what was there under the temporary's name, and looks at that: where it
// is not the file read with more names than others (a save landed at name
// since it was looked at, or what was read lost the names the caller
// made), it goes back at once, the new file with it. Where the file system
// cannot exchange (some network and FUSE ones), a last look at name and a
// plain rename: a save can then land only between the two.
Swapped ExchangeIn(int dir, int temporaries, const char* temporary,
                   const char* name, const FileIdentity& read, nlink_t others) {
  if (renameat2(temporaries, temporary, dir, name, RENAME_EXCHANGE) != 0) {
    const int error = errno;
    struct stat now;
    if (fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return {SwapResult::kNameChanged, {}, {}};
      return {SwapResult::kFailed, Why(errno), {}};
    }
    if (!IsFileRead(now, read)) return {SwapResult::kNameChanged, {}, {}};
    if (error != EINVAL && error != ENOSYS) {
      return {SwapResult::kFailed, Why(error), {}};
    }
    if (renameat(temporaries, temporary, dir, name) != 0) {
      return {SwapResult::kFailed, Why(errno), {}};
    }
    return {SwapResult::kSwapped, {}, {}};
  }
  struct stat out;
  const bool seen =
      fstatat(temporaries, temporary, &out, AT_SYMLINK_NOFOLLOW) == 0;
  const int unseen = seen ? 0 : errno;
  const bool is_read = seen && IsFileRead(out, read);
  if (is_read && out.st_nlink > others) return {SwapResult::kSwapped, {}, {}};
  if (renameat2(temporaries, temporary, dir, name, RENAME_EXCHANGE) != 0) {
    return {SwapResult::kChangeAside, Why(errno), {}};
  }
  if (!seen) return {SwapResult::kFailed, Why(unseen), {}};
  // Read, but without the second name made for it: something took the
  // backup name meanwhile.
  return {
      is_read ? SwapResult::kBackupTaken : SwapResult::kNameChanged, {}, {}};
}

// Where there are no hard links: the old file moves to backup, then the new
// one to the name; between the two the name is missing, never partial.
// What moved is looked at first: after a save landed at name it is the
// save, which goes back. The new file never replaces anything: a save
// landing at the missing name stays there, the file read at backup.
Swapped SwapByRenames(int dir, int temporaries, const char* temporary,
                      const char* name, const char* backup,
                      const FileIdentity& read) {
  if (!RenameNoReplace(dir, name, backup)) {
    if (errno == EEXIST) return {SwapResult::kBackupTaken, {}, {}};
    return {SwapResult::kFailed, Why(errno), {}};
  }
  Swapped swapped{SwapResult::kNameChanged, {}, {}};
  struct stat moved;
  if (fstatat(dir, backup, &moved, AT_SYMLINK_NOFOLLOW) != 0) {
    swapped = {SwapResult::kFailed, Why(errno), {}};
  } else if (IsFileRead(moved, read)) {
    if (RenameNoReplace(temporaries, temporary, dir, name)) {
      return {SwapResult::kSwapped, {}, {}};
    }
    // The cause, whatever putting it back does to errno; a name taken
    // meanwhile has none.
    swapped = {SwapResult::kFailed, Why(errno == EEXIST ? 0 : errno), {}};
  }
  if (RenameNoReplace(dir, backup, name)) return swapped;
  swapped.result = SwapResult::kNameLost;  // the cause stays the step's
  return swapped;
}

// The swap proper, never replacing anything at backup.
Swapped SwapNoReplace(int d, const std::string& temporary,
                      const std::string& name, const std::string& backup,
                      const FileIdentity& read) {
  std::string leaf;
  const int temporaries = TemporaryPlace(d, temporary, &leaf);
  if (linkat(d, name.c_str(), d, backup.c_str(), 0) == 0) {
    // The backup is a second name of what is at name: what the exchange
    // takes out must be the file read, with that name too.
    const Swapped swapped =
        ExchangeIn(d, temporaries, leaf.c_str(), name.c_str(), read, 1);
    // Not swapped: take the backup away again where it is a second name of
    // what is at name. Where a save landed after the link it is the only
    // name of the file read, which stays there.
    if (swapped.result != SwapResult::kSwapped &&
        swapped.result != SwapResult::kChangeAside &&
        SameFile(d, name.c_str(), backup.c_str())) {
      unlinkat(d, backup.c_str(), 0);
    }
    return swapped;
  }
  if (errno == EEXIST) return {SwapResult::kBackupTaken, {}, {}};
  if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK ||
      errno == ENOSYS) {
    // FAT, exFAT, some network shares; or the kernel's protection of links
    // to another user's file.
    return SwapByRenames(d, temporaries, leaf.c_str(), name.c_str(),
                         backup.c_str(), read);
  }
  return {SwapResult::kFailed, Why(errno), {}};
}

// Renames the earlier backup at backup to a hidden name of its own kind,
// returned; "" where it could not be moved (*why says why), or where
// nothing was there any more (*gone).
std::string SetAside(int d, const std::string& name, const std::string& backup,
                     bool* gone, Failure* why) {
  *gone = false;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::string aside =
        HiddenName(name, LeftoverKind::kSetAside, UniqueNumber(attempt));
    if (RenameNoReplace(d, backup.c_str(), aside.c_str())) return aside;
    const int error = errno;
    *gone = error == ENOENT;  // gone meanwhile: nothing to keep
    if (*gone) return "";
    // An earlier backup that cannot be moved cannot be replaced.
    if (error != EEXIST) {
      *why = Why(error);
      return "";
    }
  }
  return "";
}

// An earlier backup that may go is first renamed to a hidden name of its
// own kind and goes only once the new backup is in place, so a swap that
// fails at any step puts it back, and a run killed on the way leaves it
// where the next run's healing finds it. Interrupts wait for the whole
// sequence. known_there: the caller has just seen a plain file at backup,
// which is set aside at once; else it is looked at only where the swap
// finds the name taken (which has no cause), as most files have no earlier
// backup. to_temporary: once the swap has succeeded it goes under the
// temporary's name for the caller's discard instead of being removed here.
Swapped SwapAside(DirHandle dir, const std::string& temporary,
                  const std::string& name, const FileIdentity& read,
                  const std::string& backup, bool replace_backup,
                  bool known_there, bool to_temporary) {
  const int d = Fd(dir);
  InterruptsBlocked blocked;
  Swapped swapped = {SwapResult::kBackupTaken, {}, {}};
  if (!known_there) swapped = SwapNoReplace(d, temporary, name, backup, read);
  std::string aside;
  if (swapped.result == SwapResult::kBackupTaken && replace_backup &&
      (known_there || EntryExists(dir, backup))) {
    bool gone = false;
    Failure why;
    aside = SetAside(d, name, backup, &gone, &why);
    if (aside.empty() && !gone) return {SwapResult::kBackupTaken, why, {}};
    swapped = SwapNoReplace(d, temporary, name, backup, read);
  }
  if (swapped.result == SwapResult::kChangeAside) {
    // A save kept there is the user's: no interrupt may remove it.
    std::string leaf;
    ForgetTemporary(TemporaryPlace(d, temporary, &leaf), leaf);
  }
  if (!aside.empty()) {
    bool kept;
    if (swapped.result == SwapResult::kSwapped) {
      std::string leaf;
      const int where = to_temporary ? TemporaryPlace(d, temporary, &leaf) : -1;
      // Over what came out of the name: a second name of the backup.
      if (where >= 0 && renameat(d, aside.c_str(), where, leaf.c_str()) == 0) {
        swapped.set_aside = temporary;
        return swapped;
      }
      kept = unlinkat(d, aside.c_str(), 0) != 0;
      if (kept) swapped.why = Why(errno);  // the swap itself has none to keep
    } else {
      kept = swapped.result == SwapResult::kNameLost ||
             !RenameNoReplace(d, aside.c_str(), backup.c_str());
    }
    if (kept) swapped.set_aside = aside;
  }
  return swapped;
}

}  // namespace

Swapped SwapIn(DirHandle dir, const std::string& temporary,
               const std::string& name, const FileIdentity& read,
               const std::string& backup, bool replace_backup) {
  return SwapAside(dir, temporary, name, read, backup, replace_backup, false,
                   false);
}

Swapped SwapOverEarlier(DirHandle dir, const std::string& temporary,
                        const std::string& name, const FileIdentity& read,
                        const std::string& backup) {
  return SwapAside(dir, temporary, name, read, backup, true, true, true);
}

// The file at name is a conversion of its backup, which stays: the new
// file replaces it with no backup of its own. What comes out of name stays
// under the temporary's name for the caller's discard: one removal, made
// where every other temporary's is.
Swapped ReplaceName(DirHandle dir, const std::string& temporary,
                    const std::string& name, const FileIdentity& read) {
  const int d = Fd(dir);
  InterruptsBlocked blocked;
  std::string leaf;
  const int where = TemporaryPlace(d, temporary, &leaf);
  const Swapped swapped =
      ExchangeIn(d, where, leaf.c_str(), name.c_str(), read, 0);
  // A save kept there is the user's: no interrupt may remove it.
  if (swapped.result == SwapResult::kChangeAside) ForgetTemporary(where, leaf);
  return swapped;
}

bool RenameEntryNoReplace(DirHandle dir, const std::string& from,
                          const std::string& to) {
  return RenameNoReplace(Fd(dir), from.c_str(), to.c_str());
}

}  // namespace platform::internal
