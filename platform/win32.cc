// The platform layer on 32-bit Windows, over kernel32's wide (...W)
// functions. Names are UTF-8 above this layer and UTF-16 below it; every
// path handed to the system is absolute with the \\?\ prefix, so a name is
// taken exactly as found (a trailing dot or space included) and may be longer
// than MAX_PATH.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/command_line.h"
#include "platform/hidden_name.h"
#include "platform/mask_match.h"
#include "platform/platform.h"
#include "platform/windows_attributes.h"

// The MinGW run-time must not expand wildcards in the arguments: the mask
// reaches the program whole and is searched here.
extern "C" {
int _dowildcard = 0;
}

namespace platform {

namespace {

HANDLE Handle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

// Why the last failed call of this thread failed. Noted at the failure
// itself, before any clean-up can change the last error.
thread_local Failure last_failure;

Failure FailureOf(DWORD error) {
  Cause cause = Cause::kOther;
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      cause = Cause::kPermission;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      cause = Cause::kNoSpace;
      break;
    case ERROR_WRITE_PROTECT:
      cause = Cause::kReadOnly;
      break;
    case ERROR_FILENAME_EXCED_RANGE:
      cause = Cause::kNameTooLong;
      break;
    case ERROR_CRC:
    case ERROR_IO_DEVICE:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
      cause = Cause::kDevice;
      break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
      cause = Cause::kInUse;
      break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      cause = Cause::kNotFound;
      break;
    case ERROR_DIRECTORY:
      cause = Cause::kNotDirectory;
      break;
    case ERROR_TOO_MANY_OPEN_FILES:
      cause = Cause::kTooManyOpen;
      break;
    case ERROR_FILE_TOO_LARGE:
      cause = Cause::kTooLarge;
      break;
  }
  return Failure{cause, static_cast<long>(error)};
}

// The call under way fails with this error (or, given 0, with no system
// cause).
void NoteFailure(DWORD error) {
  last_failure = error == 0 ? Failure{} : FailureOf(error);
}

Failure LastFailure() { return last_failure; }
FileHandle FromHandle(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? kNoFile
                                        : reinterpret_cast<FileHandle>(handle);
}

// Strict both ways: a name with an unpaired surrogate has no UTF-8 form and
// is passed over rather than turned into another name.
bool ToWide(const std::string& utf8, std::wstring* wide) {
  wide->clear();
  if (utf8.empty()) return true;
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                    static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return false;
  wide->resize(static_cast<std::size_t>(n));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                      static_cast<int>(utf8.size()), &(*wide)[0], n);
  return true;
}

bool ToUtf8(const std::wstring& wide, std::string* utf8) {
  utf8->clear();
  if (wide.empty()) return true;
  const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(),
                                    static_cast<int>(wide.size()), nullptr, 0,
                                    nullptr, nullptr);
  if (n <= 0) return false;
  utf8->resize(static_cast<std::size_t>(n));
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(),
                      static_cast<int>(wide.size()), &(*utf8)[0], n, nullptr,
                      nullptr);
  return true;
}

// Upper case without regard to the user's language, as file names compare.
std::wstring Upper(const std::wstring& text) {
  if (text.empty()) return text;
  std::wstring upper(text.size(), L'\0');
  const int n = LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, text.data(),
                             static_cast<int>(text.size()), &upper[0],
                             static_cast<int>(upper.size()));
  if (n <= 0) return text;
  upper.resize(static_cast<std::size_t>(n));
  return upper;
}

// An open directory: its absolute \\?\ path with a final backslash, a handle
// that keeps it from being renamed or removed while the run works in it,
// and the run's lock.
struct Directory {
  std::wstring path;
  HANDLE pin = INVALID_HANDLE_VALUE;
  HANDLE lock = nullptr;
  // Its volume keeps a file's ID over a rename (NTFS, ReFS; FAT gives the
  // file another).
  bool ids_kept = false;
  // The names (upper case) that more than one entry has but for case, as
  // the last search found them; looked for at the first need otherwise.
  bool twins_known = false;
  std::vector<std::wstring> twins;
};

Directory& Dir(DirHandle dir) { return *reinterpret_cast<Directory*>(dir); }

// dir's path + name, or "" when name has no UTF-16 form.
std::wstring PathIn(DirHandle dir, const std::string& name) {
  std::wstring wide;
  if (!ToWide(name, &wide) || wide.empty()) return std::wstring();
  return Dir(dir).path + wide;
}

// What an interrupt must undo or restore: the temporaries in flight (worker
// threads make them too) and the console mode of a key wait. The console's
// control handler runs on a thread of its own, so all is guarded, and the
// swap holds the guard for its whole length.
struct PendingWork {
  CRITICAL_SECTION guard;
  std::vector<std::wstring> temporaries;  // oldest first
  HANDLE console = INVALID_HANDLE_VALUE;
  DWORD console_mode = 0;
};
PendingWork pending;

