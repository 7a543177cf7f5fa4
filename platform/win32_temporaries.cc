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
  if (!removed) return {false, Why(path.empty() ? 0 : GetLastError())};
  Forget(path);
  return {true, {}};
}

}  // namespace platform::internal
