// The wrappers that win32_faults.h puts in place of the kernel32 calls of
// platform/win32*.cc, in the test-only przekod_faults.exe. The plan comes
// from the environment variable PRZEKOD_FAULTS (fault_plan.h's text form);
// the calls made, one a line, go at exit to the file PRZEKOD_FAULT_TRACE
// names. Removing, moving back, setting attributes and closing count as
// clean-up calls. Writes to the console are neither counted nor failed.
// Where the plan says so, another program saves a file before a call. The
// opens, with the access and the sharing they ask for, go to the file
// PRZEKOD_FAULT_OPENS names, apart from the trace, whose lines the tests
// number as the calls.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/faults/fault_plan.h"

namespace {

// "name access share" of each CreateFileW, in hexadecimal.
std::vector<std::string> opens;

// The pattern (its last part) of each search under way, for its
// FindNextFileW calls: the folder's own search ("*") is told from the
// healing's (".*").
std::map<HANDLE, std::string> searches;

void WriteLines(const char* variable, const std::vector<std::string>& lines) {
  const char* path = std::getenv(variable);
  if (path == nullptr || *path == '\0') return;
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr) return;
  for (const std::string& line : lines) {
    std::fprintf(out, "%s\n", line.c_str());
  }
  std::fclose(out);
}

void WriteTrace() {
  WriteLines("PRZEKOD_FAULT_TRACE", faults::Trace());
  WriteLines("PRZEKOD_FAULT_OPENS", opens);
}

std::string Hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(value));
  return text;
}

// Reads the plan once, before the first call.
void Start() {
  static bool started = false;
  if (started) return;
  started = true;
  const char* plan = std::getenv("PRZEKOD_FAULTS");
  faults::SetPlan(faults::Parse(plan == nullptr ? "" : plan));
  std::atexit(WriteTrace);
}

// The last part of a path, which is all a test needs to know of it.
std::string Name(LPCWSTR path) {
  if (path == nullptr) return "-";
  std::wstring wide(path);
  const std::wstring::size_type slash = wide.find_last_of(L"\\/");
  if (slash != std::wstring::npos) wide = wide.substr(slash + 1);
  std::string narrow;
  for (wchar_t c : wide) narrow += c < 0x80 ? static_cast<char>(c) : '?';
  return narrow.empty() ? "." : narrow;
}

// Another program saving the file at the plan's save_at as editors do: the
// new text written beside it, then moved over it. Refused while the file is
// open without leave to replace it, as on Windows.
void LandSave() {
  const std::string& at = faults::SaveAt();
  std::wstring path(static_cast<std::size_t>(MultiByteToWideChar(
                        CP_UTF8, 0, at.data(), static_cast<int>(at.size()),
                        nullptr, 0)),
                    L'\0');
  if (!path.empty()) {
    MultiByteToWideChar(CP_UTF8, 0, at.data(), static_cast<int>(at.size()),
                        &path[0], static_cast<int>(path.size()));
  }
  const std::wstring beside = path + L".saving";
  const HANDLE file = CreateFileW(beside.c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  bool landed = !path.empty() && file != INVALID_HANDLE_VALUE;
  if (file != INVALID_HANDLE_VALUE) {
    const DWORD size = static_cast<DWORD>(std::strlen(faults::kSavedText));
    DWORD put = 0;
    landed = WriteFile(file, faults::kSavedText, size, &put, nullptr) &&
             put == size && landed;
    CloseHandle(file);
  }
  landed = landed && MoveFileExW(beside.c_str(), path.c_str(),
                                 MOVEFILE_REPLACE_EXISTING);
  if (!landed) DeleteFileW(beside.c_str());
  faults::NoteSave(landed);
}

// Records the call; true (with the last error set) when it is to fail. A
// save the plan lands before the call is landed here.
bool Fails(const char* kind, const std::string& detail, bool cleanup = false,
           DWORD default_error = ERROR_ACCESS_DENIED) {
  Start();
  const DWORD last = GetLastError();
  const int error =
      faults::Check(kind, detail, cleanup, static_cast<int>(default_error));
  if (error == faults::kSaveLands) {
    LandSave();
    SetLastError(last);
    return false;
  }
  if (error == 0) return false;
  SetLastError(static_cast<DWORD>(error));
  return true;
}

bool IsConsole(HANDLE handle) {
  return handle == GetStdHandle(STD_OUTPUT_HANDLE) ||
         handle == GetStdHandle(STD_ERROR_HANDLE);
}

}  // namespace

HANDLE FaultCreateFileW(LPCWSTR path, DWORD access, DWORD share,
                        LPSECURITY_ATTRIBUTES security, DWORD disposition,
                        DWORD flags, HANDLE template_file) {
  if (Fails("CreateFileW", Name(path))) return INVALID_HANDLE_VALUE;
  opens.push_back(Name(path) + " " + Hex(access) + " " + Hex(share));
  return CreateFileW(path, access, share, security, disposition, flags,
                     template_file);
}

BOOL FaultCloseHandle(HANDLE handle) {
  // The handle goes whatever the answer.
  const bool fail = Fails("CloseHandle", "", true);
  const BOOL closed = CloseHandle(handle);
  if (fail) SetLastError(ERROR_ACCESS_DENIED);
  return fail ? FALSE : closed;
}

BOOL FaultReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD got,
                   LPOVERLAPPED overlapped) {
  if (Fails("ReadFile", "")) return FALSE;
  return ReadFile(file, buffer, size, got, overlapped);
}

BOOL FaultWriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD put,
                    LPOVERLAPPED overlapped) {
  if (!IsConsole(file) && Fails("WriteFile", "", false, ERROR_DISK_FULL)) {
    return FALSE;
  }
  return WriteFile(file, data, size, put, overlapped);
}

