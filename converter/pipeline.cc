#include "converter/pipeline.h"

#include <algorithm>
#include <functional>
#include <new>
#include <set>
#include <system_error>
#include <utility>

#include "converter/backup_name.h"

namespace przekod {

namespace {

// Files prepared ahead of the one being swapped: enough to keep the workers
// busy while the main thread waits on the directory, few enough that
// the temporaries in flight stay within what an interrupt can remove.
constexpr std::size_t kLookAhead = 32;
static_assert(kLookAhead + kMaxWorkers + 1 <= platform::kMaxTemporaries,
              "an interrupt must be able to remove every temporary");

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
    if (maybe_shared) shared.insert(std::move(key));
  }
  hashes = {};
  folder->claimed_backups.KeepOnly(std::move(shared));
  // Another run's folder: not even a temporary may be made there.
  if (folder->busy || workers <= 0) return;
  entries_.resize(kLookAhead);
  threads_.reserve(static_cast<std::size_t>(workers));
  blocks_.reserve(static_cast<std::size_t>(workers));
  // Started with the interrupts blocked, which they keep: an interrupt is
  // handled on this thread, never in the middle of its swap.
  sys.hold_interrupts(true);
  for (int i = 0; i < workers; ++i) {
    // Allocated, not touched: only the pages a file needs become memory.
    const std::size_t size = 2 * kInputBlockSize + kOutputBlockSize;
    std::unique_ptr<unsigned char[]> memory(
        new (std::nothrow) unsigned char[size]);
    if (memory == nullptr) break;
    const Blocks blocks = {memory.get(), memory.get() + kInputBlockSize,
                           memory.get() + kInputBlockSize + kOutputBlockSize};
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
                           next_take_ < next_commit_ + entries_.size());
    });
    --idle_;
    if (stopping_) return;
    const std::size_t index = next_take_++;
    const bool ahead = ahead_[index];
    lock.unlock();
    PreparedFile file;
    if (ahead) {
      const std::string& name = names_[index];
      file = from_ != 0
                 ? PrepareFile(sys_, folder_->dir, name, from_, to_, blocks)
                 : PrepareDetectedFile(sys_, folder_->dir, name, to_, blocks);
    }
    lock.lock();
    Entry& entry = entries_[index % entries_.size()];
    entry.index = index;
    entry.prepared = ahead;
    entry.file = std::move(file);
    entry.ready = true;
    ready_.notify_one();
  }
}

PreparedFile Pipeline::Take(std::size_t index) {
  const Blocks here = MainBlocks();
  const std::string& name = names_[index];
  if (threads_.empty() || Taken(index)) {
    return from_ != 0
               ? PrepareFile(sys_, folder_->dir, name, from_, to_, here)
               : PrepareDetectedFile(sys_, folder_->dir, name, to_, here);
  }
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
    if (idle_ > 0 &&
        next_commit_ + entries_.size() - next_take_ >= entries_.size() / 2) {
      work_.notify_all();
    }
    if (next == index) {
      lock.unlock();
      if (prepared) return file;
      return from_ != 0
                 ? PrepareFile(sys_, folder_->dir, name, from_, to_, here)
                 : PrepareDetectedFile(sys_, folder_->dir, name, to_, here);
    }
    LetGo(&file);
  }
  return PreparedFile{};  // not reached: the loop returns at index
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
  ConvertResult done;
  // Prepared ahead only for the run's own pair, and only once.
  if (from != from_ || to != to_ || from_ == 0) {
    done = ConvertFile(sys_, folder_, names_[index], from, to);
  } else {
    done = ConvertPreparedFile(sys_, folder_, names_[index], from, to,
                               [&] { return Take(index); });
  }
  NoteUnwatched(index);
  return done;
}

DetectedResult Pipeline::ConvertDetected(std::size_t index, int to) {
  DetectedResult done;
  if (from_ != 0 || to != to_) {
    done = ConvertDetectedFile(sys_, folder_, names_[index], to);
  } else {
    done = ConvertPreparedDetectedFile(sys_, folder_, names_[index], to,
                                       [&] { return Take(index); });
  }
  NoteUnwatched(index);
  return done;
}

}  // namespace przekod
