// The platform layer on 32-bit Windows, over kernel32's wide (...W)
// functions. Names are UTF-8 above this layer and UTF-16 below it; every
// path handed to the system is absolute with the \\?\ prefix, so a name is
// taken exactly as found (a trailing dot or space included) and may be longer
// than MAX_PATH.
//
// This file fills the table of services from the win32_*.cc files, which
// share win32_internal.h.
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/platform.h"
#include "platform/win32_internal.h"

// The MinGW run-time must not expand wildcards in the arguments: the mask
// reaches the program whole and is searched here.
extern "C" {
int _dowildcard = 0;
}

namespace platform {

// The services, defined in the other win32_*.cc files (win32_internal.h).
using namespace internal;

namespace {

unsigned Processors() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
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
  s.swap_over_earlier = SwapOverEarlier;
  s.replace_name = ReplaceName;
  // Handles are limited by memory alone, far beyond what a run holds.
  s.handles_left = [](std::size_t want) { return want; };
  s.processors = Processors;
  s.flush = Flush;
  s.read = Read;
  s.read_at = ReadAt;
  s.write = Write;
  s.close = Close;
  s.write_console = WriteConsole;
  s.write_error = WriteError;
  s.is_terminal = IsTerminal;
  s.hold_interrupts = HoldInterrupts;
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
