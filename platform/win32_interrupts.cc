// The code that runs when the user interrupts the Windows program (Ctrl+C,
// Ctrl+Break, the console closed, logoff or shutdown), kept apart so that it
// can be reviewed alone: the console's control handler, which removes the
// temporaries in flight and restores the console, and the record of both
// that the rest of the layer keeps under the guard (PendingWork and Guarded,
// in win32_internal.h).
#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/win32_internal.h"

namespace platform::internal {

PendingWork pending;

// Under the guard: path is no longer an interrupt's to remove.
void Forget(const std::wstring& path) {
  for (std::vector<std::wstring>* all :
       {&pending.temporaries, &pending.orphans}) {
    all->erase(std::remove(all->begin(), all->end(), path), all->end());
  }
}

// Under the guard: path's discard failed. An interrupt still removes it,
// until a new temporary needs its place.
void Orphan(const std::wstring& path) {
  std::vector<std::wstring>& all = pending.temporaries;
  const auto at = std::find(all.begin(), all.end(), path);
  if (at == all.end()) return;
  pending.orphans.push_back(*at);
  all.erase(at);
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
  for (const std::vector<std::wstring>* all :
       {&pending.temporaries, &pending.orphans}) {
    for (const std::wstring& path : *all) DeleteFileW(path.c_str());
  }
  ExitProcess(STATUS_CONTROL_C_EXIT);
  return TRUE;
}

// The control handler has a thread of its own and takes the guard.
void HoldInterrupts(bool) {}

}  // namespace platform::internal
