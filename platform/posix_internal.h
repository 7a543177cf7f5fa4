// What the posix_*.cc files of the Linux platform layer share among
// themselves, and with nothing else (nothing outside platform/ includes
// it): the state an interrupt's handler reads, the failure a call gives
// its caller, and the calls one file's concern makes of another's.
// Each group is defined in the file named above it; whatever a file needs
// for itself alone stays in it.
#ifndef PRZEKOD_PLATFORM_POSIX_INTERNAL_H_
#define PRZEKOD_PLATFORM_POSIX_INTERNAL_H_

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform::internal {

inline int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

// Defined in posix_failure.cc:

Failure FailureOf(int error);
Failure Why(int error);
FileIdentity IdentityOf(const struct stat& st);

// Defined in posix_interrupts.cc:

// A temporary file that an interrupt must remove, in a fixed slot a signal
// handler may read. kCreating marks the moment of an exclusive create, when
// the name may or may not be this process's file yet: a handler waits for
// it to become kHeld (ours: remove it) or kClaimed (nothing made).
// kOrphaned: its discard failed; a handler still removes it, and its slot
// may be claimed for another, as a held one never is.
enum SlotState : int { kFree, kClaimed, kCreating, kHeld, kOrphaned };
struct TemporarySlot {
  std::atomic<int> state{kFree};
  int dir = -1;
  char name[NAME_MAX + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free,
              "a signal handler reads the slots");

// What an interrupt must undo or restore: every temporary in flight (any
// thread may be making one), and the terminal mode of a key wait (changed
// with the interrupts blocked).
struct PendingWork {
  TemporarySlot temporaries[kMaxTemporaries];
  std::atomic<int> ending{0};  // a handler runs: make no more temporaries
  volatile sig_atomic_t in_key_wait = 0;
  // On the thread that handles them, interrupts are put off, not blocked,
  // for the steps that must not be cut: the one that came meanwhile.
  volatile sig_atomic_t deferring = 0;
  volatile sig_atomic_t deferred = 0;
  int terminal = -1;
  termios terminal_mode{};
};
extern PendingWork pending;

// Keeps interrupts out of the steps of its scope: on the thread that
// handles them (HandleInterrupts) the handler is put off to the scope's
// end, elsewhere they are blocked. Scopes nest, and HoldInterrupts counts
// among those that block: the one count behind both.
class InterruptsBlocked {
 public:
  InterruptsBlocked();
  ~InterruptsBlocked();
  InterruptsBlocked(const InterruptsBlocked&) = delete;
  InterruptsBlocked& operator=(const InterruptsBlocked&) = delete;
};

void HoldInterrupts(bool hold);
TemporarySlot* ClaimSlot();
void ForgetTemporary(int dir, const std::string& name);
void OrphanTemporary(int dir, const std::string& name);
void ReleaseSlotsIn(int dir);
void HandleInterrupts();

// The signal a broken read lease sends its process (SIGIO, which would end
// it): counted, on the thread that handles interrupts alone, since every
// other is started with it blocked. A lease is broken, and the count moves,
// before the writer's open waits: at any moment the main thread reads it,
// every break made before its last system call returned is counted. The
// count of breaks so far.
void WatchLeaseBreaks();
std::uint64_t LeaseBreaks();

// Defined in posix_temporaries.cc:

// The hidden directory a folder's temporaries are made in, of the folder
// and its own: the workers' creates then take its lock, not the folder's,
// which the swaps need. Made at the folder's first temporary, removed when
// the folder is closed or an interrupt ends the run; where none can be
// made, the folder itself (fd == folder). A signal handler reads them.
struct TemporaryDir {
  std::atomic<int> folder{-1};
  std::atomic<int> fd{-1};
  // As a temporary's slot: kCreating while it is being made (a handler
  // waits), kHeld once made (a handler removes it), else kClaimed.
  std::atomic<int> state{kFree};
  // Creates there failed for want of it: new temporaries go in the folder.
  std::atomic<bool> broken{false};
  // The directory made, so that only it is ever removed (0: not known yet).
  std::atomic<unsigned long> inode{0};
  char name[NAME_MAX + 1] = {};
  // Made, not opened, and not removed either: why, for the folder's close
  // to say (temporary_dirs_guard held; no handler reads it).
  bool stranded = false;
  Failure stranded_by;
  // A file made there comes out as this process's user's and group's, with
  // the mode asked for less the umask: the directory, made by this process,
  // came out so, and has no default ACL to give a file one (guarded as
  // stranded).
  bool makes_own_files = false;
  uid_t own_user = 0;
  gid_t own_group = 0;
};
constexpr int kMaxTemporaryDirs = 8;
extern TemporaryDir temporary_dirs[kMaxTemporaryDirs];
extern std::mutex temporary_dirs_guard;

std::uint64_t UniqueNumber(unsigned attempt);
void NoteCreationMask();
std::size_t HandlesLeft(std::size_t want);
unsigned Processors();
int TemporaryPlace(int folder, const std::string& temporary,
                   std::string* leaf);
Result<std::string> RemoveTemporaryDir(int folder);
Temporary CreateTemporary(DirHandle dir, const std::string& name,
                          FileHandle like);
Result<bool> DiscardTemporary(DirHandle dir, const std::string& temporary);

// Defined in posix_swap.cc:

Swapped SwapIn(DirHandle dir, const std::string& temporary,
               const std::string& name, const FileIdentity& read,
               const std::string& backup, bool replace_backup);
Swapped SwapOverEarlier(DirHandle dir, const std::string& temporary,
                        const std::string& name, const FileIdentity& read,
                        const std::string& backup);
Swapped ReplaceName(DirHandle dir, const std::string& temporary,
                    const std::string& name, const FileIdentity& read);
bool RenameEntryNoReplace(DirHandle dir, const std::string& from,
                          const std::string& to);

// Defined in posix_leftovers.cc:

Result<RemoveResult> RemoveLeftInWorkDir(int folder, const std::string& sub,
                                         const std::string& leaf);
std::vector<Leftover> FindLeftovers(DirHandle dir);

// Defined in posix_files.cc:

// What a file open_for_reading opened is kept with, by its descriptor and
// for every thread until Close drops it, on whichever thread: a number
// closed and given to another file never answers for the old one.
// The status the open found, which its temporary copies: one fstat a file,
// not two. False where fd is not such a file.
bool OpenedStatus(int fd, struct stat* st);

// The data of a temporary is sent to the disk as it is written, without
// waiting for it, and the rest when it is closed: the rename over the name
// makes ext4 write the file's data before the new name, under the
// directory's lock, and data already on its way by then costs nothing more
// there. Kept by descriptor as above, from its create until Close.
void FollowWriteback(int fd);

std::string DirectoryPart(const std::string& mask);
Result<DirHandle> OpenDirectory(const std::string& directory);
Result<std::string> CloseDirectory(DirHandle dir);
LockResult LockDirectory(DirHandle dir);
Result<bool> FindFiles(DirHandle dir, const std::string& pattern,
                       std::vector<std::string>* names);
std::string NameKey(const std::string& name);
bool EntryExists(DirHandle dir, const std::string& name);
bool NameFits(DirHandle dir, const std::string& name);
bool HasCaseTwin(DirHandle, const std::string&);
bool IsOwnOutput(DirHandle dir, const std::string& name);
Result<RemoveResult> RemoveEntry(DirHandle dir, const std::string& name);
Result<FileHandle> OpenForReading(DirHandle dir, const std::string& name,
                                  FileIdentity* identity);
bool Unwritten(FileHandle file);
bool WritersSeen(FileHandle file);
Result<bool> Identify(DirHandle dir, const std::string& name,
                      FileIdentity* identity);
Result<bool> Flush(DirHandle dir);
Result<std::int64_t> Read(FileHandle file, void* buffer, std::size_t size);
Result<std::int64_t> ReadAt(FileHandle file, void* buffer, std::size_t size,
                            std::uint64_t offset);
bool WriteAll(int fd, const void* data, std::size_t size);
Result<bool> Write(FileHandle file, const void* data, std::size_t size);
Result<bool> Close(FileHandle file);

// Defined in posix_console.cc:

bool WriteConsole(const char* text, std::size_t size);
bool WriteError(const char* text, std::size_t size);
bool IsTerminal(Stream stream);
void WaitForKey();

}  // namespace platform::internal

#endif  // PRZEKOD_PLATFORM_POSIX_INTERNAL_H_