class Guarded {
 public:
  Guarded() { EnterCriticalSection(&pending.guard); }
  ~Guarded() { LeaveCriticalSection(&pending.guard); }
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;
};

// Under the guard: path is no longer an interrupt's to remove.
void Forget(const std::wstring& path) {
  std::vector<std::wstring>& all = pending.temporaries;
  all.erase(std::remove(all.begin(), all.end(), path), all.end());
}

BOOL WINAPI OnControl(DWORD) {
  // Ctrl+C, Ctrl+Break, the console closed, logoff or shutdown: leave no
  // temporary and no raw console behind. The guard is never released, so
  // the main thread cannot start anything more.
  EnterCriticalSection(&pending.guard);
  if (pending.console != INVALID_HANDLE_VALUE) {
    SetConsoleMode(pending.console, pending.console_mode);
  }
  // Opened with FILE_SHARE_DELETE, it can go while still open.
  for (const std::wstring& path : pending.temporaries) {
    DeleteFileW(path.c_str());
  }
  ExitProcess(STATUS_CONTROL_C_EXIT);
  return TRUE;
}

std::string DirectoryPart(const std::string& mask) {
  // A drive ("C:*.txt") counts as a directory part too.
  const std::string::size_type end = mask.find_last_of("\\/:");
  return mask.substr(0, end == std::string::npos ? 0 : end + 1);
}

DirHandle OpenDirectory(const std::string& directory) {
  std::wstring wide;
  if (!ToWide(directory.empty() ? "." : directory, &wide)) {
    NoteFailure(0);
    return kNoDirectory;
  }
  const DWORD need = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (need == 0) {
    NoteFailure(GetLastError());
    return kNoDirectory;
  }
  std::wstring full(need, L'\0');
  const DWORD got = GetFullPathNameW(wide.c_str(), need, &full[0], nullptr);
  if (got == 0 || got >= need) {
    NoteFailure(got == 0 ? GetLastError() : 0);
    return kNoDirectory;
  }
  full.resize(got);
  if (full.back() != L'\\') full += L'\\';
  if (full.compare(0, 4, L"\\\\?\\") == 0) {
    // Already in the long form.
  } else if (full.compare(0, 4, L"\\\\.\\") == 0) {
    // A device path (\\.\C:\dane\) names what \\?\ does, not a share.
    full = L"\\\\?\\" + full.substr(4);
  } else if (full.compare(0, 2, L"\\\\") == 0) {
    full = L"\\\\?\\UNC\\" + full.substr(2);
  } else {
    full = L"\\\\?\\" + full;
  }
  // No FILE_SHARE_DELETE: while the run holds it, nobody can rename the
  // directory away and put another in its place.
  const HANDLE pin = CreateFileW(
      full.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (pin == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A file given as the folder fails as a name that is not valid (the
    // separator after it): say what it is.
    const DWORD found =
        GetFileAttributesW(full.substr(0, full.size() - 1).c_str());
    NoteFailure(found != INVALID_FILE_ATTRIBUTES &&
                        (found & FILE_ATTRIBUTE_DIRECTORY) == 0
                    ? ERROR_DIRECTORY
                    : error);
    return kNoDirectory;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(pin, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    NoteFailure(ERROR_DIRECTORY);
    CloseHandle(pin);
    return kNoDirectory;
  }
  Directory* opened = new Directory;
  opened->path = full;
  opened->pin = pin;
  wchar_t file_system[MAX_PATH + 1] = {};
  if (GetVolumeInformationByHandleW(pin, nullptr, 0, nullptr, nullptr, nullptr,
                                    file_system, MAX_PATH + 1)) {
    opened->ids_kept = std::wcscmp(file_system, L"NTFS") == 0 ||
                       std::wcscmp(file_system, L"ReFS") == 0;
  }
  return reinterpret_cast<DirHandle>(opened);
}

// The temporaries are made in the folder itself: no directory of them to
// leave.
std::string CloseDirectory(DirHandle dir) {
  Directory* opened = &Dir(dir);
  if (opened->lock != nullptr) {
    ReleaseMutex(opened->lock);
    CloseHandle(opened->lock);
  }
  CloseHandle(opened->pin);
  delete opened;
  return "";
}

// A named mutex for the directory, which the system releases when the
// process ends, however it ends. It is named after the directory's identity
// (volume serial number and file ID of the handle the run holds), not its
// path: C:\dane, its 8.3 name, another drive letter or a \\?\ path to it
// all meet the same lock.
LockResult LockDirectory(DirHandle dir) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(Dir(dir).pin, &info)) {
    return LockResult::kUnsupported;
  }
  wchar_t suffix[48];
  std::swprintf(suffix, 48, L"przekod-%08lx-%08lx%08lx",
                static_cast<unsigned long>(info.dwVolumeSerialNumber),
                static_cast<unsigned long>(info.nFileIndexHigh),
                static_cast<unsigned long>(info.nFileIndexLow));
  // Global, so that runs in other sessions see it; Local where that is
  // refused.
  HANDLE mutex = CreateMutexW(nullptr, FALSE,
                              (std::wstring(L"Global\\") + suffix).c_str());
  if (mutex == nullptr) {
    mutex = CreateMutexW(nullptr, FALSE,
                         (std::wstring(L"Local\\") + suffix).c_str());
  }
  if (mutex == nullptr) return LockResult::kUnsupported;
  const DWORD waited = WaitForSingleObject(mutex, 0);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
    Dir(dir).lock = mutex;
    return LockResult::kLocked;
  }
  CloseHandle(mutex);
  return waited == WAIT_TIMEOUT ? LockResult::kBusy : LockResult::kUnsupported;
}

