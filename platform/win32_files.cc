// The Windows program's directories and files: UTF-8 names turned into
// \\?\ paths, a directory opened, pinned and locked for a run, the search a
// mask makes, the identity of what is at a name, and the plain file calls
// (exists, remove, open, read, write, close).
#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/mask_match.h"
#include "platform/win32_internal.h"
#include "platform/windows_attributes.h"

namespace platform::internal {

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

namespace {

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

}  // namespace

// dir's path + name, or "" when name has no UTF-16 form.
std::wstring PathIn(DirHandle dir, const std::string& name) {
  std::wstring wide;
  if (!ToWide(name, &wide) || wide.empty()) return std::wstring();
  return Dir(dir).path + wide;
}

std::string DirectoryPart(const std::string& mask) {
  // A drive ("C:*.txt") counts as a directory part too.
  const std::string::size_type end = mask.find_last_of("\\/:");
  return mask.substr(0, end == std::string::npos ? 0 : end + 1);
}

Result<DirHandle> OpenDirectory(const std::string& directory) {
  std::wstring wide;
  if (!ToWide(directory.empty() ? "." : directory, &wide)) {
    return {kNoDirectory, {}};
  }
  const DWORD need = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (need == 0) return {kNoDirectory, Why(GetLastError())};
  std::wstring full(need, L'\0');
  const DWORD got = GetFullPathNameW(wide.c_str(), need, &full[0], nullptr);
  if (got == 0 || got >= need) {
    return {kNoDirectory, Why(got == 0 ? GetLastError() : 0)};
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
    return {kNoDirectory, Why(found != INVALID_FILE_ATTRIBUTES &&
                                      (found & FILE_ATTRIBUTE_DIRECTORY) == 0
                                  ? ERROR_DIRECTORY
                                  : error)};
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(pin, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    CloseHandle(pin);
    return {kNoDirectory, Why(ERROR_DIRECTORY)};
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
  return {reinterpret_cast<DirHandle>(opened), {}};
}

// The temporaries are made in the folder itself: no directory of them to
// leave.
Result<std::string> CloseDirectory(DirHandle dir) {
  Directory* opened = &Dir(dir);
  if (opened->lock != nullptr) {
    ReleaseMutex(opened->lock);
    CloseHandle(opened->lock);
  }
  CloseHandle(opened->pin);
  delete opened;
  return {};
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

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

Result<bool> FindFiles(DirHandle dir, const std::string& pattern,
                       std::vector<std::string>* found_names) {
  std::vector<std::string>& names = *found_names;
  names.clear();
  std::wstring wide_pattern;
  if (pattern.empty() || !ToWide(pattern, &wide_pattern)) return {true, {}};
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
    if (error == ERROR_FILE_NOT_FOUND) return {true, {}};
    return {false, Why(error)};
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
    names.clear();
    return {false, Why(end)};
  }
  NoteTwins(&Dir(dir), std::move(upper_names));
  // The file system's order differs between volumes; byte order does not.
  std::sort(names.begin(), names.end());
  return {true, {}};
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

Result<RemoveResult> RemoveEntry(DirHandle dir, const std::string& name) {
  const std::wstring path = PathIn(dir, name);
  if (!path.empty() && DeleteFileW(path.c_str())) {
    return {RemoveResult::kRemoved, {}};
  }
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
        return {RemoveResult::kRemoved, {}};
      }
      error = GetLastError();
      SetFileAttributesW(path.c_str(), attributes);
    }
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    return {RemoveResult::kMissing, {}};
  }
  return {RemoveResult::kFailed, Why(error)};
}

Result<FileHandle> OpenForReading(DirHandle dir, const std::string& name,
                                  FileIdentity* identity) {
  const std::wstring path = PathIn(dir, name);
  if (path.empty()) return {kNoFile, {}};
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
    return {kNoFile, Why(attributes != INVALID_FILE_ATTRIBUTES &&
                                 (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                             ? 0
                             : error)};
  }
  BY_HANDLE_FILE_INFORMATION info;
  const DWORD not_plain = FILE_ATTRIBUTE_DIRECTORY |
                          FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  if (GetFileType(file) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & not_plain) != 0 ||
      !ReadIdentity(file, identity)) {
    CloseHandle(file);
    return {kNoFile, {}};  // not a plain file: no failure of the system's
  }
  return {FromHandle(file), {}};
}

Result<bool> Identify(DirHandle dir, const std::string& name,
                      FileIdentity* identity) {
  const std::wstring path = PathIn(dir, name);
  if (!path.empty() && IdentityAt(path, identity)) return {true, {}};
  return {false, Why(path.empty() ? 0 : GetLastError())};
}

// Windows' own limit on one part of a path, in UTF-16 characters.
bool NameFits(DirHandle, const std::string& name) {
  std::wstring wide;
  return ToWide(name, &wide) && wide.size() <= 255;
}

bool IsOwnOutput(DirHandle dir, const std::string& name) {
  const std::vector<Output> outputs = OwnOutputs();
  FileIdentity id;
  return !outputs.empty() && Identify(dir, name, &id).value &&
         IsOneOf(outputs, id);
}

// Flushing a whole volume needs administrator rights, and flushing each file
// costs what the run saves; NTFS keeps its own order (see DESIGN.md).
Result<bool> Flush(DirHandle) { return {true, {}}; }

Result<std::int64_t> Read(FileHandle file, void* buffer, std::size_t size) {
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!ReadFile(Handle(file), buffer, want, &got, nullptr)) {
    return {-1, Why(GetLastError())};
  }
  return {got, {}};
}

Result<std::int64_t> ReadAt(FileHandle file, void* buffer, std::size_t size,
                            std::uint64_t offset) {
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  if (!ReadFile(Handle(file), buffer, want, &got, &at)) {
    // Read at an offset, the end of the file is an error of its own.
    const DWORD error = GetLastError();
    if (error == ERROR_HANDLE_EOF) return {0, {}};
    return {-1, Why(error)};
  }
  return {got, {}};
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

Result<bool> Write(FileHandle file, const void* data, std::size_t size) {
  if (WriteAll(Handle(file), static_cast<const char*>(data), size)) {
    return {true, {}};
  }
  return {false, Why(GetLastError())};
}

Result<bool> Close(FileHandle file) {
  if (CloseHandle(Handle(file))) return {true, {}};
  return {false, Why(GetLastError())};
}

}  // namespace platform::internal
