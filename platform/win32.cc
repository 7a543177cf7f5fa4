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

#include "platform/command_line.h"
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
  if (!ToWide(directory.empty() ? "." : directory, &wide)) return kNoDirectory;
  const DWORD need = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (need == 0) return kNoDirectory;
  std::wstring full(need, L'\0');
  const DWORD got = GetFullPathNameW(wide.c_str(), need, &full[0], nullptr);
  if (got == 0 || got >= need) return kNoDirectory;
  full.resize(got);
  if (full.back() != L'\\') full += L'\\';
  if (full.compare(0, 4, L"\\\\?\\") == 0) {
    // Already in the long form.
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
  if (pin == INVALID_HANDLE_VALUE) return kNoDirectory;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(pin, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    CloseHandle(pin);
    return kNoDirectory;
  }
  Directory* opened = new Directory;
  opened->path = full;
  opened->pin = pin;
  return reinterpret_cast<DirHandle>(opened);
}

void CloseDirectory(DirHandle dir) {
  Directory* opened = &Dir(dir);
  if (opened->lock != nullptr) {
    ReleaseMutex(opened->lock);
    CloseHandle(opened->lock);
  }
  CloseHandle(opened->pin);
  delete opened;
}

// A named mutex for the directory, which the system releases when the
// process ends, however it ends. Its name is a hash of the directory's
// upper-cased path, since a name may hold no backslash.
LockResult LockDirectory(DirHandle dir) {
  const std::wstring key = Upper(Dir(dir).path);
  unsigned long long hash = 14695981039346656037ull;  // FNV-1a
  for (wchar_t c : key) {
    hash = (hash ^ static_cast<unsigned>(c)) * 1099511628211ull;
  }
  wchar_t suffix[40];
  std::swprintf(suffix, 40, L"przekod-%016llx", hash);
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
  identity->modified = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
      info.ftLastWriteTime.dwLowDateTime);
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

// The disk files behind standard output and error: a mask must never take
// them, or the program would convert its own report as it writes it.
std::vector<FileIdentity> OwnOutputs() {
  std::vector<FileIdentity> outputs;
  for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE handle = GetStdHandle(which);
    FileIdentity id;
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr &&
        GetFileType(handle) == FILE_TYPE_DISK && ReadIdentity(handle, &id)) {
      outputs.push_back(id);
    }
  }
  return outputs;
}

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.volume == b.volume && a.file == b.file;
}

