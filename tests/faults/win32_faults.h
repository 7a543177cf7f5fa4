// Force-included (-include) into the fault build of each platform/win32*.cc,
// and nowhere else: the headers those files use come first, then each
// kernel32 call they make on files, the search and the lock is redirected to
// a wrapper (win32_faults.cc) that asks the fault plan whether to fail it.
// The platform files themselves are unchanged.
#ifndef PRZEKOD_TESTS_FAULTS_WIN32_FAULTS_H_
#define PRZEKOD_TESTS_FAULTS_WIN32_FAULTS_H_

#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// Also headers the file may come to include, before the macros.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// As win32_internal.h defines them, so that its own definitions repeat these.
#undef NOMINMAX
#define NOMINMAX
#undef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN

HANDLE FaultCreateFileW(LPCWSTR path, DWORD access, DWORD share,
                        LPSECURITY_ATTRIBUTES security, DWORD disposition,
                        DWORD flags, HANDLE template_file);
BOOL FaultCloseHandle(HANDLE handle);
BOOL FaultReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD got,
                   LPOVERLAPPED overlapped);
BOOL FaultWriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD put,
                    LPOVERLAPPED overlapped);
BOOL FaultGetFileInformationByHandle(HANDLE file,
                                     LPBY_HANDLE_FILE_INFORMATION info);
DWORD FaultGetFileType(HANDLE file);
DWORD FaultGetFullPathNameW(LPCWSTR path, DWORD size, LPWSTR buffer,
                            LPWSTR* file_part);
HANDLE FaultFindFirstFileExW(LPCWSTR pattern, FINDEX_INFO_LEVELS level,
                             LPVOID found, FINDEX_SEARCH_OPS op, LPVOID filter,
                             DWORD flags);
BOOL FaultFindNextFileW(HANDLE search, LPWIN32_FIND_DATAW found);
BOOL FaultGetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level,
                               LPVOID info);
DWORD FaultGetFileAttributesW(LPCWSTR path);
BOOL FaultSetFileAttributesW(LPCWSTR path, DWORD attributes);
BOOL FaultSetFileInformationByHandle(HANDLE file,
                                     FILE_INFO_BY_HANDLE_CLASS info_class,
                                     LPVOID info, DWORD size);
BOOL FaultDeleteFileW(LPCWSTR path);
BOOL FaultReplaceFileW(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup,
                       DWORD flags, LPVOID exclude, LPVOID reserved);
BOOL FaultMoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags);
HANDLE FaultCreateMutexW(LPSECURITY_ATTRIBUTES security, BOOL owned,
                         LPCWSTR name);
DWORD FaultWaitForSingleObject(HANDLE handle, DWORD milliseconds);
void FaultGetSystemInfo(LPSYSTEM_INFO info);
BOOL FaultGetVolumeInformationByHandleW(HANDLE file, LPWSTR volume_name,
                                        DWORD volume_size, LPDWORD serial,
                                        LPDWORD longest, LPDWORD flags,
                                        LPWSTR file_system,
                                        DWORD file_system_size);

#define CreateFileW FaultCreateFileW
#define CloseHandle FaultCloseHandle
#define ReadFile FaultReadFile
#define WriteFile FaultWriteFile
#define GetFileInformationByHandle FaultGetFileInformationByHandle
#define GetFileType FaultGetFileType
#define GetFullPathNameW FaultGetFullPathNameW
#define FindFirstFileExW FaultFindFirstFileExW
#define FindNextFileW FaultFindNextFileW
#define GetFileAttributesExW FaultGetFileAttributesExW
#define GetFileAttributesW FaultGetFileAttributesW
#define SetFileAttributesW FaultSetFileAttributesW
#define SetFileInformationByHandle FaultSetFileInformationByHandle
#define DeleteFileW FaultDeleteFileW
#define ReplaceFileW FaultReplaceFileW
#define MoveFileExW FaultMoveFileExW
#define CreateMutexW FaultCreateMutexW
#define WaitForSingleObject FaultWaitForSingleObject
#define GetSystemInfo FaultGetSystemInfo
#define GetVolumeInformationByHandleW FaultGetVolumeInformationByHandleW

#endif  // PRZEKOD_TESTS_FAULTS_WIN32_FAULTS_H_
