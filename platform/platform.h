// The thin layer over the operating system. One implementation per platform
// (posix.cc, win32.cc), chosen at build time; nothing above this header sees an
// OS type or error code.
#ifndef PRZEKOD_PLATFORM_PLATFORM_H_
#define PRZEKOD_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// An open file. kNoFile means "none": a failed open, or nothing opened yet.
using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoFile = -1;

enum class RemoveResult { kRemoved, kMissing, kFailed };

// Every operation the converter asks of the system, as a table of plain
// functions. Tests wrap it to make any one call fail.
struct Services {
  // Bare names of the regular, visible files matching mask, whose wildcards
  // (* and ?) stand in its last component only. Directories, hidden entries and
  // anything that is not a plain file are passed over. Empty when the directory
  // does not exist or nothing matches.
  std::vector<std::string> (*find_files)(const std::string& mask);

  // The mask's directory part exactly as typed, separator included ("old/" for
  // "old/*.txt"), or "" for a bare mask. Prefixed to a found name it gives a
  // path to that file.
  std::string (*directory_part)(const std::string& mask);

  // True when an entry of that name is there and is not a directory. A
  // symbolic link counts as itself, whatever it points at.
  bool (*entry_exists)(const std::string& path);

  // Removes the entry itself (a link as a link, never its target).
  RemoveResult (*remove_entry)(const std::string& path);

  // Renames from to to. Fails, leaving both names as they were, if to exists.
  bool (*rename_no_replace)(const std::string& from, const std::string& to);

  // Renames from to to, atomically replacing what is at to. Used only to put a
  // backup back over output this program created itself.
  bool (*rename_replace)(const std::string& from, const std::string& to);

  // Opens an existing file for reading its bytes exactly as stored. kNoFile on
  // failure.
  FileHandle (*open_for_reading)(const std::string& path);

  // Creates a new file for writing. Fails (kNoFile) if anything, a symbolic
  // link included, is already at path. The new file takes the permission bits
  // and, where the process may set them, the owner and group of the open file
  // like.
  FileHandle (*create_for_writing)(const std::string& path, FileHandle like);

  // Reads up to size bytes. Returns the count read, 0 at the end of the file,
  // -1 on failure.
  std::int64_t (*read)(FileHandle file, void* buffer, std::size_t size);

  // Writes all size bytes; false if any of them could not be written.
  bool (*write)(FileHandle file, const void* data, std::size_t size);

  // Closes the file; false if its data may not all have reached the file.
  bool (*close)(FileHandle file);

  // Writes text to standard output at once, unbuffered. Each LF becomes the
  // platform's line end. Failures are not reported.
  void (*write_console)(const char* text, std::size_t size);

  // Waits for one key press on the terminal itself, not on standard input.
  // Returns at once when there is no terminal.
  void (*wait_for_key)();
};

// The real operating system.
const Services& System();

// The program's arguments, its own path first, as the platform splits them.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

}  // namespace platform

#endif  // PRZEKOD_PLATFORM_PLATFORM_H_
