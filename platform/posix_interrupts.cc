// What an interrupt (SIGINT, SIGTERM, SIGHUP) must undo, and the handler
// that undoes it: the slots of the temporaries in flight, which any thread
// claims and the handler reads; the blocking of interrupts around steps
// that must not be cut; the handler and its installation. The handler and
// what it calls are the only code of this layer that must be
// async-signal-safe: they are kept apart here so that they can be reviewed
// alone. What they read (pending, temporary_dirs) is atomics and fixed
// arrays, and nothing on their path allocates, locks or uses stdio.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>

#include "platform/platform.h"
#include "platform/posix_internal.h"

namespace platform::internal {

PendingWork pending;

namespace {

const int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

// The one blocking of interrupts, per thread: a count of the scopes that
// hold them, so that nested ones block at the first and restore at the
// last, and the mask from before the first. Nothing else changes a
// thread's mask, so the mask at no depth is the thread's own for good: one
// that has them blocked there (a worker, started with them blocked) need
// never block or restore them again.
thread_local int block_depth = 0;
thread_local bool blocked_for_good = false;
thread_local sigset_t mask_before_block;

// On the thread that handles interrupts, the steps that must not be cut (a
// swap, a create) only put off the handler, which notes the signal and
// returns: no call to change the mask twice a file. Threads started there
// must still start with the interrupts blocked, so HoldInterrupts, which
// the callers put around such starts, blocks them for real everywhere.
thread_local bool handles_here = false;
thread_local int defer_depth = 0;

void BlockInterrupts() {
  if (block_depth++ > 0 || blocked_for_good) return;
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kInterrupts) sigaddset(&set, sig);
  // So is the signal of a lease broken: threads started meanwhile keep it
  // blocked too, and it comes to the thread that asks (see LeaseBreaks).
  sigaddset(&set, SIGIO);
  pthread_sigmask(SIG_BLOCK, &set, &mask_before_block);
  // Not for good where only the interrupts were blocked before (a run
  // started so): the lease's signal must come back to this thread.
  bool all = sigismember(&mask_before_block, SIGIO) == 1;
  for (int sig : kInterrupts) {
    all = all && sigismember(&mask_before_block, sig) == 1;
  }
  blocked_for_good = all;
}

void UnblockInterrupts() {
  if (block_depth == 0 || --block_depth > 0 || blocked_for_good) return;
  pthread_sigmask(SIG_SETMASK, &mask_before_block, nullptr);
}

void PutOffInterrupts() {
  if (defer_depth++ > 0) return;
  pending.deferring = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

// The last scope ends: an interrupt put off meanwhile is handled now, as
// if it came at this moment.
void StopPuttingOff() {
  if (defer_depth == 0 || --defer_depth > 0) return;
  pending.deferring = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const int sig = pending.deferred;
  if (sig != 0) {
    pending.deferred = 0;
    raise(sig);
  }
}

}  // namespace

InterruptsBlocked::InterruptsBlocked() {
  if (handles_here) {
    PutOffInterrupts();
  } else {
    BlockInterrupts();
  }
}

InterruptsBlocked::~InterruptsBlocked() {
  if (handles_here) {
    StopPuttingOff();
  } else {
    UnblockInterrupts();
  }
}

void HoldInterrupts(bool hold) {
  if (hold) {
    BlockInterrupts();
  } else {
    UnblockInterrupts();
  }
}

namespace {

// Waits, a handler too, for a slot's create to settle. An open or a
// mkdir does not take long; a second is a hung file system.
void WaitWhileCreating(const std::atomic<int>& state) {
  for (int wait = 0; wait < 20000 && state.load() == kCreating; ++wait) {
    const timespec pause = {0, 50000};
    nanosleep(&pause, nullptr);
  }
}

// Whether the private directory at made's name is still the one made there
// (its inode unknown yet: just made), never through a link. Signal-safe.
bool IsTheDirectoryMade(const TemporaryDir& made) {
  struct stat st;
  const unsigned long inode = made.inode.load();
  return fstatat(made.folder.load(), made.name, &st, AT_SYMLINK_NOFOLLOW) ==
             0 &&
         (inode == 0 || st.st_ino == inode);
}

// Only async-signal-safe calls here. Within a step put off (see
// PutOffInterrupts) it only notes the signal; else it undoes what it must
// and ends the process. It runs on the main thread (see BlockInterrupts); workers may be creating
// temporaries meanwhile: each create under way is waited for, and none
// starts after this.
void OnInterrupt(int sig) {
  const int saved_errno = errno;
  if (pending.deferring) {
    // The first one counts; the scope's end raises it again.
    if (pending.deferred == 0) pending.deferred = sig;
    errno = saved_errno;
    return;
  }
  if (pending.in_key_wait) {
    tcsetattr(pending.terminal, TCSANOW, &pending.terminal_mode);
  }
  pending.ending.store(1);
  for (TemporarySlot& slot : pending.temporaries) {
    WaitWhileCreating(slot.state);
    const int state = slot.state.load();
    if (state == kHeld || state == kOrphaned) {
      unlinkat(slot.dir, slot.name, 0);
    }
  }
  for (TemporaryDir& made : temporary_dirs) {
    const int folder = made.folder.load();
    if (folder < 0) continue;
    WaitWhileCreating(made.state);
    if (made.state.load() == kHeld && IsTheDirectoryMade(made)) {
      unlinkat(folder, made.name, AT_REMOVEDIR);
    }
  }
  // Raised again with the default action, the process ends with the
  // signal's own status once the handler returns.
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  sigemptyset(&by_default.sa_mask);
  sigaction(sig, &by_default, nullptr);
  raise(sig);
  errno = saved_errno;
}

}  // namespace

namespace {

std::atomic<std::uint64_t> lease_breaks{0};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free,
              "a signal handler counts the breaks");

void OnLeaseBreak(int) { lease_breaks.fetch_add(1); }

}  // namespace