bool ReadIdentity(HANDLE file, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return false;
  identity->volume = info.dwVolumeSerialNumber;
  identity->file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) |
                   info.nFileIndexLow;
  identity->size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
                   info.nFileSizeLow;
  identity->links = info.nNumberOfLinks;
  identity->modified = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
      info.ftLastWriteTime.dwLowDateTime);
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic,
                                    sizeof basic)) {
    return false;
  }
  identity->changed = basic.ChangeTime.QuadPart;
  return true;
}

// The identity of what is at path, without following a reparse point.
bool IdentityAt(const std::wstring& path, FileIdentity* identity) {
  const HANDLE file = CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
      nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool read = ReadIdentity(file, identity);
  CloseHandle(file);
  return read;
}

// A disk file behind standard output or error. A handle opened for writing
// only may not read the attributes GetFileInformationByHandle needs (wine's
// handles for redirected Unix output cannot either); its file index needs
// no right, but then its volume is unknown.
struct Output {
  FileIdentity id;
  bool volume_known = true;
};

using QueryInformationFile = LONG(WINAPI*)(HANDLE, void*, void*, ULONG, ULONG);

bool FileIndexOf(HANDLE handle, std::uint64_t* index) {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto query =
      ntdll == nullptr
          ? nullptr
          : reinterpret_cast<QueryInformationFile>(reinterpret_cast<void (*)()>(
                GetProcAddress(ntdll, "NtQueryInformationFile")));
  if (query == nullptr) return false;
  void* status_block[2] = {};  // IO_STATUS_BLOCK
  LARGE_INTEGER internal{};
  const ULONG kFileInternalInformation = 6;
  if (query(handle, status_block, &internal, sizeof internal,
            kFileInternalInformation) != 0) {
    return false;
  }
  *index = static_cast<std::uint64_t>(internal.QuadPart);
  return true;
}

// The disk files behind standard output and error: a mask must never take
// them, or the program would convert its own report as it writes it.
std::vector<Output> OwnOutputs() {
  std::vector<Output> outputs;
  for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE handle = GetStdHandle(which);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr ||
        GetFileType(handle) != FILE_TYPE_DISK) {
      continue;
    }
    Output out;
    if (!ReadIdentity(handle, &out.id)) {
      out.volume_known = false;
      if (!FileIndexOf(handle, &out.id.file)) continue;
    }
    outputs.push_back(out);
  }
  return outputs;
}

// Whether id, an entry of the run's directory, is one of outputs.
bool IsOneOf(const std::vector<Output>& outputs, const FileIdentity& id) {
  for (const Output& out : outputs) {
    if (out.id.file == id.file &&
        (!out.volume_known || out.id.volume == id.volume)) {
      return true;
    }
  }
  return false;
}

bool IsLeftoverName(const std::wstring& name);

// From the upper-case names of every entry of a directory, those more than
// one entry has.
void NoteTwins(Directory* dir, std::vector<std::wstring> upper) {
  std::sort(upper.begin(), upper.end());
  dir->twins.clear();
  for (std::size_t i = 1; i < upper.size(); ++i) {
    if (upper[i] == upper[i - 1] &&
        (dir->twins.empty() || dir->twins.back() != upper[i])) {
      dir->twins.push_back(upper[i]);
    }
  }
  dir->twins_known = true;
}

