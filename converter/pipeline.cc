// The workers that prepare files ahead, and the hand-over to the main
// thread in the files' order.
#include "converter/pipeline.h"

#include <algorithm>
#include <functional>
#include <new>
#include <set>
#include <system_error>
#include <utility>

#include "converter/backup_name.h"
#include "converter/detect.h"
#include "converter/earlier_backups.h"

namespace przekod {

namespace {

// Files prepared ahead of the one being swapped: enough to keep the workers
// busy while the main thread waits on the directory, few enough that
// the temporaries in flight stay within what an interrupt can remove.
constexpr std::size_t kLookAhead = 32;
// The earlier backups waiting for their removal, and those being removed,
// hold a temporary's place each.
static_assert(kLookAhead + kMaxWorkers + 1 + kEarlierInFlight <=
                  platform::kMaxTemporaries,
              "an interrupt must be able to remove every temporary");

// Handles the main thread keeps for itself, whatever the workers hold: the
// file it swaps or prepares, its temporary, the run's directory of
// temporaries, and one to spare.
constexpr std::size_t kOwnHandles = 4;

bool RanOutOfHandles(const PreparedFile& file) {
  return (file.outcome == PreparedFile::Outcome::kCannotRead ||
          file.outcome == PreparedFile::Outcome::kCannotWrite ||
          file.outcome == PreparedFile::Outcome::kBackupUnreadable) &&
         file.why.cause == platform::Cause::kTooManyOpen;
}

}  // namespace

int WorkersFor(std::size_t count, unsigned processors) {
  const unsigned cores = processors;
  // One file gains nothing from a worker; nor does a single core.
  if (count < 2 || cores < 2) return 0;
  return static_cast<int>(std::min<std::size_t>({kMaxWorkers, cores, count}));
}

struct Pipeline::Entry {
  std::size_t index = 0;  // the name it holds
  bool ready = false;     // prepared, not yet taken
  bool prepared = false;  // false: left to the main thread
  PreparedFile file;
};

Pipeline::Pipeline(const platform::Services& sys, Folder* folder,
                   const std::vector<std::string>& names, int from, int to,
                   int workers)
    : sys_(sys),
      folder_(folder),
      names_(names),
      from_(from),
      to_(to),
      ahead_(names.size(), false) {
  // The backup names that several files share, found through a sorted
  // list of their hashes: a set of every name would cost memory a file.
  std::vector<std::size_t> hashes;
  hashes.reserve(names.size());
  for (const std::string& name : names) {
    hashes.push_back(
        std::hash<std::string>()(sys.name_key(MakeBackupName(name))));
  }
  std::sort(hashes.begin(), hashes.end());
  // A file whose backup name is shared waits for the main thread: an
  // earlier swap may claim it. So does a file that is its own backup (any
  // earlier file's backup name is), which is refused.
  std::set<std::string> shared;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string backup = MakeBackupName(names[i]);
    std::string key = sys.name_key(backup);
    const auto alike = std::equal_range(hashes.begin(), hashes.end(),
                                        std::hash<std::string>()(key));
    const bool maybe_shared = alike.second - alike.first > 1;
    ahead_[i] = backup != names[i] && !maybe_shared;
    if (maybe_shared) {
      folder->sharing[key].push_back(names[i]);
      shared.insert(std::move(key));
    }
  }
  hashes = {};
  folder->claimed_backups.KeepOnly(std::move(shared));
  // Another run's folder: not even a temporary may be made there.
  if (folder->busy || workers <= 0) return;
  // As many in flight as the handles left allow, the main thread's own
  // kept aside: each worker's file and its temporary, and on Linux the
  // file each name in the look-ahead keeps open for its swap.
  const std::size_t held = sys.original_open_over_swap ? 1 : 0;
  const std::size_t left = sys.handles_left(
      kOwnHandles + 2 * static_cast<std::size_t>(kMaxWorkers) +
      held * kLookAhead);
  const std::size_t room = left > kOwnHandles ? left - kOwnHandles : 0;
  workers = static_cast<int>(
      std::min(static_cast<std::size_t>(workers), room / 2));
  if (workers == 0) return;  // the main thread alone
  window_ = held != 0 ? std::min(kLookAhead, room - workers) : kLookAhead;
  entries_.resize(window_);
  threads_.reserve(static_cast<std::size_t>(workers));
  blocks_.reserve(static_cast<std::size_t>(workers));
  // Started with the interrupts blocked, which they keep: an interrupt is
  // handled on this thread, never in the middle of its swap.
  sys.hold_interrupts(true);
  for (int i = 0; i < workers; ++i) {
    // Allocated, not touched: only the pages a file needs become memory.
    const std::size_t size = 3 * kInputBlockSize + kOutputBlockSize;
    std::unique_ptr<unsigned char[]> memory(
        new (std::nothrow) unsigned char[size]);
    if (memory == nullptr) break;
    unsigned char* const output = memory.get() + kInputBlockSize;
    unsigned char* const next_input = output + kOutputBlockSize;
    const Blocks blocks = {memory.get(), output, next_input,
                           next_input + kInputBlockSize};
    try {
      threads_.emplace_back([this, blocks] { Work(blocks); });
    } catch (const std::system_error&) {
      break;  // fewer workers, or none: the main thread does the rest
    }
    blocks_.push_back(std::move(memory));
  }
  sys.hold_interrupts(false);
}

