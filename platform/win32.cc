// The platform layer on 32-bit Windows, over kernel32's ...A functions.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>

#include "converter/command_line.h"
#include "platform/platform.h"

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

std::string::size_type AfterDirectory(const std::string& mask) {
  // A drive ("C:*.txt") counts as a directory part too.
  const std::string::size_type end = mask.find_last_of("\\/:");
  return end == std::string::npos ? 0 : end + 1;
}

std::vector<std::string> FindFiles(const std::string& mask) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA(mask.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  const DWORD passed_over =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  do {
    if ((found.dwFileAttributes & passed_over) == 0) {
      names.emplace_back(found.cFileName);
    }
  } while (FindNextFileA(search, &found));
  FindClose(search);
  // The file system's order differs between volumes; byte order does not.
  std::sort(names.begin(), names.end());
  return names;
}

std::string DirectoryPart(const std::string& mask) {
  return mask.substr(0, AfterDirectory(mask));
}

// There, not a directory, and with a last-write time a DOS date can hold
// (1980 to 2107): an entry outside that range is not seen, so it is not
// removed and the rename over it then fails, leaving the file alone.
bool EntryExists(const std::string& path) {
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
  FILETIME local;
  WORD date;
  WORD time;
  return FileTimeToLocalFileTime(&found.ftLastWriteTime, &local) &&
         FileTimeToDosDateTime(&local, &date, &time);
}

RemoveResult RemoveEntry(const std::string& path) {
  if (DeleteFileA(path.c_str())) return RemoveResult::kRemoved;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
             ? RemoveResult::kMissing
             : RemoveResult::kFailed;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
  return MoveFileA(from.c_str(), to.c_str()) != 0;
}

bool RenameReplace(const std::string& from, const std::string& to) {
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

FileHandle OpenForReading(const std::string& path) {
  return FromHandle(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

FileHandle CreateForWriting(const std::string& path, FileHandle) {
  // CREATE_NEW never opens what someone else put at the name meanwhile.
  return FromHandle(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
}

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
  // Each LF goes out as CR LF, redirected or not; no code page is applied.
  std::string crlf;
  crlf.reserve(size + 8);
  for (std::size_t i = 0; i < size; ++i) {
    if (text[i] == '\n') crlf += '\r';
    crlf += text[i];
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

void WaitForKey() {
  // The console itself, so the wait happens with standard input redirected.
  const HANDLE input = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE) return;
  DWORD saved;
  // Raw input: no echo, no line editing, and Ctrl+C arrives as a key.
  if (GetConsoleMode(input, &saved) && SetConsoleMode(input, 0)) {
    for (;;) {
      INPUT_RECORD record;
      DWORD count = 0;
      if (!ReadConsoleInputA(input, &record, 1, &count) || count == 0) break;
      if (record.EventType != KEY_EVENT) continue;  // mouse, window, focus
      const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
      // Releases and lone Shift, Ctrl, Alt, locks and the like go on waiting.
      if (key.bKeyDown &&
          (key.uChar.AsciiChar != 0 || IsNamedKey(key.wVirtualKeyCode))) {
        break;
      }
    }
    SetConsoleMode(input, saved);
  }
  CloseHandle(input);
}

}  // namespace

const Services& System() {
  static const Services services = {FindFiles,
                                    DirectoryPart,
                                    EntryExists,
                                    RemoveEntry,
                                    RenameNoReplace,
                                    RenameReplace,
                                    OpenForReading,
                                    CreateForWriting,
                                    Read,
                                    Write,
                                    Close,
                                    WriteConsole,
                                    WaitForKey};
  return services;
}

std::vector<std::string> CommandLineArguments(int, char**) {
  // Split here by this program's own rules, not the run-time's.
  return przekod::SplitCommandLine(GetCommandLineA());
}

}  // namespace platform
