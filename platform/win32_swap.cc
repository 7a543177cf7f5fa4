// The Windows program's swaps: the converted temporary put at the file's
// name (ReplaceFileW) with the original kept as its backup or removed,
// checked to have taken the file read; and the plain rename that never
// replaces.
#include <string>

#include "platform/hidden_name.h"
#include "platform/win32_internal.h"

namespace platform::internal {

namespace {

// Whether what is at path is the file read: its volume, size and last-write
// time, and its file ID where the volume keeps it over a rename. Not its
// change time, which the swap's own renames move on.
bool HoldsFileRead(const Directory& dir, const std::wstring& path,
                   const FileIdentity& read) {
  FileIdentity now;
  return IdentityAt(path, &now) && now.volume == read.volume &&
         now.size == read.size && now.modified == read.modified &&
         (!dir.ids_kept || now.file == read.file);
}

// The swap proper, never replacing anything at backup_path. keep: the
// file moved there is the backup, else a hidden one to be removed. With
// read, what moved there is looked at: where it is not the file read (a
// save landed at name since it was looked at), it goes back over the new
// file, which is only a conversion.
Swapped SwapNoReplace(const Directory& dir, const std::wstring& temp_path,
                      const std::wstring& name_path,
                      const std::wstring& backup_path, bool keep,
                      const FileIdentity* read) {
  // ReplaceFileW would replace a backup that is there; nothing may be. A
  // backup name merely taken has no cause.
  if (GetFileAttributesW(backup_path.c_str()) != INVALID_FILE_ATTRIBUTES ||
      GetLastError() != ERROR_FILE_NOT_FOUND) {
    return {SwapResult::kBackupTaken, {}, {}};
  }
  const DWORD attributes = GetFileAttributesW(name_path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return {SwapResult::kFailed, Why(GetLastError()), {}};
  }
  // The temporary's hidden attribute must not reach the name, where a later
  // search would pass the file over, should restoring the original's fail.
  if (!SetFileAttributesW(temp_path.c_str(), FILE_ATTRIBUTE_NORMAL)) {
    return {SwapResult::kFailed, Why(GetLastError()), {}};
  }
  // ReplaceFileW refuses a read-only file: clear it for the swap, then set
  // it again on both the new file and the backup.
  const bool read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (read_only && !SetFileAttributesW(name_path.c_str(),
                                       attributes & ~FILE_ATTRIBUTE_READONLY)) {
    return {SwapResult::kFailed, Why(GetLastError()), {}};
  }
  if (ReplaceFileW(name_path.c_str(), temp_path.c_str(), backup_path.c_str(),
                   REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
    Forget(temp_path);
    bool stays_aside = false;
    Failure why;
    if (read != nullptr && !HoldsFileRead(dir, backup_path, *read)) {
      if (MoveFileExW(backup_path.c_str(), name_path.c_str(),
                      MOVEFILE_REPLACE_EXISTING)) {
        if (read_only) SetFileAttributesW(name_path.c_str(), attributes);
        return {SwapResult::kNameChanged, {}, {}};
      }
      why = Why(GetLastError());
      // At the backup name the converter's own look at it says so.
      stays_aside = !keep;
    }
    // The temporary's hidden attribute goes; the original's come back.
    SetFileAttributesW(name_path.c_str(), attributes);
    if (read_only && keep) {
      SetFileAttributesW(backup_path.c_str(), attributes);
    }
    return {
        stays_aside ? SwapResult::kChangeAside : SwapResult::kSwapped, why, {}};
  }
  const DWORD error = GetLastError();
  const Failure why = Why(error);  // kept whatever the putting back does
  if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
    // The original went to the backup name but the new file did not follow.
    if (!MoveFileExW(backup_path.c_str(), name_path.c_str(), 0)) {
      return {SwapResult::kNameLost, why, {}};
    }
  }
  if (read_only) SetFileAttributesW(name_path.c_str(), attributes);
  return {SwapResult::kFailed, why, {}};
}

// An earlier backup that may go is first renamed to a hidden name of its
// own kind (a read-only file may be renamed) and removed only once the new
// backup is in place, its read-only attribute cleared; a swap that fails
// puts it back, and a run killed on the way leaves it where the next run's
// healing finds it.

}  // namespace

Swapped SwapIn(DirHandle dir, const std::string& temporary,
               const std::string& name, const FileIdentity& read,
               const std::string& backup, bool replace_backup) {
  const std::wstring temp_path = PathIn(dir, temporary);
  const std::wstring name_path = PathIn(dir, name);
  const std::wstring backup_path = PathIn(dir, backup);
  if (temp_path.empty() || name_path.empty() || backup_path.empty()) {
    return {SwapResult::kFailed, {}, {}};
  }
  Guarded guard;
  std::wstring aside;
  std::string aside_name;
  // An entry that EntryExists does not see (a directory, a time no DOS
  // date holds) is never moved: the swap then finds the name taken.
  if (replace_backup && EntryExists(dir, backup)) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      aside_name = HiddenName(name, LeftoverKind::kSetAside, UniqueNumber());
      aside = PathIn(dir, aside_name);
      if (!aside.empty() &&
          MoveFileExW(backup_path.c_str(), aside.c_str(), 0)) {
        break;
      }
      const DWORD error = GetLastError();
      aside.clear();
      if (error == ERROR_FILE_NOT_FOUND) break;  // gone meanwhile
      // An earlier backup that cannot be moved cannot be replaced.
      if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
        return {SwapResult::kBackupTaken, Why(error), {}};
      }
    }
  }
  Swapped swapped =
      SwapNoReplace(Dir(dir), temp_path, name_path, backup_path, true, &read);
  if (!aside.empty()) {
    bool kept;
    if (swapped.result == SwapResult::kSwapped) {
      const DWORD attributes = GetFileAttributesW(aside.c_str());
      SetFileAttributesW(aside.c_str(), FILE_ATTRIBUTE_NORMAL);
      kept = !DeleteFileW(aside.c_str());
      if (kept) swapped.why = Why(GetLastError());  // the swap has none
      // One that stays keeps its attributes, read-only included.
      if (kept && attributes != INVALID_FILE_ATTRIBUTES) {
        SetFileAttributesW(aside.c_str(), attributes);
      }
    } else {
      kept = swapped.result == SwapResult::kNameLost ||
             !MoveFileExW(aside.c_str(), backup_path.c_str(), 0);
    }
    if (kept) swapped.set_aside = aside_name;
  }
  return swapped;
}