Pipeline::~Pipeline() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  for (Entry& entry : entries_) {
    if (entry.ready) LetGo(&entry.file);
  }
}

void Pipeline::LetGo(PreparedFile* file) {
  if (file->original != platform::kNoFile) sys_.close(file->original);
  if (!file->temp.name.empty()) {
    sys_.discard_temporary(folder_->dir, file->temp.name);
  }
}

void Pipeline::Work(Blocks blocks) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_;
    work_.wait(lock, [this] {
      return stopping_ || (next_take_ < names_.size() &&
                           next_take_ < next_commit_ + window_);
    });
    --idle_;
    if (stopping_) return;
    const std::size_t index = next_take_++;
    ++preparing_;
    const bool ahead = ahead_[index];
    lock.unlock();
    PreparedFile file;
    bool prepared = ahead;
    if (ahead) {
      try {
        const std::string& name = names_[index];
        const bool backup = MayHaveBackup(sys_, *folder_, name);
        file = from_ != 0 ? PrepareFile(sys_, folder_->dir, name, from_, to_,
                                        blocks, backup)
                          : PrepareDetectedFile(sys_, folder_->dir, name, to_,
                                                blocks, backup);
        // Out of handles, the file is no failure: the main thread does it
        // with what it keeps for itself.
        prepared = !RanOutOfHandles(file);
      } catch (const std::bad_alloc&) {
        // Out of memory, that file fails (the preparation let its handles
        // and its temporary go) and the run goes on: uncaught here, the
        // throw would end it with no interrupt's clean-up. The full form
        // says it as of a new file that could not be written; the short
        // form, not knowing its standard yet, as of a file not read.
        file = PreparedFile{};
        file.outcome = from_ != 0 ? PreparedFile::Outcome::kCannotWrite
                                  : PreparedFile::Outcome::kCannotRead;
      }
    }
    lock.lock();
    if (!prepared && ahead) {
      // From now on half as many in flight as there were when they ran out.
      const std::size_t in_flight = next_take_ - next_commit_;
      window_ = std::min(window_, std::max<std::size_t>(1, in_flight / 2));
    }
    --preparing_;
    Entry& entry = entries_[index % entries_.size()];
    entry.index = index;
    entry.prepared = prepared;
    entry.file = std::move(file);
    entry.ready = true;
    ready_.notify_one();
  }
}

