// The thin layer over the operating system. One implementation per platform
// (posix*.cc for Linux, win32*.cc for Windows), chosen at build time; nothing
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
// inode, size, modification and change time; on Windows volume, file ID,
// size, last-write and change time. Equal identities mean the same file,
// unchanged: the change time is one that no program can set back.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  // Also moved on by a new link or a rename, which the swap makes.
  std::int64_t changed = 0;
  // How many names the file has (hard links); no part of its identity.
  std::uint64_t links = 0;
  bool operator==(const FileIdentity& o) const {
    return volume == o.volume && file == o.file && size == o.size &&
           modified == o.modified && changed == o.changed;
  }
  bool operator!=(const FileIdentity& o) const { return !(*this == o); }
};

// Why a call failed, as far as the system said. Each platform file turns its
// own codes into these once; the words for them belong to the converter.
enum class Cause {
  kNone,          // no system cause (not a plain file, changed, taken...)
  kPermission,    // EACCES, EPERM; ERROR_ACCESS_DENIED
  kNoSpace,       // ENOSPC, EDQUOT; ERROR_DISK_FULL
  kReadOnly,      // EROFS; ERROR_WRITE_PROTECT
  kNameTooLong,   // ENAMETOOLONG; ERROR_FILENAME_EXCED_RANGE
  kDevice,        // EIO; ERROR_CRC and the like
  kInUse,         // EBUSY, ETXTBSY; ERROR_SHARING_VIOLATION
  kNotFound,      // ENOENT; ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND
  kNotDirectory,  // ENOTDIR; ERROR_DIRECTORY
  kTooManyOpen,   // EMFILE, ENFILE; ERROR_TOO_MANY_OPEN_FILES
  kTooLarge,      // EFBIG; ERROR_FILE_TOO_LARGE
  kLinkLoop,      // ELOOP
  kOther,         // see code
};

struct Failure {
  Cause cause = Cause::kNone;
  long code = 0;  // the system's own (errno, GetLastError), 0 with kNone
};

// What a call that can fail gives back: its value, and why it failed
// (kNone where it did not, or where the system gave no cause). The cause
// comes with the call it belongs to, so that no later call, clean-up or
// other thread can stand in for it.
template <typename T>
struct Result {
  T value{};
  Failure why;
};

enum class RemoveResult { kRemoved, kMissing, kFailed };

enum class Stream { kOutput, kError };  // standard output, standard error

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
  Failure narrowed_by;  // why, when attributes_kept is false
  Failure why;          // why it could not be created, when file is kNoFile
};

// The most temporaries that may be in flight at once (made and neither
// swapped in nor discarded), across all threads: an interrupt can remove
// that many. Beyond it create_temporary fails as if out of handles
// (kTooManyOpen); one whose discard failed gives its place up to a new one.
inline constexpr int kMaxTemporaries = 64;

enum class SwapResult {
  kSwapped,      // name holds the new file, backup the file that was at
                 // name; an earlier file at backup is gone
  kBackupTaken,  // something at backup may not be replaced, or an earlier
                 // backup could not be moved: name, backup and the temporary
                 // are as they were
  kFailed,       // name, backup and the temporary are as they were
  kNameLost,     // only where the file system has no hard links (or inside
                 // ReplaceFileW) and the last step failed: the old file is
                 // at backup (an earlier one there is left moved aside),
                 // nothing at name but what another program put there, the
                 // temporary still there
  kNameChanged,  // name no longer held the file read (a save landed): name
                 // holds what was put there, and backup and the temporary
                 // are as they were, but that where the save landed after
                 // swap_in made the backup, backup holds the file read
  kChangeAside,  // name no longer held the file read, and what was there (a
                 // save) came out of it in the swap and could not be put
                 // back: name holds the new file, and what came out is whole
                 // under the temporary's name (for replace_name on Windows,
                 // under the hidden name its set_aside gives), to be kept
                 // and named, never discarded
};

// What a swap came to, why it failed where it did, and the hidden name it
// left a file under (see swap_in and replace_name). Never to be dropped: a
// save kept aside is the user's only copy of it.
struct [[nodiscard]] Swapped {
  SwapResult result = SwapResult::kFailed;
  Failure why;
  std::string set_aside;  // bare, in the swap's directory; "" for none
};

