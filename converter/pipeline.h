// Many files at once: worker threads prepare the files ahead (read, convert,
// write the temporary, close it) while the main thread swaps and reports
// them one by one in the order of the list.
#ifndef PRZEKOD_CONVERTER_PIPELINE_H_
#define PRZEKOD_CONVERTER_PIPELINE_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "converter/convert_file.h"
#include "platform/platform.h"

namespace przekod {

// The most worker threads a run uses: past this the directory's lock, not
// the reading and writing, is the limit.
inline constexpr int kMaxWorkers = 4;

// How many workers suit a run over count files with processors to run on.
int WorkersFor(std::size_t count, unsigned processors);

class Pipeline {
 public:
  // Starts workers (0: none, every file is done on the main thread; fewer
  // where the handles the process may still open would not do) that
  // prepare names in order, from standard from to standard to, or from the
  // standard each file is detected in when from is 0. Nothing is prepared
  // ahead in a folder that another run holds. From now on the folder keeps
  // only the backup claims that a later file of names could meet.
  Pipeline(const platform::Services& sys, Folder* folder,
           const std::vector<std::string>& names, int from, int to,
           int workers);
  // Stops the workers and removes any temporary that was not taken.
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // As ConvertFile and ConvertDetectedFile for names[index], with what a
  // worker prepared where it could. index never goes down; a file may be
  // asked for again (the short form's plain way), and is then done here.
  ConvertResult Convert(std::size_t index, int from, int to);
  DetectedResult ConvertDetected(std::size_t index, int to);
  // As DetectStandard for names[index]; why must be given.
  int Detect(std::size_t index, platform::Failure* why);

  // A file swapped in with its writers unwatched (Folder::unwatched): only
  // those are kept, so a run of many files keeps no record of each.
  struct Unwatched {
    std::size_t index;  // in names
    platform::FileIdentity read;
  };
  // In blocks: a run of another user's files grows it with no copy.
  using UnwatchedFiles = std::deque<Unwatched>;
  // Those swapped so far, in order; the pipeline forgets them.
  UnwatchedFiles TakeUnwatched();

 private:
  struct Entry;
  void Work(Blocks blocks);
  // What was prepared for names[index], or a preparation done here.
  PreparedFile Take(std::size_t index);
  // prepare() on this thread. Where it runs out of handles while the
  // look-ahead holds some, the look-ahead is let go and it is tried again,
  // with fewer files in flight from then on.
  PreparedFile Alone(const Prepare& prepare);
  // Stops the workers taking files, waits for those under way, and lets go
  // of every file prepared ahead (each is then done here at its turn):
  // every handle the look-ahead held is closed. Returns the window as it
  // was, for Resume.
  std::size_t Hold();
  void Resume(std::size_t window);
  // Keeps what the last file's swap left in Folder::unwatched.
  void NoteUnwatched(std::size_t index);
  // Closes what a file never taken kept open and removes its temporary.
  void LetGo(PreparedFile* file);
  // True once names[index] has been handed to the main thread.
  bool Taken(std::size_t index) const { return index < next_commit_; }

  const platform::Services& sys_;
  Folder* const folder_;
  const std::vector<std::string>& names_;
  const int from_;
  const int to_;
  // Per name: whether it may be prepared ahead; false where an earlier
  // file's swap may change it or refuse it (its name or its backup name is
  // an earlier file's backup name, or is its own backup).
  std::vector<bool> ahead_;

  std::mutex mutex_;
  std::condition_variable work_;   // a place in the look-ahead freed
  std::condition_variable ready_;  // an entry prepared
  std::vector<Entry> entries_;     // the look-ahead, by index % size
  // How many names past next_commit_ the workers may take: at most the
  // look-ahead's size, less after a worker ran out of handles.
  std::size_t window_ = 0;
  std::size_t next_take_ = 0;      // the next name a worker takes
  std::size_t next_commit_ = 0;    // the next name the main thread takes
  int idle_ = 0;                   // workers waiting for a place
  int preparing_ = 0;              // workers with a name taken, not yet put
  bool stopping_ = false;
  std::vector<std::unique_ptr<unsigned char[]>> blocks_;
  std::vector<std::thread> threads_;
  UnwatchedFiles unwatched_;
};

}  // namespace przekod

#endif  // PRZEKOD_CONVERTER_PIPELINE_H_