bool FindFiles(DirHandle dir, const std::string& pattern,
               std::vector<std::string>* found_names) {
  std::vector<std::string>& names = *found_names;
  names.clear();
  std::wstring wide_pattern;
  if (pattern.empty() || !ToWide(pattern, &wide_pattern)) return true;
  const std::wstring upper_pattern = Upper(wide_pattern);
  // Every entry, matched here against its long name only: the system's own
  // matching would also try the 8.3 short names, so "*.txt" took "d.txtx".
  WIN32_FIND_DATAW found;
  const HANDLE search =
      FindFirstFileExW((Dir(dir).path + L"*").c_str(), FindExInfoBasic, &found,
                       FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    // No entry at all, as in the root of an empty drive, is an empty result.
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return true;
    NoteFailure(error);
    return false;
  }
  const std::vector<Output> outputs = OwnOutputs();
  std::vector<std::wstring> upper_names;
  do {
    const std::wstring name = found.cFileName;
    const std::wstring upper = Upper(name);
    upper_names.push_back(upper);
    std::string utf8;
    // An earlier backup set aside keeps its own attributes, so its name
    // alone keeps it from a mask (one healing could not put back stays).
    if (PassedOverInSearch(found.dwFileAttributes) || IsLeftoverName(name) ||
        !MatchesMask(upper_pattern, upper) || !ToUtf8(name, &utf8)) {
      continue;
    }
    FileIdentity id;
    const bool own = !outputs.empty() &&
                     IdentityAt(Dir(dir).path + name, &id) &&
                     IsOneOf(outputs, id);
    if (!own) names.push_back(utf8);
  } while (FindNextFileW(search, &found));
  const DWORD end = GetLastError();
  FindClose(search);
  if (end != ERROR_NO_MORE_FILES) {
    NoteFailure(end);
    names.clear();
    return false;
  }
  NoteTwins(&Dir(dir), std::move(upper_names));
  // The file system's order differs between volumes; byte order does not.
  std::sort(names.begin(), names.end());
  return true;
}

// Under wine, or in a folder made case-sensitive, ĄB.txt and ąb.txt are two
// entries, but a call on one that is missing (as the name is halfway
// through ReplaceFileW) takes the other.
bool HasCaseTwin(DirHandle dir, const std::string& name) {
  Directory& opened = Dir(dir);
  if (!opened.twins_known) {
    std::vector<std::wstring> upper_names;
    WIN32_FIND_DATAW found;
    const HANDLE search =
        FindFirstFileExW((opened.path + L"*").c_str(), FindExInfoBasic, &found,
                         FindExSearchNameMatch, nullptr, 0);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        upper_names.push_back(Upper(found.cFileName));
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
    NoteTwins(&opened, std::move(upper_names));
  }
  std::wstring wide;
  return !opened.twins.empty() && ToWide(name, &wide) &&
         std::binary_search(opened.twins.begin(), opened.twins.end(),
                            Upper(wide));
}

std::string NameKey(const std::string& name) {
  std::wstring wide;
  std::string key;
  if (!ToWide(name, &wide) || !ToUtf8(Upper(wide), &key)) return name;
  return key;
}

// There, not a directory, and with a last-write time a DOS date can hold
// (1980 to 2107): an entry outside that range is not seen, so it is not
// removed and the swap then refuses the taken backup name.
bool EntryExists(DirHandle dir, const std::string& name) {
  const std::wstring path = PathIn(dir, name);
  WIN32_FILE_ATTRIBUTE_DATA found;
  if (path.empty() ||
      !GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &found)) {
    return false;
  }
  if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
  FILETIME local;
  WORD date;
  WORD time;
  return FileTimeToLocalFileTime(&found.ftLastWriteTime, &local) &&
         FileTimeToDosDateTime(&local, &date, &time);
}

RemoveResult RemoveEntry(DirHandle dir, const std::string& name) {
  const std::wstring path = PathIn(dir, name);
  if (!path.empty() && DeleteFileW(path.c_str())) return RemoveResult::kRemoved;
  DWORD error = path.empty() ? 0 : GetLastError();
  // An earlier backup set aside keeps its read-only attribute; it is only
  // cleared for the removal.
  const DWORD attributes =
      path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path.c_str());
  if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    // The attribute is the file's, not the name's: where the file has other
    // names (a backup left as a second name of the original), it goes back
    // on after the removal, through a handle held across it, as no other
    // name is known here. Without the handle it is not cleared at all.
    const HANDLE file = CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    BY_HANDLE_FILE_INFORMATION info;
    if (file == INVALID_HANDLE_VALUE ||
        !GetFileInformationByHandle(file, &info)) {
      error = GetLastError();
    } else if (SetFileAttributesW(path.c_str(),
                                  attributes & ~FILE_ATTRIBUTE_READONLY)) {
      if (DeleteFileW(path.c_str())) {
        if (info.nNumberOfLinks > 1) {
          FILE_BASIC_INFO basic{};  // times of 0 stay as they are
          basic.FileAttributes = attributes;
          SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
        }
        CloseHandle(file);
        return RemoveResult::kRemoved;
      }
      error = GetLastError();
      SetFileAttributesW(path.c_str(), attributes);
    }
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    return RemoveResult::kMissing;
  }
  NoteFailure(error);
  return RemoveResult::kFailed;
}