BOOL FaultGetFileInformationByHandle(HANDLE file,
                                     LPBY_HANDLE_FILE_INFORMATION info) {
  if (Fails("GetFileInformationByHandle", "")) return FALSE;
  return GetFileInformationByHandle(file, info);
}

DWORD FaultGetFileType(HANDLE file) {
  if (Fails("GetFileType", "")) return FILE_TYPE_UNKNOWN;
  return GetFileType(file);
}

DWORD FaultGetFullPathNameW(LPCWSTR path, DWORD size, LPWSTR buffer,
                            LPWSTR* file_part) {
  if (Fails("GetFullPathNameW", "")) return 0;
  return GetFullPathNameW(path, size, buffer, file_part);
}

HANDLE FaultFindFirstFileExW(LPCWSTR pattern, FINDEX_INFO_LEVELS level,
                             LPVOID found, FINDEX_SEARCH_OPS op, LPVOID filter,
                             DWORD flags) {
  const std::string searched = Name(pattern);
  if (Fails("FindFirstFileExW", searched)) return INVALID_HANDLE_VALUE;
  const HANDLE search =
      FindFirstFileExW(pattern, level, found, op, filter, flags);
  if (search != INVALID_HANDLE_VALUE) searches[search] = searched;
  return search;
}

BOOL FaultFindNextFileW(HANDLE search, LPWIN32_FIND_DATAW found) {
  const auto known = searches.find(search);
  if (Fails("FindNextFileW", known == searches.end() ? "" : known->second)) {
    return FALSE;
  }
  return FindNextFileW(search, found);
}

BOOL FaultGetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level,
                               LPVOID info) {
  if (Fails("GetFileAttributesExW", Name(path))) return FALSE;
  return GetFileAttributesExW(path, level, info);
}

DWORD FaultGetFileAttributesW(LPCWSTR path) {
  if (Fails("GetFileAttributesW", Name(path))) return INVALID_FILE_ATTRIBUTES;
  return GetFileAttributesW(path);
}

BOOL FaultSetFileAttributesW(LPCWSTR path, DWORD attributes) {
  if (Fails("SetFileAttributesW", Name(path) + " " + std::to_string(attributes),
            true)) {
    return FALSE;
  }
  return SetFileAttributesW(path, attributes);
}

// Only the attributes of a FILE_BASIC_INFO are traced: all win32_*.cc set.
BOOL FaultSetFileInformationByHandle(HANDLE file,
                                     FILE_INFO_BY_HANDLE_CLASS info_class,
                                     LPVOID info, DWORD size) {
  const std::string detail =
      info_class == FileBasicInfo
          ? std::to_string(static_cast<FILE_BASIC_INFO*>(info)->FileAttributes)
          : "class=" + std::to_string(static_cast<int>(info_class));
  if (Fails("SetFileInformationByHandle", detail, true)) return FALSE;
  return SetFileInformationByHandle(file, info_class, info, size);
}

BOOL FaultDeleteFileW(LPCWSTR path) {
  if (Fails("DeleteFileW", Name(path), true)) return FALSE;
  return DeleteFileW(path);
}

// Fails as the system does: ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 after moving
// the replaced file to the backup name, the other errors having changed
// nothing.
BOOL FaultReplaceFileW(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup,
                       DWORD flags, LPVOID exclude, LPVOID reserved) {
  const std::string detail = Name(replaced) + " " + Name(replacement) + " " +
                             Name(backup) + " flags=" + std::to_string(flags);
  if (Fails("ReplaceFileW", detail, false, ERROR_UNABLE_TO_MOVE_REPLACEMENT)) {
    const DWORD error = GetLastError();
    if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 && backup != nullptr) {
      MoveFileExW(replaced, backup, 0);
    }
    SetLastError(error);
    return FALSE;
  }
  return ReplaceFileW(replaced, replacement, backup, flags, exclude, reserved);
}

BOOL FaultMoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  if (Fails("MoveFileExW",
            Name(from) + " " + Name(to) + " flags=" + std::to_string(flags),
            true)) {
    return FALSE;
  }
  return MoveFileExW(from, to, flags);
}

HANDLE FaultCreateMutexW(LPSECURITY_ATTRIBUTES security, BOOL owned,
                         LPCWSTR name) {
  if (Fails("CreateMutexW", "")) return nullptr;
  return CreateMutexW(security, owned, name);
}

DWORD FaultWaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  // The error stands for the answer: WAIT_TIMEOUT (258) is a held lock.
  Start();
  const int error = faults::Check("WaitForSingleObject", "", false,
                                  static_cast<int>(WAIT_FAILED));
  if (error == faults::kSaveLands) LandSave();
  if (error == 0 || error == faults::kSaveLands) {
    return WaitForSingleObject(handle, milliseconds);
  }
  if (error == WAIT_TIMEOUT) return WAIT_TIMEOUT;
  SetLastError(ERROR_ACCESS_DENIED);
  return WAIT_FAILED;
}

// One processor: no worker threads, so that the calls of a run come in one
// order, which the sweep numbers.
void FaultGetSystemInfo(LPSYSTEM_INFO info) {
  GetSystemInfo(info);
  info->dwNumberOfProcessors = 1;
}

BOOL FaultGetVolumeInformationByHandleW(HANDLE file, LPWSTR volume_name,
                                        DWORD volume_size, LPDWORD serial,
                                        LPDWORD longest, LPDWORD flags,
                                        LPWSTR file_system,
                                        DWORD file_system_size) {
  if (Fails("GetVolumeInformationByHandleW", "")) return FALSE;
  return GetVolumeInformationByHandleW(file, volume_name, volume_size, serial,
                                       longest, flags, file_system,
                                       file_system_size);
}