// A file that create_temporary or swap_in made, left in a directory by a
// run that was killed (a power cut, SIGKILL).
enum class LeftoverKind {
  kTemporary,  // the new content of a file, never the only copy of anything
  kSetAside,   // an earlier backup swap_in moved aside: perhaps the only copy
};
struct Leftover {
  std::string temporary;  // its bare name
  std::string name;       // the file it was made for, "" if it cannot be told
  LeftoverKind kind = LeftoverKind::kTemporary;
};

// Every operation the converter asks of the system, as a table of plain
// functions. Tests wrap it to make any one call fail.
struct Services {
  // The mask's directory part exactly as typed, separator included ("old/"
  // for "old/*.txt"), or "" for a bare mask. Prefixed to a found name it
  // gives the path shown on the console.
  std::string (*directory_part)(const std::string& mask);

  // Opens directory (a directory_part, "" for the current one) for the run.
  // kNoDirectory when it cannot be opened (or is no directory), with why.
  Result<DirHandle> (*open_directory)(const std::string& directory);
  // Closes dir, and on Linux removes the run's hidden directory of
  // temporaries there. Gives that directory's bare name where it stays,
  // with why, "" otherwise.
  Result<std::string> (*close_directory)(DirHandle dir);

  // An advisory lock on dir that never waits. It is released when the
  // directory is closed or the process ends, however it ends.
  LockResult (*lock_directory)(DirHandle dir);

  // Bare names in dir matching pattern (* and ?, letters in either case,
  // "x.*" also matching "x"), in byte order. Passed over: directories,
  // hidden entries (a leading dot on Linux; the hidden or system attribute
  // on Windows, and the names find_leftovers reports), symbolic links and
  // other reparse points, devices, FIFOs, and the file that is this
  // process's standard output or error. Fills names (empty when nothing
  // matches) and gives true; false, with why, when the directory could not
  // be read through (no search permission, a read error, no handles left),
  // names then being of no use.
  Result<bool> (*find_files)(DirHandle dir, const std::string& pattern,
                             std::vector<std::string>* names);

  // The form in which two names may be the same entry: without the case of
  // their letters, as on Windows, and as on Linux where the folder is on a
  // file system that ignores case (FAT, exFAT, a share).
  std::string (*name_key)(const std::string& name);

  // True when an entry of that name is there and is not a directory. A
  // symbolic link counts as itself, whatever it points at. On Windows an
  // entry whose last-write time no DOS date can hold (before 1980 or after
  // 2107) is not seen.
  bool (*entry_exists)(DirHandle dir, const std::string& name);

  // True when a name this long can be made in dir: at most the file
  // system's longest name on Linux (255 bytes on most), 255 UTF-16
  // characters on Windows.
  bool (*name_fits)(DirHandle dir, const std::string& name);

  // True where dir holds another entry whose name differs from name only
  // in the case of its letters, which the system takes for name once name
  // is missing, as it is in the middle of a swap: on Windows, in a folder
  // that holds both (a case-sensitive one, or any under wine), as the
  // folder was at its search. Never on Linux, whose calls take a name
  // exactly.
  bool (*has_case_twin)(DirHandle dir, const std::string& name);

  // True when the entry at name is the file behind this process's standard
  // output or standard error (a report redirected there): never to be
  // removed or replaced, like the files the search passes over.
  bool (*is_own_output)(DirHandle dir, const std::string& name);

  // Removes the entry itself (a link as a link, never its target); on
  // Windows a read-only file too. With kFailed, why.
  Result<RemoveResult> (*remove_entry)(DirHandle dir, const std::string& name);

  // Renames from to to; false, changing nothing, when anything is at to or
  // the rename fails.
  bool (*rename_no_replace)(DirHandle dir, const std::string& from,
                            const std::string& to);

  // This program's hidden files in dir (plain files named as
  // create_temporary and swap_in name them, by hidden_name.h, check
  // included; no other name), in byte order. On Linux also the temporaries
  // in a killed run's hidden directory of them ("DIR/NAME"), or that
  // directory alone ("DIR/") where it holds none.
  std::vector<Leftover> (*find_leftovers)(DirHandle dir);

  // Opens a regular file for reading its bytes exactly as stored, never
  // through a link, and fills identity. kNoFile if it cannot be opened or is
  // not a regular file (why kNone: no failure of the system's), with why.
  // Nobody may open it for writing meanwhile: on Windows
  // it is shared for reading only; on Linux a read lease is taken where the
  // process may take one (its own file, or as root), so that an attempt is
  // seen (see unwritten).
  Result<FileHandle> (*open_for_reading)(DirHandle dir, const std::string& name,
                                         FileIdentity* identity);

