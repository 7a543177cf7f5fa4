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
#include <string>

#include "platform/platform.h"
#include "platform/posix_internal.h"

namespace platform::internal {

PendingWork pending;

namespace {

const int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

// Set on a thread found with the interrupts blocked already (a worker):
// there nothing need be blocked or restored again.
thread_local bool interrupts_blocked_here = false;

void InterruptSet(sigset_t* set) {
  sigemptyset(set);
  for (int sig : kInterrupts) sigaddset(set, sig);
}

// Per thread: a worker holding them while the main thread does must not
// restore its mask into the main thread's.
thread_local sigset_t mask_before_hold;

}  // namespace

InterruptsBlocked::InterruptsBlocked() {
  if (interrupts_blocked_here) return;
  sigset_t set;
  InterruptSet(&set);
  pthread_sigmask(SIG_BLOCK, &set, &saved_);
  bool all = true;
  for (int sig : kInterrupts) all = all && sigismember(&saved_, sig) == 1;
  interrupts_blocked_here = all;
  restore_ = !all;
}

InterruptsBlocked::~InterruptsBlocked() {
  if (restore_) pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

void HoldInterrupts(bool hold) {
  if (hold) {
    sigset_t set;
    InterruptSet(&set);
    pthread_sigmask(SIG_BLOCK, &set, &mask_before_hold);
  } else {
    pthread_sigmask(SIG_SETMASK, &mask_before_hold, nullptr);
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

// Only async-signal-safe calls here. The handler is reset on entry, so the
// signal raised again on return ends the process with its own status. It
// runs on the main thread (see HoldInterrupts); workers may be creating
// temporaries meanwhile: each create under way is waited for, and none
// starts after this.
void OnInterrupt(int sig) {
  const int saved_errno = errno;
  if (pending.in_key_wait) {
    tcsetattr(pending.terminal, TCSANOW, &pending.terminal_mode);
  }
  pending.ending.store(1);
  for (TemporarySlot& slot : pending.temporaries) {
    WaitWhileCreating(slot.state);
    if (slot.state.load() == kHeld) unlinkat(slot.dir, slot.name, 0);
  }
  for (TemporaryDir& made : temporary_dirs) {
    const int folder = made.folder.load();
    if (folder < 0) continue;
    WaitWhileCreating(made.state);
    if (made.state.load() == kHeld && IsTheDirectoryMade(made)) {
      unlinkat(folder, made.name, AT_REMOVEDIR);
    }
  }
  raise(sig);
  errno = saved_errno;
}

}  // namespace

void HandleInterrupts() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESETHAND;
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
}

// A slot for a new temporary: a free one, else the oldest one held (its
// discard must have failed: the console said it stays). nullptr once a
// handler runs.
TemporarySlot* ClaimSlot() {
  for (;;) {
    TemporarySlot* oldest = nullptr;
    const unsigned now = pending.claims.fetch_add(1);
    for (TemporarySlot& slot : pending.temporaries) {
      int state = kFree;
      if (slot.state.compare_exchange_strong(state, kClaimed)) {
        if (pending.ending.load()) {
          slot.state.store(kFree);
          return nullptr;
        }
        slot.age.store(now);
        return &slot;
      }
      if (state == kHeld &&
          (oldest == nullptr || now - slot.age.load() > now - oldest->age)) {
        oldest = &slot;
      }
    }
    int held = kHeld;
    if (oldest != nullptr &&
        oldest->state.compare_exchange_strong(held, kFree)) {
      continue;
    }
  }
}

namespace {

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
  if (TemporarySlot* slot = SlotOf(dir, name)) slot->state.store(kFree);
}

}  // namespace platform::internal
