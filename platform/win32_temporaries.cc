// The Windows program's temporaries: a hidden file made next to the one
// converted, noted for an interrupt to remove, and discarded; and the
// number that makes each hidden name unique.
#include <atomic>
#include <string>

#include "platform/hidden_name.h"
#include "platform/win32_internal.h"

namespace platform::internal {

// A number for a hidden name's digits: the process and a counter (worker
// threads make them too), another at each call.
std::uint64_t UniqueNumber() {
  static std::atomic<unsigned> counter{0};
  return static_cast<std::uint64_t>(GetCurrentProcessId() % 100000) * 1000 +
         (counter++ + 1) % 1000;
}

Temporary CreateTemporary(DirHandle dir, const std::string& name, FileHandle) {
  Temporary made;
  DWORD error = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temp =
        HiddenName(name, LeftoverKind::kTemporary, UniqueNumber());
    const std::wstring path = PathIn(dir, temp);
    if (path.empty()) break;
    Guarded guard;
    // Past the limit an orphan goes (its discard failed, and the console
    // said that it stays), never one still in flight: where all are, the
    // caller does the file with fewer at once, as when handles run out.
    if (pending.temporaries.size() + pending.orphans.size() >=
        kMaxTemporaries) {
      if (pending.orphans.empty()) {
        error = ERROR_TOO_MANY_OPEN_FILES;
        break;
      }
      pending.orphans.erase(pending.orphans.begin());
    }
    // Hidden, so no mask takes it; FILE_SHARE_DELETE lets an interrupt
    // remove it while it is still open. ReplaceFileW gives the new file the
    // original's attributes and security in the swap.
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      pending.temporaries.push_back(path);
      made.file = FromHandle(file);
      made.name = temp;
      return made;
    }
    error = GetLastError();
    if (error != ERROR_FILE_EXISTS) break;
  }
  made.why = Why(error);
  return made;
}

Result<bool> DiscardTemporary(DirHandle dir, const std::string& temporary) {
  const std::wstring path = PathIn(dir, temporary);
  Guarded guard;
  const bool removed =
      !path.empty() &&
      (DeleteFileW(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND);
  if (!removed) {
    const DWORD error = path.empty() ? 0 : GetLastError();
    Orphan(path);
    return {false, Why(error)};
  }
  Forget(path);
  return {true, {}};
}

}  // namespace platform::internal