FileHandle OpenForReading(DirHandle dir, const std::string& name,
                          FileIdentity* identity) {
  const std::wstring path = PathIn(dir, name);
  if (path.empty()) {
    NoteFailure(0);
    return kNoFile;
  }
  // No writer may open it meanwhile; a rename may, for another name of the
  // same file (a hard link) is swapped in while a worker reads this one.
  // One that moves this name away is seen before the swap.
  const HANDLE file = CreateFileW(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING,
      FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A directory refuses the open: no plain file, no failure of the
    // system's, as on Linux.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    NoteFailure(attributes != INVALID_FILE_ATTRIBUTES &&
                        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                    ? 0
                    : error);
    return kNoFile;
  }
  BY_HANDLE_FILE_INFORMATION info;
  const DWORD not_plain = FILE_ATTRIBUTE_DIRECTORY |
                          FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  if (GetFileType(file) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & not_plain) != 0 ||
      !ReadIdentity(file, identity)) {
    NoteFailure(0);  // not a plain file: no failure of the system's
    CloseHandle(file);
    return kNoFile;
  }
  return FromHandle(file);
}

bool Identify(DirHandle dir, const std::string& name, FileIdentity* identity) {
  const std::wstring path = PathIn(dir, name);
  if (!path.empty() && IdentityAt(path, identity)) return true;
  NoteFailure(path.empty() ? 0 : GetLastError());
  return false;
}

// Windows' own limit on one part of a path, in UTF-16 characters.
bool NameFits(DirHandle, const std::string& name) {
  std::wstring wide;
  return ToWide(name, &wide) && wide.size() <= 255;
}

bool IsOwnOutput(DirHandle dir, const std::string& name) {
  const std::vector<Output> outputs = OwnOutputs();
  FileIdentity id;
  return !outputs.empty() && Identify(dir, name, &id) && IsOneOf(outputs, id);
}

// A number for a hidden name's digits: the process and a counter (worker
// threads make them too), another at each call.
std::uint64_t UniqueNumber() {
  static std::atomic<unsigned> counter{0};
  return static_cast<std::uint64_t>(GetCurrentProcessId() % 100000) * 1000 +
         (counter++ + 1) % 1000;
}

Temporary CreateTemporary(DirHandle dir, const std::string& name, FileHandle) {
  Temporary made;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temp =
        HiddenName(name, LeftoverKind::kTemporary, UniqueNumber());
    const std::wstring path = PathIn(dir, temp);
    if (path.empty()) break;
    Guarded guard;
    // Hidden, so no mask takes it; FILE_SHARE_DELETE lets an interrupt
    // remove it while it is still open. ReplaceFileW gives the new file the
    // original's attributes and security in the swap.
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      // Past the limit the oldest goes: its discard must have failed, and
      // the console said that it stays.
      if (pending.temporaries.size() >= kMaxTemporaries) {
        pending.temporaries.erase(pending.temporaries.begin());
      }
      pending.temporaries.push_back(path);
      made.file = FromHandle(file);
      made.name = temp;
      return made;
    }
    const DWORD error = GetLastError();
    NoteFailure(error);
    if (error != ERROR_FILE_EXISTS) break;
  }
  return made;
}