PreparedFile Pipeline::Take(std::size_t index) {
  const Blocks here = MainBlocks();
  const std::string& name = names_[index];
  const Prepare prepare_here = [&] {
    const bool backup = MayHaveBackup(sys_, *folder_, name);
    return from_ != 0 ? PrepareFile(sys_, folder_->dir, name, from_, to_,
                                    here, backup)
                      : PrepareDetectedFile(sys_, folder_->dir, name, to_,
                                            here, backup);
  };
  if (threads_.empty() || Taken(index)) return Alone(prepare_here);
  std::unique_lock<std::mutex> lock(mutex_);
  // Names passed over are let go, their temporaries removed.
  while (next_commit_ <= index) {
    const std::size_t next = next_commit_;
    Entry& entry = entries_[next % entries_.size()];
    if (!(entry.ready && entry.index == next)) {
      if (idle_ > 0) work_.notify_all();
      ready_.wait(lock, [&] { return entry.ready && entry.index == next; });
    }
    entry.ready = false;
    PreparedFile file = std::move(entry.file);
    const bool prepared = entry.prepared;
    ++next_commit_;
    // Idle workers are woken when half the look-ahead is free, not at every
    // file: a wake-up costs the main thread a system call.
    const std::size_t end = next_commit_ + window_;
    if (idle_ > 0 && end > next_take_ &&
        end - next_take_ >= std::max<std::size_t>(1, window_ / 2)) {
      work_.notify_all();
    }
    if (next == index) {
      lock.unlock();
      if (prepared) return file;
      LetGo(&file);  // what a worker that ran out of handles left, if any
      return Alone(prepare_here);
    }
    LetGo(&file);
  }
  return PreparedFile{};  // not reached: the loop returns at index
}

PreparedFile Pipeline::Alone(const Prepare& prepare) {
  PreparedFile file = prepare();
  if (threads_.empty() || !RanOutOfHandles(file)) return file;
  LetGo(&file);
  const std::size_t window = Hold();
  file = prepare();  // a failure now is one of this file alone
  Resume(window);
  return file;
}

std::size_t Pipeline::Hold() {
  std::unique_lock<std::mutex> lock(mutex_);
  const std::size_t window = window_;
  window_ = 0;
  ready_.wait(lock, [this] { return preparing_ == 0; });
  // Every worker waits for a place meanwhile: nothing else runs.
  for (Entry& entry : entries_) {
    if (!entry.ready) continue;
    LetGo(&entry.file);
    entry.file = PreparedFile{};
    entry.prepared = false;
  }
  return window;
}

void Pipeline::Resume(std::size_t window) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    window_ = std::max<std::size_t>(1, window / 2);
  }
  work_.notify_all();
}

void Pipeline::NoteUnwatched(std::size_t index) {
  if (!folder_->unwatched) return;
  unwatched_.push_back(Unwatched{index, *folder_->unwatched});
  folder_->unwatched.reset();
}

Pipeline::UnwatchedFiles Pipeline::TakeUnwatched() {
  UnwatchedFiles taken;
  taken.swap(unwatched_);
  return taken;
}

ConvertResult Pipeline::Convert(std::size_t index, int from, int to) {
  const std::string& name = names_[index];
  ConvertResult done;
  // Prepared ahead only for the run's own pair, and only once.
  if (from != from_ || to != to_ || from_ == 0) {
    done = ConvertPreparedFile(sys_, folder_, name, from, to, [&] {
      return Alone([&] {
        return PrepareFile(sys_, folder_->dir, name, from, to, MainBlocks());
      });
    });
  } else {
    done = ConvertPreparedFile(sys_, folder_, name, from, to,
                               [&] { return Take(index); });
  }
  NoteUnwatched(index);
  return done;
}

DetectedResult Pipeline::ConvertDetected(std::size_t index, int to) {
  const std::string& name = names_[index];
  DetectedResult done;
  if (from_ != 0 || to != to_) {
    done = ConvertPreparedDetectedFile(sys_, folder_, name, to, [&] {
      return Alone([&] {
        return PrepareDetectedFile(sys_, folder_->dir, name, to, MainBlocks());
      });
    });
  } else {
    done = ConvertPreparedDetectedFile(sys_, folder_, name, to,
                                       [&] { return Take(index); });
  }
  NoteUnwatched(index);
  return done;
}

int Pipeline::Detect(std::size_t index, platform::Failure* why) {
  const std::string& name = names_[index];
  int found = DetectStandard(sys_, folder_->dir, name, why);
  if (found >= 0 || threads_.empty() ||
      why->cause != platform::Cause::kTooManyOpen) {
    return found;
  }
  const std::size_t window = Hold();
  found = DetectStandard(sys_, folder_->dir, name, why);
  Resume(window);
  return found;
}

}  // namespace przekod
