// The platform layer on Linux: the Services table, filled from the
// posix_*.cc files, one concern each (see posix_internal.h). It uses Linux's
// own calls (renameat2, syncfs, the system.posix_acl_access attribute); it is
// not meant for other systems.
#include <signal.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix_internal.h"

namespace platform {

namespace internal {
namespace {

Services MakeServices() {
  // A reader that went away must not kill the program mid-file: console
  // writes then fail quietly and the conversions go on.
  signal(SIGPIPE, SIG_IGN);
  // Past a file size limit a write must fail, so the file can be restored,
  // rather than end the process half way through it.
  signal(SIGXFSZ, SIG_IGN);
  // A broken lease's signal, whose default would end the process, is
  // counted: while it never came, no lease need be asked about (see
  // Unwritten).
  WatchLeaseBreaks();
  HandleInterrupts();
  NoteCreationMask();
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
  s.rename_no_replace = RenameEntryNoReplace;
  s.find_leftovers = FindLeftovers;
  s.open_for_reading = OpenForReading;
  s.unwritten = Unwritten;
  s.writers_seen = WritersSeen;
  s.original_open_over_swap = true;
  s.file_id_kept_over_swap = true;
  s.shell_expands_masks = true;
  s.identify = Identify;
  s.create_temporary = CreateTemporary;
  s.discard_temporary = DiscardTemporary;
  s.swap_in = SwapIn;
  s.swap_over_earlier = SwapOverEarlier;
  s.replace_name = ReplaceName;
  s.handles_left = HandlesLeft;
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
}  // namespace internal

const Services& System() {
  static const Services services = internal::MakeServices();
  return services;
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace platform