bool DiscardTemporary(DirHandle dir, const std::string& temporary) {
  const std::wstring path = PathIn(dir, temporary);
  Guarded guard;
  const bool removed =
      !path.empty() &&
      (DeleteFileW(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND);
  if (removed) {
    Forget(path);
  } else {
    NoteFailure(path.empty() ? 0 : GetLastError());
  }
  return removed;
}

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
SwapResult SwapNoReplace(const Directory& dir, const std::wstring& temp_path,
                         const std::wstring& name_path,
                         const std::wstring& backup_path, bool keep,
                         const FileIdentity* read) {
  // ReplaceFileW would replace a backup that is there; nothing may be.
  if (GetFileAttributesW(backup_path.c_str()) != INVALID_FILE_ATTRIBUTES ||
      GetLastError() != ERROR_FILE_NOT_FOUND) {
    return SwapResult::kBackupTaken;
  }
  const DWORD attributes = GetFileAttributesW(name_path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    NoteFailure(GetLastError());
    return SwapResult::kFailed;
  }
  // The temporary's hidden attribute must not reach the name, where a later
  // search would pass the file over, should restoring the original's fail.
  if (!SetFileAttributesW(temp_path.c_str(), FILE_ATTRIBUTE_NORMAL)) {
    NoteFailure(GetLastError());
    return SwapResult::kFailed;
  }
  // ReplaceFileW refuses a read-only file: clear it for the swap, then set
  // it again on both the new file and the backup.
  const bool read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (read_only && !SetFileAttributesW(name_path.c_str(),
                                       attributes & ~FILE_ATTRIBUTE_READONLY)) {
    NoteFailure(GetLastError());
    return SwapResult::kFailed;
  }
  if (ReplaceFileW(name_path.c_str(), temp_path.c_str(), backup_path.c_str(),
                   REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
    Forget(temp_path);
    bool stays_aside = false;
    if (read != nullptr && !HoldsFileRead(dir, backup_path, *read)) {
      if (MoveFileExW(backup_path.c_str(), name_path.c_str(),
                      MOVEFILE_REPLACE_EXISTING)) {
        if (read_only) SetFileAttributesW(name_path.c_str(), attributes);
        return SwapResult::kNameChanged;
      }
      NoteFailure(GetLastError());
      // At the backup name the converter's own look at it says so.
      stays_aside = !keep;
    }
    // The temporary's hidden attribute goes; the original's come back.
    SetFileAttributesW(name_path.c_str(), attributes);
    if (read_only && keep) {
      SetFileAttributesW(backup_path.c_str(), attributes);
    }
    return stays_aside ? SwapResult::kChangeAside : SwapResult::kSwapped;
  }
  const DWORD error = GetLastError();
  NoteFailure(error);  // kept whatever the putting back below does
  if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
    // The original went to the backup name but the new file did not follow.
    if (!MoveFileExW(backup_path.c_str(), name_path.c_str(), 0)) {
      return SwapResult::kNameLost;
    }
  }
  if (read_only) SetFileAttributesW(name_path.c_str(), attributes);
  return SwapResult::kFailed;
}

// An earlier backup that may go is first renamed to a hidden name of its
// own kind (a read-only file may be renamed) and removed only once the new
// backup is in place, its read-only attribute cleared; a swap that fails
// puts it back, and a run killed on the way leaves it where the next run's
// healing finds it.
// The earlier backup the last swap of this thread left moved aside.
thread_local std::string aside_left;

SwapResult SwapIn(DirHandle dir, const std::string& temporary,
                  const std::string& name, const FileIdentity& read,
                  const std::string& backup, bool replace_backup) {
  const std::wstring temp_path = PathIn(dir, temporary);
  const std::wstring name_path = PathIn(dir, name);
  const std::wstring backup_path = PathIn(dir, backup);
  NoteFailure(0);  // a backup name merely taken has no cause
  aside_left.clear();
  if (temp_path.empty() || name_path.empty() || backup_path.empty()) {
    return SwapResult::kFailed;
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
        NoteFailure(error);
        return SwapResult::kBackupTaken;
      }
    }
  }
  const SwapResult result =
      SwapNoReplace(Dir(dir), temp_path, name_path, backup_path, true, &read);
  if (!aside.empty()) {
    bool kept;
    if (result == SwapResult::kSwapped) {
      const DWORD attributes = GetFileAttributesW(aside.c_str());
      SetFileAttributesW(aside.c_str(), FILE_ATTRIBUTE_NORMAL);
      kept = !DeleteFileW(aside.c_str());
      if (kept) NoteFailure(GetLastError());  // the swap has none to keep
      // One that stays keeps its attributes, read-only included.
      if (kept && attributes != INVALID_FILE_ATTRIBUTES) {
        SetFileAttributesW(aside.c_str(), attributes);
      }
    } else {
      kept = result == SwapResult::kNameLost ||
             !MoveFileExW(aside.c_str(), backup_path.c_str(), 0);
    }
    if (kept) aside_left = aside_name;
  }
  return result;
}

// The file at name is a conversion of its backup, which stays: the new
// file replaces it with no backup of its own. ReplaceFileW moves it to a
// hidden name of the temporary's kind (the next run removes one a kill
// leaves while name or its backup is there), where it is looked at and
// removed.
SwapResult ReplaceName(DirHandle dir, const std::string& temporary,
                       const std::string& name, const FileIdentity& read) {
  const std::wstring temp_path = PathIn(dir, temporary);
  const std::wstring name_path = PathIn(dir, name);
  NoteFailure(0);
  aside_left.clear();
  if (temp_path.empty() || name_path.empty()) return SwapResult::kFailed;
  Guarded guard;
  if (!HoldsFileRead(Dir(dir), name_path, read)) {
    return SwapResult::kNameChanged;
  }
  SwapResult result = SwapResult::kBackupTaken;
  std::string replaced;
  for (int attempt = 0; attempt < 100 && result == SwapResult::kBackupTaken;
       ++attempt) {
    replaced = HiddenName(name, LeftoverKind::kTemporary, UniqueNumber());
    const std::wstring replaced_path = PathIn(dir, replaced);
    if (replaced_path.empty()) return SwapResult::kFailed;
    result = SwapNoReplace(Dir(dir), temp_path, name_path, replaced_path,
                           false, &read);
    // Not read-only: that was cleared for the swap.
    if (result == SwapResult::kSwapped) {
      if (!DeleteFileW(replaced_path.c_str())) {
        NoteFailure(GetLastError());  // the swap itself has none to keep
        aside_left = replaced;
      }
    }
  }
  if (result == SwapResult::kChangeAside || result == SwapResult::kNameLost) {
    aside_left = replaced;
  }
  // A hidden name taken at every try: nothing was done.
  return result == SwapResult::kBackupTaken ? SwapResult::kFailed : result;
}