// ReplaceFileW takes the temporary: there is no name to leave the earlier
// backup under, and it goes as with SwapIn.
Swapped SwapOverEarlier(DirHandle dir, const std::string& temporary,
                        const std::string& name, const FileIdentity& read,
                        const std::string& backup) {
  return SwapIn(dir, temporary, name, read, backup, true);
}

// The file at name is a conversion of its backup, which stays: the new
// file replaces it with no backup of its own. ReplaceFileW moves it to a
// hidden name of the temporary's kind (the next run removes one a kill
// leaves while name or its backup is there), where it is looked at and
// removed.
Swapped ReplaceName(DirHandle dir, const std::string& temporary,
                    const std::string& name, const FileIdentity& read) {
  const std::wstring temp_path = PathIn(dir, temporary);
  const std::wstring name_path = PathIn(dir, name);
  if (temp_path.empty() || name_path.empty()) {
    return {SwapResult::kFailed, {}, {}};
  }
  Guarded guard;
  if (!HoldsFileRead(Dir(dir), name_path, read)) {
    return {SwapResult::kNameChanged, {}, {}};
  }
  Swapped swapped{SwapResult::kBackupTaken, {}, {}};
  std::string replaced;
  for (int attempt = 0;
       attempt < 100 && swapped.result == SwapResult::kBackupTaken; ++attempt) {
    replaced = HiddenName(name, LeftoverKind::kTemporary, UniqueNumber());
    const std::wstring replaced_path = PathIn(dir, replaced);
    if (replaced_path.empty()) return {SwapResult::kFailed, {}, {}};
    swapped = SwapNoReplace(Dir(dir), temp_path, name_path, replaced_path,
                            false, &read);
    // Not read-only: that was cleared for the swap.
    if (swapped.result == SwapResult::kSwapped) {
      if (!DeleteFileW(replaced_path.c_str())) {
        swapped.why = Why(GetLastError());  // the swap itself has none
        swapped.set_aside = replaced;
      }
    }
  }
  if (swapped.result == SwapResult::kChangeAside ||
      swapped.result == SwapResult::kNameLost) {
    swapped.set_aside = replaced;
  }
  // A hidden name taken at every try: nothing was done.
  if (swapped.result == SwapResult::kBackupTaken) {
    swapped.result = SwapResult::kFailed;
  }
  return swapped;
}

bool RenameNoReplace(DirHandle dir, const std::string& from,
                     const std::string& to) {
  const std::wstring from_path = PathIn(dir, from);
  const std::wstring to_path = PathIn(dir, to);
  return !from_path.empty() && !to_path.empty() &&
         MoveFileExW(from_path.c_str(), to_path.c_str(), 0);
}

}  // namespace platform::internal