void WatchLeaseBreaks() {
  struct sigaction action {};
  action.sa_handler = OnLeaseBreak;
  // The calls it cuts go on: it only counts.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGIO, &action, nullptr);
  // A mask is inherited: a run started with the signal blocked would count
  // no break at all.
  sigset_t lease_break;
  sigemptyset(&lease_break);
  sigaddset(&lease_break, SIGIO);
  pthread_sigmask(SIG_UNBLOCK, &lease_break, nullptr);
}

std::uint64_t LeaseBreaks() { return lease_breaks.load(); }

void HandleInterrupts() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  // Not reset on entry: a second interrupt while the first is put off is
  // put off too, and never ends the process in the middle of a step. A
  // call the handler cut while put off goes on (a network file system's
  // rename, say), as if nothing had come.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int sig : kInterrupts) sigaddset(&action.sa_mask, sig);
  for (int sig : kInterrupts) {
    struct sigaction old {};
    // An interrupt ignored by whoever started the program stays ignored.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
      continue;
    }
    sigaction(sig, &action, nullptr);
  }
  handles_here = true;
}

// A slot for a new temporary: a free one, else an orphaned one (its discard
// failed, and the console said that the file stays), never one held: its
// owner still reads it and removes its file. nullptr where every slot is
// held or under way, or once a handler runs.
TemporarySlot* ClaimSlot() {
  for (const int reusable : {kFree, kOrphaned}) {
    for (TemporarySlot& slot : pending.temporaries) {
      int state = reusable;
      if (!slot.state.compare_exchange_strong(state, kClaimed)) continue;
      // Checked after the claim: a handler that set it first sees the slot
      // claimed, never a name half written.
      if (pending.ending.load()) {
        slot.state.store(reusable);
        return nullptr;
      }
      return &slot;
    }
  }
  return nullptr;
}

namespace {

// Held while a slot is looked up by its name and let go: only these take a
// slot out of kHeld, so none is freed and claimed again, its name
// rewritten, while another thread compares it.
std::mutex slots_guard;

TemporarySlot* SlotOf(int dir, const std::string& name) {
  for (TemporarySlot& slot : pending.temporaries) {
    if (slot.state.load() == kHeld && slot.dir == dir &&
        name.compare(slot.name) == 0) {
      return &slot;
    }
  }
  return nullptr;
}

}  // namespace

// The temporary is no longer an interrupt's to remove: swapped in, or gone.
void ForgetTemporary(int dir, const std::string& name) {
  std::lock_guard<std::mutex> lock(slots_guard);
  if (TemporarySlot* slot = SlotOf(dir, name)) slot->state.store(kFree);
}

// The directory dir is being closed: no temporary still in a slot of it
// (one the console said stays) can be removed through it any more, and its
// number may soon be another directory's. Its slots go free.
void ReleaseSlotsIn(int dir) {
  std::lock_guard<std::mutex> lock(slots_guard);
  for (TemporarySlot& slot : pending.temporaries) {
    // An orphan is claimed before its dir is read: another thread may be
    // claiming it for a new temporary.
    int state = kOrphaned;
    if (slot.state.compare_exchange_strong(state, kClaimed)) {
      slot.state.store(slot.dir == dir ? kFree : kOrphaned);
    } else if (state == kHeld && slot.dir == dir) {
      slot.state.store(kFree);
    }
  }
}

// Its discard failed: an interrupt still tries to remove it, until a new
// temporary needs its slot.
void OrphanTemporary(int dir, const std::string& name) {
  std::lock_guard<std::mutex> lock(slots_guard);
  if (TemporarySlot* slot = SlotOf(dir, name)) slot->state.store(kOrphaned);
}

}  // namespace platform::internal