std::string SetAsideLeft() { return aside_left; }

unsigned Processors() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

bool RenameNoReplace(DirHandle dir, const std::string& from,
                     const std::string& to) {
  const std::wstring from_path = PathIn(dir, from);
  const std::wstring to_path = PathIn(dir, to);
  return !from_path.empty() && !to_path.empty() &&
         MoveFileExW(from_path.c_str(), to_path.c_str(), 0);
}

// Whether a name found is one of this program's hidden files.
bool ParseLeftoverName(const std::wstring& name, Leftover* leftover) {
  std::string utf8;
  return !name.empty() && name[0] == L'.' && ToUtf8(name, &utf8) &&
         ParseHiddenName(utf8, leftover);
}

bool IsLeftoverName(const std::wstring& name) {
  Leftover unused;
  return ParseLeftoverName(name, &unused);
}

std::vector<Leftover> FindLeftovers(DirHandle dir) {
  std::vector<Leftover> found;
  WIN32_FIND_DATAW entry;
  const HANDLE search =
      FindFirstFileExW((Dir(dir).path + L".*").c_str(), FindExInfoBasic, &entry,
                       FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return found;
  do {
    const std::wstring name = entry.cFileName;
    if ((entry.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      continue;
    }
    Leftover leftover;
    if (ParseLeftoverName(name, &leftover)) found.push_back(leftover);
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  std::sort(found.begin(), found.end(),
            [](const Leftover& a, const Leftover& b) {
              return a.temporary < b.temporary;
            });
  return found;
}

// Flushing a whole volume needs administrator rights, and flushing each file
// costs what the run saves; NTFS keeps its own order (see DESIGN.md).
bool Flush(DirHandle) { return true; }

std::int64_t Read(FileHandle file, void* buffer, std::size_t size) {
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!ReadFile(Handle(file), buffer, want, &got, nullptr)) {
    NoteFailure(GetLastError());
    return -1;
  }
  return got;
}

bool WriteAll(HANDLE handle, const char* p, std::size_t size) {
  while (size > 0) {
    DWORD put = 0;
    const DWORD want =
        static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!WriteFile(handle, p, want, &put, nullptr) || put == 0) return false;
    p += put;
    size -= put;
  }
  return true;
}

bool Write(FileHandle file, const void* data, std::size_t size) {
  if (WriteAll(Handle(file), static_cast<const char*>(data), size)) return true;
  NoteFailure(GetLastError());
  return false;
}

bool Close(FileHandle file) {
  if (CloseHandle(Handle(file))) return true;
  NoteFailure(GetLastError());
  return false;
}

// On a console, the wide text itself: the console's code page (852 on a
// Polish one) differs from the ANSI one (1250), so bytes would show other
// letters. False when out is no console; *written then says whether all of
// the text went out.
bool WriteToConsole(HANDLE out, const std::wstring& wide, bool* written) {
  DWORD mode;
  if (!GetConsoleMode(out, &mode)) return false;
  std::wstring crlf;
  crlf.reserve(wide.size() + 8);
  for (wchar_t c : wide) {
    if (c == L'\n') crlf += L'\r';
    crlf += c;
  }
  const wchar_t* p = crlf.data();
  std::size_t left = crlf.size();
  while (left > 0) {
    DWORD put = 0;
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(left, 8192));
    // Never half of a letter beyond the BMP in one piece.
    if (want < left && p[want - 1] >= 0xD800 && p[want - 1] <= 0xDBFF) --want;
    if (!WriteConsoleW(out, p, want, &put, nullptr) || put == 0) break;
    p += put;
    left -= put;
  }
  *written = left == 0;
  return true;
}

bool WriteStream(DWORD which, const char* text, std::size_t size) {
  // The text is ASCII but for names, which are UTF-8 here. A console shows
  // them as they are; redirected to a file or a pipe they are written in
  // the ANSI code page as the ...A functions always wrote them, '?' for
  // what it cannot hold. Each LF goes out as CR LF, redirected or not.
  const HANDLE out = GetStdHandle(which);
  std::wstring wide;
  std::string shown(text, size);
  const bool decoded = ToWide(shown, &wide);
  bool written = false;
  if (decoded && WriteToConsole(out, wide, &written)) return written;
  if (decoded && !wide.empty()) {
    // No best fit: a name shown as "lza.txt" for łza.txt would be a lie.
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                                      static_cast<int>(wide.size()), nullptr, 0,
                                      "?", nullptr);
    if (n > 0) {
      shown.resize(static_cast<std::size_t>(n));
      WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                          static_cast<int>(wide.size()), &shown[0], n, "?",
                          nullptr);
    }
  }
  std::string crlf;
  crlf.reserve(shown.size() + 8);
  for (char c : shown) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return WriteAll(out, crlf.data(), crlf.size());
}