std::vector<std::string> FindFiles(DirHandle dir, const std::string& pattern) {
  std::vector<std::string> names;
  std::wstring wide_pattern;
  if (pattern.empty() || !ToWide(pattern, &wide_pattern)) return names;
  const std::wstring upper_pattern = Upper(wide_pattern);
  // Every entry, matched here against its long name only: the system's own
  // matching would also try the 8.3 short names, so "*.txt" took "d.txtx".
  WIN32_FIND_DATAW found;
  const HANDLE search =
      FindFirstFileExW((Dir(dir).path + L"*").c_str(), FindExInfoBasic, &found,
                       FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return names;
  const std::vector<FileIdentity> outputs = OwnOutputs();
  do {
    const std::wstring name = found.cFileName;
    std::string utf8;
    if (PassedOverInSearch(found.dwFileAttributes) ||
        !MatchesMask(upper_pattern, Upper(name)) || !ToUtf8(name, &utf8)) {
      continue;
    }
    bool own = false;
    FileIdentity id;
    if (!outputs.empty() && IdentityAt(Dir(dir).path + name, &id)) {
      for (const FileIdentity& out : outputs) own = own || SameFile(out, id);
    }
    if (!own) names.push_back(utf8);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  // The file system's order differs between volumes; byte order does not.
  std::sort(names.begin(), names.end());
  return names;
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
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
             ? RemoveResult::kMissing
             : RemoveResult::kFailed;
}

FileHandle OpenForReading(DirHandle dir, const std::string& name,
                          FileIdentity* identity) {
  const std::wstring path = PathIn(dir, name);
  if (path.empty()) return kNoFile;
  const HANDLE file = CreateFileW(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
      FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return kNoFile;
  BY_HANDLE_FILE_INFORMATION info;
  const DWORD not_plain = FILE_ATTRIBUTE_DIRECTORY |
                          FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  if (GetFileType(file) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & not_plain) != 0 ||
      !ReadIdentity(file, identity)) {
    CloseHandle(file);
    return kNoFile;
  }
  return FromHandle(file);
}

bool Identify(DirHandle dir, const std::string& name, FileIdentity* identity) {
  const std::wstring path = PathIn(dir, name);
  return !path.empty() && IdentityAt(path, identity);
}

Temporary CreateTemporary(DirHandle dir, const std::string& name, FileHandle) {
  Temporary made;
  static std::atomic<unsigned> counter{0};  // worker threads make them too
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".przekod-%04lx%02x",
                  GetCurrentProcessId() & 0xFFFF, (counter++ + 1) & 0xFF);
    // A name a person can place, kept short enough for any volume and cut
    // only between two UTF-8 characters.
    std::string::size_type keep =
        std::min<std::string::size_type>(name.size(), 200);
    while (keep > 0 && keep < name.size() &&
           (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) {
      --keep;
    }
    const std::string temp = "." + name.substr(0, keep) + suffix;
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
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  return made;
}

bool DiscardTemporary(DirHandle dir, const std::string& temporary) {
  const std::wstring path = PathIn(dir, temporary);
  Guarded guard;
  const bool removed =
      !path.empty() &&
      (DeleteFileW(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND);
  if (removed) Forget(path);
  return removed;
}

SwapResult SwapIn(DirHandle dir, const std::string& temporary,
                  const std::string& name, const std::string& backup) {
  const std::wstring temp_path = PathIn(dir, temporary);
  const std::wstring name_path = PathIn(dir, name);
  const std::wstring backup_path = PathIn(dir, backup);
  if (temp_path.empty() || name_path.empty() || backup_path.empty()) {
    return SwapResult::kFailed;
  }
  Guarded guard;
  // ReplaceFileW would replace a backup that is there; nothing may be.
  if (GetFileAttributesW(backup_path.c_str()) != INVALID_FILE_ATTRIBUTES ||
      GetLastError() != ERROR_FILE_NOT_FOUND) {
    return SwapResult::kBackupTaken;
  }
  const DWORD attributes = GetFileAttributesW(name_path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return SwapResult::kFailed;
  // ReplaceFileW refuses a read-only file: clear it for the swap, then set
  // it again on both the new file and the backup.
  const bool read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (read_only && !SetFileAttributesW(name_path.c_str(),
                                       attributes & ~FILE_ATTRIBUTE_READONLY)) {
    return SwapResult::kFailed;
  }
  if (ReplaceFileW(name_path.c_str(), temp_path.c_str(), backup_path.c_str(),
                   REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
    Forget(temp_path);
    // The temporary's hidden attribute goes; the original's come back.
    SetFileAttributesW(name_path.c_str(), attributes);
    if (read_only) SetFileAttributesW(backup_path.c_str(), attributes);
    return SwapResult::kSwapped;
  }
  if (GetLastError() == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
    // The original went to the backup name but the new file did not follow.
    if (!MoveFileExW(backup_path.c_str(), name_path.c_str(), 0)) {
      return SwapResult::kNameLost;
    }
  }
  if (read_only) SetFileAttributesW(name_path.c_str(), attributes);
  return SwapResult::kFailed;
}

// Flushing a whole volume needs administrator rights, and flushing each file
// costs what the run saves; NTFS keeps its own order (see DESIGN.md).
void Flush(DirHandle) {}

std::int64_t Read(FileHandle file, void* buffer, std::size_t size) {
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!ReadFile(Handle(file), buffer, want, &got, nullptr)) return -1;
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
  return WriteAll(Handle(file), static_cast<const char*>(data), size);
}

bool Close(FileHandle file) { return CloseHandle(Handle(file)) != 0; }

void WriteConsole(const char* text, std::size_t size) {
  // The text is ASCII but for names, which are UTF-8 here: shown in the ANSI
  // code page as the ...A functions always showed them, '?' for what it
  // cannot hold. Each LF goes out as CR LF, redirected or not.
  std::wstring wide;
  std::string shown(text, size);
  if (ToWide(shown, &wide) && !wide.empty()) {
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
  WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), crlf.data(), crlf.size());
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
  s.name_key = NameKey;
  s.entry_exists = EntryExists;
  s.remove_entry = RemoveEntry;
  s.open_for_reading = OpenForReading;
  s.identify = Identify;
  s.create_temporary = CreateTemporary;
  s.discard_temporary = DiscardTemporary;
  s.swap_in = SwapIn;
  s.flush = Flush;
  s.read = Read;
  s.write = Write;
  s.close = Close;
  s.write_console = WriteConsole;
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
