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
SwapResult ExchangeIn(int dir, int temporaries, const char* temporary,
                      const char* name, const FileIdentity& read,
                      nlink_t others) {
  if (renameat2(temporaries, temporary, dir, name, RENAME_EXCHANGE) != 0) {
    const int error = errno;
    struct stat now;
    if (fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return SwapResult::kNameChanged;
      NoteFailure(errno);
      return SwapResult::kFailed;
    }
    if (!IsFileRead(now, read)) return SwapResult::kNameChanged;
    if (error != EINVAL && error != ENOSYS) {
      NoteFailure(error);
      return SwapResult::kFailed;
    }
    if (renameat(temporaries, temporary, dir, name) != 0) {
      NoteFailure(errno);
      return SwapResult::kFailed;
    }
    return SwapResult::kSwapped;
  }
  struct stat out;
  const bool seen =
      fstatat(temporaries, temporary, &out, AT_SYMLINK_NOFOLLOW) == 0;
  const int unseen = seen ? 0 : errno;
  const bool is_read = seen && IsFileRead(out, read);
  if (is_read && out.st_nlink > others) return SwapResult::kSwapped;
  if (renameat2(temporaries, temporary, dir, name, RENAME_EXCHANGE) != 0) {
    NoteFailure(errno);
    return SwapResult::kChangeAside;
  }
  if (!seen) {
    NoteFailure(unseen);
    return SwapResult::kFailed;
  }
  // Read, but without the second name made for it: something took the
  // backup name meanwhile.
  return is_read ? SwapResult::kBackupTaken : SwapResult::kNameChanged;
}

// Where there are no hard links: the old file moves to backup, then the new
// one to the name; between the two the name is missing, never partial.
// What moved is looked at first: after a save landed at name it is the
// save, which goes back. The new file never replaces anything: a save
// landing at the missing name stays there, the file read at backup.
SwapResult SwapByRenames(int dir, int temporaries, const char* temporary,
                         const char* name, const char* backup,
                         const FileIdentity& read) {
  if (!RenameNoReplace(dir, name, backup)) {
    if (errno == EEXIST) return SwapResult::kBackupTaken;
    NoteFailure(errno);
    return SwapResult::kFailed;
  }
  SwapResult result = SwapResult::kNameChanged;
  struct stat moved;
  if (fstatat(dir, backup, &moved, AT_SYMLINK_NOFOLLOW) != 0) {
    NoteFailure(errno);
    result = SwapResult::kFailed;
  } else if (IsFileRead(moved, read)) {
    if (RenameNoReplace(temporaries, temporary, dir, name)) {
      return SwapResult::kSwapped;
    }
    // The cause, whatever putting it back does to errno; a name taken
    // meanwhile has none.
    NoteFailure(errno == EEXIST ? 0 : errno);
    result = SwapResult::kFailed;
  }
  if (RenameNoReplace(dir, backup, name)) return result;
  return SwapResult::kNameLost;
}

// The swap proper, never replacing anything at backup.
SwapResult SwapNoReplace(int d, const std::string& temporary,
                         const std::string& name, const std::string& backup,
                         const FileIdentity& read) {
  std::string leaf;
  const int temporaries = TemporaryPlace(d, temporary, &leaf);
  if (linkat(d, name.c_str(), d, backup.c_str(), 0) == 0) {
    // The backup is a second name of what is at name: what the exchange
    // takes out must be the file read, with that name too.
    const SwapResult result =
        ExchangeIn(d, temporaries, leaf.c_str(), name.c_str(), read, 1);
    // Not swapped: take the backup away again where it is a second name of
    // what is at name. Where a save landed after the link it is the only
    // name of the file read, which stays there.
    if (result != SwapResult::kSwapped &&
        result != SwapResult::kChangeAside &&
        SameFile(d, name.c_str(), backup.c_str())) {
      unlinkat(d, backup.c_str(), 0);
    }
    return result;
  }
  if (errno == EEXIST) return SwapResult::kBackupTaken;
  if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK ||
      errno == ENOSYS) {
    // FAT, exFAT, some network shares; or the kernel's protection of links
    // to another user's file.
    return SwapByRenames(d, temporaries, leaf.c_str(), name.c_str(),
                         backup.c_str(), read);
  }
  NoteFailure(errno);
  return SwapResult::kFailed;
}

// The earlier backup the last swap of this thread left moved aside.
thread_local std::string aside_left;

}  // namespace

// An earlier backup that may go is first renamed to a hidden name of its
// own kind and removed only once the new backup is in place, so a swap that
// fails at any step puts it back, and a run killed on the way leaves it
// where the next run's healing finds it. Interrupts wait for the whole
// sequence.

SwapResult SwapIn(DirHandle dir, const std::string& temporary,
                  const std::string& name, const FileIdentity& read,
                  const std::string& backup, bool replace_backup) {
  const int d = Fd(dir);
  InterruptsBlocked blocked;
  NoteFailure(0);  // a backup name merely taken has no cause
  aside_left.clear();
  // Most files have no earlier backup: the swap goes first, and an earlier
  // backup is looked at only when the swap finds its name taken.
  SwapResult result = SwapNoReplace(d, temporary, name, backup, read);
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
      result = SwapNoReplace(d, temporary, name, backup, read);
    }
  }
  if (result == SwapResult::kChangeAside) {
    // A save kept there is the user's: no interrupt may remove it.
    std::string leaf;
    ForgetTemporary(TemporaryPlace(d, temporary, &leaf), leaf);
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
// file replaces it with no backup of its own. What comes out of name stays
// under the temporary's name for the caller's discard: one removal, made
// where every other temporary's is.
SwapResult ReplaceName(DirHandle dir, const std::string& temporary,
                       const std::string& name, const FileIdentity& read) {
  const int d = Fd(dir);
  InterruptsBlocked blocked;
  NoteFailure(0);
  aside_left.clear();
  std::string leaf;
  const int where = TemporaryPlace(d, temporary, &leaf);
  const SwapResult result =
      ExchangeIn(d, where, leaf.c_str(), name.c_str(), read, 0);
  // A save kept there is the user's: no interrupt may remove it.
  if (result == SwapResult::kChangeAside) ForgetTemporary(where, leaf);
  return result;
}

std::string SetAsideLeft() { return aside_left; }

bool RenameEntryNoReplace(DirHandle dir, const std::string& from,
                          const std::string& to) {
  return RenameNoReplace(Fd(dir), from.c_str(), to.c_str());
}

}  // namespace platform::internal