  // On a file open_for_reading opened: false when another process had it
  // open for writing when it was opened, or has asked to open it so since
  // (on Linux, where a lease was had; that process waits until the file is
  // closed). True where nothing can tell.
  bool (*unwritten)(FileHandle file);

  // On a file open_for_reading opened: true where unwritten sees every
  // writer, so that nobody writes to it unseen while it is open: on Linux
  // where a lease was had, on Windows always (no writer may have it open).
  // False where one that held it open for writing when it was opened went
  // unseen, and goes on writing to it, at whatever name, for as long as it
  // likes.
  bool (*writers_seen)(FileHandle file);

  // Whether a file open_for_reading opened may stay open over its swap. On
  // Windows ReplaceFileW must rename it, so it is closed before.
  bool original_open_over_swap;

  // True where a file keeps its identity's file ID when swap_in moves it to
  // the backup name (an inode on Linux); false on Windows, where a rename
  // on FAT gives it another.
  bool file_id_kept_over_swap;

  // True where the shell, not the program, expands the wildcards of an
  // argument (Linux): an unquoted mask reaches the program as the names it
  // matched, the later ones where standards were to be.
  bool shell_expands_masks;

  // The identity of what is at name now, without following a link. False,
  // with why, when nothing is there or it cannot be read.
  Result<bool> (*identify)(DirHandle dir, const std::string& name,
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
  // closed. Its why says why it could not be made.
  Temporary (*create_temporary)(DirHandle dir, const std::string& name,
                                FileHandle like);

  // Removes a temporary that will not be swapped in. False, with why, if it
  // stays.
  Result<bool> (*discard_temporary)(DirHandle dir,
                                    const std::string& temporary);

  // Puts temporary, closed, under name and keeps the file that was at name
  // under backup, so that name always holds one whole file, and never
  // replaces a name that no longer holds the file read (identity as
  // open_for_reading gave it; by size, modification time and file, not
  // change time). On Linux a hard link to backup, then a renameat2
  // exchange of the temporary with name, after which what came out of
  // name is looked at: the file read stays under the temporary's name as
  // a second name of the backup, for the caller's discard; anything else
  // (a save that landed) goes back at once (kNameChanged; where the save
  // landed after the link, the file read stays at backup, its only name),
  // or, where that fails, stays under the temporary's name (kChangeAside).
  // Where the file system has no exchange, a last look at name and a
  // plain rename. Where it has no hard links, two renames, name missing
  // (never partial) in between: what moved to backup is looked at and
  // moved back unless it is the file read, and the temporary never
  // replaces a save that landed at the missing name (kNameLost, the save
  // at name). On Windows ReplaceFileW, which also carries attributes and
  // security over, after which what moved to backup is looked at and
  // moved back over the new file unless it is the file read (where that
  // fails, kSwapped with the save at backup, as the converter's own look
  // finds). With replace_backup false nothing at backup is replaced
  // (kBackupTaken). With it true, an earlier backup there may go, if it is
  // what entry_exists sees (never a directory): where the swap finds one,
  // it is moved aside to a hidden name of its own kind (kSetAside) first
  // and removed only once the swap has succeeded; a swap that fails moves
  // it back, so a file reported unchanged keeps its earlier backup (a
  // read-only one included). Its set_aside names the hidden name it left
  // an earlier backup under: one it could not remove after the swap (why
  // then says why, the swap itself having none), or could not put back
  // after a swap that did not happen (and after kNameLost, where the next
  // run puts both back); why is kNone with kSwapped otherwise, and with a
  // backup name merely taken. After every result but kChangeAside the
  // caller discards the temporary (one already gone counts as discarded).
  // No interrupt stops it half way; a kill may leave the earlier backup at
  // its set-aside name, with backup missing, or a second name of the
  // untouched file at name, or holding the old file with the new one at
  // name (and the old file under the temporary's name too); without hard
  // links (and on Windows) name may be missing with the old file at
  // backup.
  Swapped (*swap_in)(DirHandle dir, const std::string& temporary,
                     const std::string& name, const FileIdentity& read,
                     const std::string& backup, bool replace_backup);

  // As swap_in with replace_backup, where the caller has just seen a plain
  // file at backup, the one it compared with the file: that is set aside
  // at once, without a look first. Once the swap has succeeded it is not
  // removed but moved under the temporary's name, over the second name of
  // the file read that the swap may have left there, and set_aside is the
  // temporary's name: the caller's discard of the temporary removes it,
  // when it likes (on another thread). Until then an interrupt removes it
  // as it would the temporary, and a kill leaves it where the healing
  // removes a temporary while name or its backup is there, as both are.
  // Where it cannot be moved there it is removed as swap_in removes it; on
  // Windows, where ReplaceFileW takes the temporary, always. The backup
  // must not be another name of the file read: a rename between two names
  // of one file does nothing, and the setting aside would stay.
  Swapped (*swap_over_earlier)(DirHandle dir, const std::string& temporary,
                               const std::string& name,
                               const FileIdentity& read,
                               const std::string& backup);

  // Puts temporary, closed, under name in place of the file read there
  // (identity as open_for_reading gave it), keeping no backup of it and
  // touching nothing at any backup name: for a file that is a conversion of
  // the backup it was made from, which stays the backup. Never replaces a
  // name that no longer holds the file read, by size, modification time and
  // file (not change time): the swap takes out what is at name in the step
  // that puts the new file there and, where it is not the file read (a save
  // landed meanwhile), puts it back (kNameChanged), or where that fails
  // keeps it aside (kChangeAside). On Linux a renameat2 exchange; where the
  // file system has none, a last look at name and a plain rename. On
  // Windows ReplaceFileW with a hidden backup of the temporary's kind,
  // removed once it is seen to be the file read. kFailed changes nothing;
  // kNameLost (Windows only, ReplaceFileW failing half way and its undoing
  // too): nothing at name, the file replaced under the hidden name its
  // set_aside gives. With kSwapped the file replaced is gone, or under the
  // temporary's name, or, where its removal failed, under the hidden name
  // its set_aside gives (say it: it stays; why says why). After every
  // result but kChangeAside the caller discards the temporary, as it would
  // an unused one (one already gone counts as discarded). No interrupt
  // stops it half way; a kill may leave the file replaced under the
  // temporary's name or its hidden one beside the new file, or (inside
  // ReplaceFileW) name missing with both there, which the next run heals.
  Swapped (*replace_name)(DirHandle dir, const std::string& temporary,
                          const std::string& name, const FileIdentity& read);

  // Asks the system to put everything written in dir's file system on disk
  // (syncfs on Linux). False, with why, when that failed or the file system
  // reports that data written since the run began could not be written
  // back.
  Result<bool> (*flush)(DirHandle dir);

  // Reads up to size bytes. Gives the count read, 0 at the end of the file,
  // -1 on failure, with why.
  Result<std::int64_t> (*read)(FileHandle file, void* buffer, std::size_t size);

  // Reads up to size bytes from offset, as read does, wherever read stands:
  // two threads may so read one file at once, each at its own place. On
  // Windows it moves the place read goes on from, so a file read so is not
  // read with read after it.
  Result<std::int64_t> (*read_at)(FileHandle file, void* buffer,
                                  std::size_t size, std::uint64_t offset);

  // Writes all size bytes; false, with why, if any of them could not be
  // written.
  Result<bool> (*write)(FileHandle file, const void* data, std::size_t size);

  // Closes the file; false, with why, if its data may not all have reached
  // the file.
  Result<bool> (*close)(FileHandle file);

  // Writes text to standard output at once, unbuffered. Each LF becomes the
  // platform's line end. On Windows names (UTF-8) go to a console as
  // Unicode (WriteConsoleW), and to a file or a pipe in the ANSI code page,
  // '?' standing for what it cannot hold. False if the text could not all
  // be written (a full disk, a closed pipe).
  bool (*write_console)(const char* text, std::size_t size);

  // Writes text to standard error as write_console does to standard output.
  bool (*write_error)(const char* text, std::size_t size);

  // Whether the stream goes to a terminal (on Windows a console), not to a
  // file or a pipe.
  bool (*is_terminal)(Stream stream);

  // Blocks (true) and then restores (false) interrupts (and on Linux the
  // signal of a broken lease) on the calling thread. Threads started in
  // between keep them blocked for good, so that they are handled on the
  // main thread alone, the one that swaps, which puts the handler off to
  // the end of each swap. Nothing where interrupts come on
  // a thread of their own (Windows).
  void (*hold_interrupts)(bool hold);

  // How many more files (directories included) this process may have open
  // at once, counting up to want at most: on Linux the numbers free below
  // its limit (RLIMIT_NOFILE); want where no such limit is near (Windows).
  std::size_t (*handles_left)(std::size_t want);

  // How many processors this process may run on (at least 1): the most
  // threads that can prepare files at once.
  unsigned (*processors)();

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