bool WriteConsole(const char* text, std::size_t size) {
  return WriteStream(STD_OUTPUT_HANDLE, text, size);
}

bool WriteError(const char* text, std::size_t size) {
  return WriteStream(STD_ERROR_HANDLE, text, size);
}

bool IsTerminal(Stream stream) {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(stream == Stream::kOutput
                                         ? STD_OUTPUT_HANDLE
                                         : STD_ERROR_HANDLE),
                        &mode) != 0;
}

// Keys that yield no character but still end the wait.
bool IsNamedKey(WORD key) {
  return (key >= VK_F1 && key <= VK_F24) || key == VK_LEFT || key == VK_RIGHT ||
         key == VK_UP || key == VK_DOWN || key == VK_HOME || key == VK_END ||
         key == VK_PRIOR || key == VK_NEXT || key == VK_INSERT ||
         key == VK_DELETE;
}

// Under wine the console's input is the Unix standard input, so with that
// redirected (from /dev/null, say) no key can ever arrive; on Windows the
// console is there whatever standard input is.
bool ConsoleCanHaveKeys() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const bool wine =
      ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  if (!wine) return true;
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

void WaitForKey() {
  if (!ConsoleCanHaveKeys()) return;
  // The console itself, so the wait happens with standard input redirected.
  const HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE) return;
  DWORD saved;
  if (GetConsoleMode(input, &saved)) {
    {
      Guarded guard;
      pending.console = input;
      pending.console_mode = saved;
    }
    // Raw input: no echo, no line editing, and Ctrl+C arrives as a key.
    if (SetConsoleMode(input, 0)) {
      for (;;) {
        INPUT_RECORD record;
        DWORD count = 0;
        if (!ReadConsoleInputW(input, &record, 1, &count) || count == 0) break;
        if (record.EventType != KEY_EVENT) continue;  // mouse, window, focus
        const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
        // Releases and lone Shift, Ctrl, Alt, locks and the like go on
        // waiting.
        if (key.bKeyDown &&
            (key.uChar.UnicodeChar != 0 || IsNamedKey(key.wVirtualKeyCode))) {
          break;
        }
      }
    }
    Guarded guard;
    SetConsoleMode(input, saved);
    pending.console = INVALID_HANDLE_VALUE;
  }
  CloseHandle(input);
}

Services MakeServices() {
  InitializeCriticalSection(&pending.guard);
  SetConsoleCtrlHandler(OnControl, TRUE);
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
  s.has_case_twin = HasCaseTwin;
  s.is_own_output = IsOwnOutput;
  s.remove_entry = RemoveEntry;
  s.rename_no_replace = RenameNoReplace;
  s.find_leftovers = FindLeftovers;
  s.open_for_reading = OpenForReading;
  // Shared for reading only, so no writer gets in while it is open, nor
  // had one open before.
  s.unwritten = [](FileHandle) { return true; };
  s.writers_seen = [](FileHandle) { return true; };
  s.original_open_over_swap = false;
  s.file_id_kept_over_swap = false;
  s.shell_expands_masks = false;
  s.identify = Identify;
  s.create_temporary = CreateTemporary;
  s.discard_temporary = DiscardTemporary;
  s.swap_in = SwapIn;
  s.replace_name = ReplaceName;
  // Handles are limited by memory alone, far beyond what a run holds.
  s.handles_left = [](std::size_t want) { return want; };
  s.processors = Processors;
  s.set_aside_left = SetAsideLeft;
  s.flush = Flush;
  s.read = Read;
  s.write = Write;
  s.close = Close;
  s.write_console = WriteConsole;
  s.write_error = WriteError;
  s.is_terminal = IsTerminal;
  // The control handler has a thread of its own and takes the guard.
  s.hold_interrupts = [](bool) {};
  s.wait_for_key = WaitForKey;
  return s;
}

}  // namespace

const Services& System() {
  static const Services services = MakeServices();
  return services;
}

std::vector<std::string> CommandLineArguments(int, char**) {
  // Split here by this program's own rules, not the run-time's, from the
  // wide command line, which no code page has narrowed.
  std::string line;
  if (!ToUtf8(GetCommandLineW(), &line)) return {};
  return SplitCommandLine(line);
}

}  // namespace platform
