// The thin layer over the operating system. One implementation per platform
// (posix.cc for Linux, win32.cc for Windows), chosen at build time; nothing
// above this header sees an OS type or error code.
//
// Names cross this interface as byte strings: on Linux the bytes the file
// system holds, on Windows UTF-8 (the Win32 layer converts to and from the
// wide forms it calls). A name is always bare, relative to a directory handle.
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

// A directory opened once for a whole run, so that a directory renamed or
// replaced by a link mid-run cannot redirect the work (on Linux every call is
// made relative to its descriptor).
using DirHandle = std::intptr_t;
inline constexpr DirHandle kNoDirectory = -1;

// What tells one file's content from another at a name: on Linux device,
// inode, size and modification time; on Windows volume, file ID, size and
// last-write time. Equal identities mean the same file, unchanged.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  bool operator==(const FileIdentity& o) const {
    return volume == o.volume && file == o.file && size == o.size &&
           modified == o.modified;
  }
  bool operator!=(const FileIdentity& o) const { return !(*this == o); }
};

enum class RemoveResult { kRemoved, kMissing, kFailed };

enum class LockResult {
  kLocked,       // held by this run until close_directory or its end
  kBusy,         // another run holds it
  kUnsupported,  // the file system has no locks: the run goes on unlocked
};

// A new file built beside the one it will replace.
struct Temporary {
  FileHandle file = kNoFile;  // kNoFile when it could not be created
  std::string name;           // bare, hidden, never matched by a mask
  // False when the owner, group, permissions, ACL or extended attributes of
  // the original could not all be given to it; its access is then narrowed,
  // never wider than the original's.
  bool attributes_kept = true;
};

// The most temporaries that may be in flight at once (made and neither
// swapped in nor discarded), across all threads: an interrupt can remove
// that many. Beyond it the oldest ones are no longer removed by one.
inline constexpr int kMaxTemporaries = 64;

enum class SwapResult {
  kSwapped,      // name holds the new file, backup the file that was at name
  kBackupTaken,  // something is at backup: nothing was changed
  kFailed,       // nothing was changed; the temporary is still there
  kNameLost,     // only where the file system has no hard links and the last
                 // step failed: the old file is at backup, nothing at name
};

// Every operation the converter asks of the system, as a table of plain
// functions. Tests wrap it to make any one call fail.
struct Services {
  // The mask's directory part exactly as typed, separator included ("old/"
  // for "old/*.txt"), or "" for a bare mask. Prefixed to a found name it
  // gives the path shown on the console.
  std::string (*directory_part)(const std::string& mask);

  // Opens directory (a directory_part, "" for the current one) for the run.
  // kNoDirectory when it cannot be opened.
  DirHandle (*open_directory)(const std::string& directory);
  void (*close_directory)(DirHandle dir);

  // An advisory lock on dir that never waits. It is released when the
  // directory is closed or the process ends, however it ends.
  LockResult (*lock_directory)(DirHandle dir);

  // Bare names in dir matching pattern (* and ?, letters in either case,
  // "x.*" also matching "x"), in byte order. Passed over: directories,
  // hidden entries (a leading dot on Linux; the hidden or system attribute
  // on Windows), symbolic links and other reparse points, devices, FIFOs,
  // and the file that is this process's standard output or error. Empty
  // when nothing matches.
  std::vector<std::string> (*find_files)(DirHandle dir,
                                         const std::string& pattern);

  // The form in which two names are the same entry: the name itself on
  // Linux, upper-cased on Windows, whose names ignore case.
  std::string (*name_key)(const std::string& name);

  // True when an entry of that name is there and is not a directory. A
  // symbolic link counts as itself, whatever it points at. On Windows an
  // entry whose last-write time no DOS date can hold (before 1980 or after
  // 2107) is not seen.
  bool (*entry_exists)(DirHandle dir, const std::string& name);

  // Removes the entry itself (a link as a link, never its target).
  RemoveResult (*remove_entry)(DirHandle dir, const std::string& name);

  // Opens a regular file for reading its bytes exactly as stored, never
  // through a link, and fills identity. kNoFile if it cannot be opened or is
  // not a regular file.
  FileHandle (*open_for_reading)(DirHandle dir, const std::string& name,
                                 FileIdentity* identity);

  // The identity of what is at name now, without following a link. False
  // when nothing is there or it cannot be read.
  bool (*identify)(DirHandle dir, const std::string& name,
                   FileIdentity* identity);

  // Creates, exclusively, a new hidden file in dir for the new content of
  // the file name, open as like. It takes like's permission bits and, where
  // the process may set them, its owner, group, ACL and extended attributes
  // (on Windows the swap carries them). From the moment it exists until it
  // is swapped in or discarded, an interrupt (SIGINT, SIGTERM, SIGHUP;
  // Ctrl+C, Ctrl+Break, closing the console) removes it and ends the
  // process with status 128 + the signal number (on Windows a non-zero
  // status). Worker threads may call it, and read, write and close, at the
  // same time; data written to it is on its way to the disk when it is
  // closed.
  Temporary (*create_temporary)(DirHandle dir, const std::string& name,
                                FileHandle like);

  // Removes a temporary that will not be swapped in. False if it stays.
  bool (*discard_temporary)(DirHandle dir, const std::string& temporary);

  // Puts temporary, closed, under name and keeps the file that was at name
  // under backup, so that name always holds one whole file: on Linux a hard
  // link to backup, then a rename over name; where the file system has no
  // hard links, two renames, name missing (never partial) in between; on
  // Windows ReplaceFileW, which also carries attributes and security over.
  // Never replaces anything at backup. No interrupt stops it half way.
  SwapResult (*swap_in)(DirHandle dir, const std::string& temporary,
                        const std::string& name, const std::string& backup);

  // Asks the system to put everything written in dir's file system on disk
  // (syncfs on Linux); failures are not reported.
  void (*flush)(DirHandle dir);

  // Reads up to size bytes. Returns the count read, 0 at the end of the file,
  // -1 on failure.
  std::int64_t (*read)(FileHandle file, void* buffer, std::size_t size);

  // Writes all size bytes; false if any of them could not be written.
  bool (*write)(FileHandle file, const void* data, std::size_t size);

  // Closes the file; false if its data may not all have reached the file.
  bool (*close)(FileHandle file);

  // Writes text to standard output at once, unbuffered. Each LF becomes the
  // platform's line end; on Windows names (UTF-8) are shown in the ANSI code
  // page, '?' standing for what it cannot show. Failures are not reported.
  void (*write_console)(const char* text, std::size_t size);

  // Blocks (true) and then restores (false) interrupts on the calling
  // thread. Threads started in between keep them blocked for good, so that
  // interrupts are handled on the main thread alone, the one that swaps: no
  // handler runs in the middle of a swap. Nothing where interrupts come on
  // a thread of their own (Windows).
  void (*hold_interrupts)(bool hold);

  // Waits for one key press on the terminal itself, not on standard input,
  // with no echo; Ctrl+C is a key. Returns at once when there is no
  // terminal, or the process is not in its foreground. The terminal's mode
  // is restored afterwards, and also when a signal ends the process.
  void (*wait_for_key)();
};

// The real operating system.
const Services& System();

// The program's arguments, its own path first, as the platform splits them
// (on Windows from the wide command line, in UTF-8).
std::vector<std::string> CommandLineArguments(int argc, char** argv);

}  // namespace platform

#endif  // PRZEKOD_PLATFORM_PLATFORM_H_
