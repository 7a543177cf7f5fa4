// Declarations shared among the win32_*.cc files of the Windows platform
// layer, and only by them: nothing outside platform/ includes this header.
// Each group names the file that defines it; what one file alone uses stays
// in that file.
#ifndef PRZEKOD_PLATFORM_WIN32_INTERNAL_H_
#define PRZEKOD_PLATFORM_WIN32_INTERNAL_H_

// The C++ headers may have defined NOMINMAX their own way already.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform::internal {

// An open file's handle as the layer above holds it, and back.
inline HANDLE Handle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }
inline FileHandle FromHandle(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? kNoFile
                                        : reinterpret_cast<FileHandle>(handle);
}

// win32_failure.cc: why a call failed, from its error.
Failure Why(DWORD error);

// win32_interrupts.cc: what an interrupt finds to undo, the guard over it,
// and the console's control handler.

// What an interrupt must undo or restore: the temporaries in flight (worker
// threads make them too) and the console mode of a key wait. The console's
// control handler runs on a thread of its own, so all is guarded, and the
// swap holds the guard for its whole length.
struct PendingWork {
  CRITICAL_SECTION guard;
  std::vector<std::wstring> temporaries;
  // Temporaries whose discard failed, oldest first: the first to give
  // their places up past kMaxTemporaries.
  std::vector<std::wstring> orphans;
  HANDLE console = INVALID_HANDLE_VALUE;
  DWORD console_mode = 0;
};
extern PendingWork pending;

class Guarded {
 public:
  Guarded() { EnterCriticalSection(&pending.guard); }
  ~Guarded() { LeaveCriticalSection(&pending.guard); }
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;
};

void Forget(const std::wstring& path);
void Orphan(const std::wstring& path);
BOOL WINAPI OnControl(DWORD);
void HoldInterrupts(bool);

// win32_files.cc: names, directories, the search and plain files.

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

inline Directory& Dir(DirHandle dir) {
  return *reinterpret_cast<Directory*>(dir);
}

bool ToWide(const std::string& utf8, std::wstring* wide);
bool ToUtf8(const std::wstring& wide, std::string* utf8);
std::wstring PathIn(DirHandle dir, const std::string& name);
std::string DirectoryPart(const std::string& mask);
Result<DirHandle> OpenDirectory(const std::string& directory);
Result<std::string> CloseDirectory(DirHandle dir);
LockResult LockDirectory(DirHandle dir);
bool IdentityAt(const std::wstring& path, FileIdentity* identity);
Result<bool> FindFiles(DirHandle dir, const std::string& pattern,
                       std::vector<std::string>* found_names);
bool HasCaseTwin(DirHandle dir, const std::string& name);
std::string NameKey(const std::string& name);
bool EntryExists(DirHandle dir, const std::string& name);
Result<RemoveResult> RemoveEntry(DirHandle dir, const std::string& name);
Result<FileHandle> OpenForReading(DirHandle dir, const std::string& name,
                                  FileIdentity* identity);
Result<bool> Identify(DirHandle dir, const std::string& name,
                      FileIdentity* identity);
bool NameFits(DirHandle, const std::string& name);
bool IsOwnOutput(DirHandle dir, const std::string& name);
Result<bool> Flush(DirHandle);
Result<std::int64_t> Read(FileHandle file, void* buffer, std::size_t size);
Result<std::int64_t> ReadAt(FileHandle file, void* buffer, std::size_t size,
                            std::uint64_t offset);
bool WriteAll(HANDLE handle, const char* p, std::size_t size);
Result<bool> Write(FileHandle file, const void* data, std::size_t size);
Result<bool> Close(FileHandle file);

// win32_temporaries.cc
std::uint64_t UniqueNumber();
Temporary CreateTemporary(DirHandle dir, const std::string& name, FileHandle);
Result<bool> DiscardTemporary(DirHandle dir, const std::string& temporary);

// win32_swap.cc
Swapped SwapIn(DirHandle dir, const std::string& temporary,
               const std::string& name, const FileIdentity& read,
               const std::string& backup, bool replace_backup);
Swapped SwapOverEarlier(DirHandle dir, const std::string& temporary,
                        const std::string& name, const FileIdentity& read,
                        const std::string& backup);
Swapped ReplaceName(DirHandle dir, const std::string& temporary,
                    const std::string& name, const FileIdentity& read);
bool RenameNoReplace(DirHandle dir, const std::string& from,
                     const std::string& to);

// win32_leftovers.cc
bool IsLeftoverName(const std::wstring& name);
std::vector<Leftover> FindLeftovers(DirHandle dir);

// win32_console.cc
bool WriteConsole(const char* text, std::size_t size);
bool WriteError(const char* text, std::size_t size);
bool IsTerminal(Stream stream);
void WaitForKey();

}  // namespace platform::internal

#endif  // PRZEKOD_PLATFORM_WIN32_INTERNAL_H_
