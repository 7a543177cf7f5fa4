// The preparation a worker does for one file (see prepare.h).
#include "converter/prepare.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "converter/backup_name.h"
#include "converter/buffers.h"
#include "converter/detect.h"
#include "converter/made_from.h"
#include "converter/scan_behind.h"
#include "converter/transcode.h"

namespace przekod {

namespace {

using platform::Failure;
using platform::FileHandle;
using platform::kNoFile;
using platform::Services;

// Files above this size are counted behind their conversion: below it a
// thread costs about what it saves.
constexpr std::uint64_t kScanBehindFrom = 2 * kBlockSize;

// The conversion of one stream into out, block by block, with what the
// swap needs to know of it: the bytes replaced, whether the result is the
// input itself, whether every write succeeded. After a failed write the
// rest is not written.
class ConvertedOutput {
 public:
  ConvertedOutput(const Services& sys, const ByteMap& map, FileHandle out,
                  Blocks blocks)
      : sys_(sys),
        map_(map),
        out_(out),
        blocks_(blocks),
        failed_(out == kNoFile) {}

  // data[0, size), one of the input blocks, is the next block; it is
  // mapped in place. When it is the last, the line end of a last line
  // without one goes out with it.
  void Add(unsigned char* data, std::size_t size, bool last) {
    if (failed_) return;
    const Block made =
        TranscodeBlock(map_, data, size, blocks_.output, &state_);
    // The block comes back as it is unless a CR had to be added. Either
    // way it lies in one of the blocks, which have room for the line end.
    unsigned char* const out = made.data == data ? data : blocks_.output;
    const std::size_t end =
        last ? FinishTranscode(out + made.size, &state_) : 0;
    same_ = same_ && out == data && end == 0;
    Put(out, made.size + end);
  }
  // The whole file, data[0, size) (one of the input blocks, mapped in
  // place), converted as Add and End would, but held, not written: whether
  // it stays as it is is known before a temporary is made for it.
  void Hold(unsigned char* data, std::size_t size) {
    unsigned char* out = blocks_.output;
    std::size_t made_size = 0;
    if (size != 0) {
      const Block made =
          TranscodeBlock(map_, data, size, blocks_.output, &state_);
      out = made.data == data ? data : blocks_.output;
      made_size = made.size;
    }
    const std::size_t end = FinishTranscode(out + made_size, &state_);
    same_ = same_ && (size == 0 || out == data) && end == 0;
    held_ = out;
    held_size_ = made_size + end;
  }
  // From now on into out; what Hold held goes first.
  void WriteTo(FileHandle out) {
    out_ = out;
    failed_ = out == kNoFile;
    if (!failed_ && held_size_ != 0) Put(held_, held_size_);
  }
  // Ends a last line that had no line end.
  void End() {
    if (failed_) return;
    const std::size_t made = FinishTranscode(blocks_.output, &state_);
    same_ = same_ && made == 0;
    if (made != 0) Put(blocks_.output, made);
  }

  bool failed() const { return failed_; }
  const InputSigns& signs() const { return state_.signs; }
  // Why the write failed, where it did.
  const Failure& why() const { return why_; }
  bool identical() const { return same_ && state_.replaced == 0; }
  std::uint64_t replaced() const { return state_.replaced; }

 private:
  const Services& sys_;
  const ByteMap& map_;
  FileHandle out_;
  const Blocks blocks_;
  TranscodeState state_;
  bool same_ = true;
  bool failed_;
  Failure why_;
  const unsigned char* held_ = nullptr;
  std::size_t held_size_ = 0;

  void Put(const unsigned char* data, std::size_t size) {
    const platform::Result<bool> put = sys_.write(out_, data, size);
    failed_ = !put.value;
    if (failed_) why_ = put.why;
  }
};

enum class CopyResult { kDone, kReadFailed, kWriteFailed };

// Reads in to its end and writes its conversion into output; *why says why
// a read failed. size is the file's size when it was opened: the block that
// reaches it is taken for the last, and nothing is read after it (a file
// that grew since fails the swap's identity check, which holds its size).
CopyResult CopyConverted(const Services& sys, FileHandle in, std::uint64_t size,
                         Blocks blocks, ConvertedOutput* output, Failure* why,
                         bool whole_in_block) {
  if (whole_in_block) {
    // Read whole for its comparison, blocks.input holds all size bytes.
    if (size != 0) {
      output->Add(blocks.input, static_cast<std::size_t>(size), true);
    }
    output->End();
    return output->failed() ? CopyResult::kWriteFailed : CopyResult::kDone;
  }
  std::uint64_t total = 0;
  for (;;) {
    const platform::Result<std::int64_t> got =
        sys.read(in, blocks.input, kBlockSize);
    if (got.value < 0) {
      *why = got.why;
      return CopyResult::kReadFailed;
    }
    if (got.value == 0) break;
    total += static_cast<std::uint64_t>(got.value);
    output->Add(blocks.input, static_cast<std::size_t>(got.value),
                total == size);
    if (output->failed()) return CopyResult::kWriteFailed;
    if (total == size) return CopyResult::kDone;
  }
  output->End();
  return output->failed() ? CopyResult::kWriteFailed : CopyResult::kDone;
}

// Reads the next block into blocks.input and counts it at once: the
// conversion maps the block in place, so the count can see it only here.
platform::Result<std::int64_t> ReadCounted(const Services& sys, FileHandle in,
                                           Blocks blocks, TextScan* scan) {
  const platform::Result<std::int64_t> got =
      sys.read(in, blocks.input, kBlockSize);
  if (got.value > 0) {
    ScanBytes(blocks.input, static_cast<std::size_t>(got.value), scan);
  }
  return got;
}

// The original stays open over its swap where the platform allows it, so
// that a writer let in meanwhile is seen; returns it, or kNoFile once closed.
FileHandle KeepForSwap(const Services& sys, FileHandle in, bool swapping) {
  if (swapping && sys.original_open_over_swap) return in;
  sys.close(in);
  return kNoFile;
}

// After CompareWithBackup: a file no longer as compared tells nothing of
// its backup.
void ForgetIfChanged(const platform::FileIdentity& compared,
                     PreparedFile* made) {
  if (made->backup == PreparedFile::Backup::kCompared &&
      made->read != compared) {
    // Not an edit of the file, which was never compared: its backup is
    // compared again at its swap, before anything may replace it.
    made->backup = PreparedFile::Backup::kNone;
    made->made_from = PairSet();
    made->by_chain = false;
    made->of_backups_start = false;
  }
}

// The file at name read again, where it is still the file read, into *scan
// by ScanForToday: to its end, its first limit bytes, or the block that
// decides it, whichever comes first. False where it cannot be opened, read
// or is no longer the file read (*why then says why, kNone for the last).
bool CountAgainForToday(const Services& sys, platform::DirHandle dir,
                        const std::string& name,
                        const platform::FileIdentity& read, std::uint64_t limit,
                        unsigned char* block, TextScan* scan, Failure* why) {
  platform::FileIdentity again;
  const platform::Result<FileHandle> opened =
      sys.open_for_reading(dir, name, &again);
  if (opened.value == kNoFile) {
    *why = opened.why;
    return false;
  }
  *why = Failure();
  bool whole = again == read;
  std::uint64_t total = 0;
  while (whole && total < limit && !ScanDecided(*scan)) {
    const std::uint64_t left = limit - total;
    const platform::Result<std::int64_t> got =
        sys.read(opened.value, block, left < kBlockSize ? left : kBlockSize);
    if (got.value <= 0) {
      whole = got.value == 0;
      *why = got.why;
      break;
    }
    ScanForToday(block, static_cast<std::size_t>(got.value), scan);
    total += static_cast<std::uint64_t>(got.value);
  }
  sys.close(opened.value);
  return whole;
}

// Whether the file at name, read again, is text of today (IsLegacyText over
// ScanForToday): where what its conversion saw could not tell, as for every
// file of today, which is seldom what the full form is given. False when it
// cannot be read again whole, or is no longer the file read: no line is
// said, and the swap finds the change.
bool ReadsAsToday(const Services& sys, platform::DirHandle dir,
                  const std::string& name, const platform::FileIdentity& read,
                  unsigned char* block) {
  TextScan scan;
  Failure why;
  return CountAgainForToday(sys, dir, name, read, UINT64_MAX, block, &scan,
                            &why) &&
         !IsLegacyText(scan);
}

// What a preparation holds once its temporary is asked for: the file and
// the temporary. A preparation cut short by a throw (no memory left) lets
// them go on its way out, the temporary closed and removed, so that the
// caller can fail that file alone and go on; one that ends as it should
// hands them on (Keep).
class HeldUntilKept {
 public:
  HeldUntilKept(const Services& sys, platform::DirHandle dir, FileHandle in,
                const platform::Temporary* temp)
      : sys_(sys), dir_(dir), in_(in), temp_(temp) {}
  HeldUntilKept(const HeldUntilKept&) = delete;
  HeldUntilKept& operator=(const HeldUntilKept&) = delete;
  ~HeldUntilKept() {
    if (in_ == kNoFile) return;
    // Nothing here may throw on: that would end the run unhandled.
    try {
      sys_.close(in_);
      if (!temp_closed_ && temp_->file != kNoFile) sys_.close(temp_->file);
      if (!temp_->name.empty()) sys_.discard_temporary(dir_, temp_->name);
    } catch (...) {
    }
  }
  void TemporaryClosed() { temp_closed_ = true; }
  void Keep() { in_ = kNoFile; }

 private:
  const Services& sys_;
  const platform::DirHandle dir_;
  FileHandle in_;
  const platform::Temporary* const temp_;
  bool temp_closed_ = false;
};

// The file opened for its preparation, or kNoFile with made saying why.
FileHandle OpenToPrepare(const Services& sys, platform::DirHandle dir,
                         const std::string& name, PreparedFile* made) {
  const platform::Result<FileHandle> in =
      sys.open_for_reading(dir, name, &made->read);
  if (in.value == kNoFile) {
    made->why = in.why;
    made->outcome = PreparedFile::Outcome::kCannotRead;
  }
  return in.value;
}

// Opens the file for its preparation unless its comparison left it open,
// read whole; false where it cannot be opened (made says why).
bool OpenUnlessReadWhole(const Services& sys, platform::DirHandle dir,
                         const std::string& name, PreparedFile* made,
                         FileHandle* in) {
  if (*in != kNoFile) return true;
  const platform::FileIdentity compared = made->read;
  *in = OpenToPrepare(sys, dir, name, made);
  if (*in == kNoFile) return false;
  ForgetIfChanged(compared, made);
  return true;
}

}  // namespace

namespace {

// As CompareWithBackup, where both fit in a block: each read once, the
// chain looked for in the same bytes. *whole, where given, keeps the file
// open, all of it in blocks.input and all of the backup in blocks.backup;
// else it is closed. kChanged, with nothing closed, where a size is no
// longer what it was at the open: the caller compares the slow way.
enum class InBlocks { kCompared, kFailed, kChanged };
InBlocks CompareInBlocks(const Services& sys, FileHandle file,
                         FileHandle backup,
                         const platform::FileIdentity& file_read,
                         Blocks blocks, PreparedFile* made, FileHandle* whole) {
  using Outcome = PreparedFile::Outcome;
  const platform::Result<std::int64_t> got_file =
      sys.read(file, blocks.input, kBlockSize);
  const platform::Result<std::int64_t> got_backup =
      got_file.value < 0 ? got_file : sys.read(backup, blocks.backup, kBlockSize);
  if (got_file.value < 0 || got_backup.value < 0) {
    made->why = got_file.value < 0 ? got_file.why : got_backup.why;
    made->outcome = got_file.value < 0 ? Outcome::kCannotRead
                                       : Outcome::kBackupUnreadable;
    sys.close(file);
    sys.close(backup);
    return InBlocks::kFailed;
  }
  // Changed since its open: its identity tells no more of what was read.
  if (static_cast<std::uint64_t>(got_file.value) != file_read.size ||
      static_cast<std::uint64_t>(got_backup.value) != made->backup_read.size) {
    return InBlocks::kChanged;
  }
  const std::size_t file_size = static_cast<std::size_t>(got_file.value);
  const std::size_t backup_size = static_cast<std::size_t>(got_backup.value);
  made->made_from = PairsMakingBytes(blocks.input, file_size, blocks.backup,
                                     backup_size, &made->of_backups_start);
  bool chain_start = false;
  made->by_chain = made->made_from.Empty() &&
                   ChainMakesBytes(blocks.input, file_size, blocks.backup,
                                   backup_size, &chain_start);
  made->of_backups_start = made->of_backups_start || chain_start;
  sys.close(backup);
  if (whole != nullptr) {
    *whole = file;
  } else {
    sys.close(file);
  }
  made->read = file_read;
  made->backup = PreparedFile::Backup::kCompared;
  return InBlocks::kCompared;
}

// CompareWithBackup, keeping the file open in *whole where it was read
// whole (see CompareInBlocks), which only in_blocks allows.
bool CompareKeeping(const Services& sys, platform::DirHandle dir,
                    const std::string& name, Blocks blocks, PreparedFile* made,
                    FileHandle* whole, bool in_blocks) {
  using Outcome = PreparedFile::Outcome;
  const std::string backup_name = MakeBackupName(name);
  const platform::Result<FileHandle> opened =
      sys.open_for_reading(dir, backup_name, &made->backup_read);
  const FileHandle backup = opened.value;
  if (backup == kNoFile) {
    const Failure why = opened.why;
    if (why.cause == platform::Cause::kNotFound) return true;
    if (why.cause == platform::Cause::kNone) {
      made->backup = PreparedFile::Backup::kNotAFile;
      return true;
    }
    made->why = why;
    made->outcome = Outcome::kBackupUnreadable;
    return false;
  }
  platform::FileIdentity file_read;
  const platform::Result<FileHandle> opened_file =
      sys.open_for_reading(dir, name, &file_read);
  const FileHandle file = opened_file.value;
  if (file == kNoFile) {
    made->why = opened_file.why;
    made->outcome = Outcome::kCannotRead;
    sys.close(backup);
    return false;
  }
  if (in_blocks && made->backup_read.size <= kBlockSize &&
      file_read.size <= kBlockSize) {
    const InBlocks compared =
        CompareInBlocks(sys, file, backup, file_read, blocks, made, whole);
    if (compared != InBlocks::kChanged) return compared == InBlocks::kCompared;
    // Grown or shrunk since: both read again, block by block.
    sys.close(file);
    sys.close(backup);
    return CompareKeeping(sys, dir, name, blocks, made, nullptr, false);
  }
  const MadeFromReads read =
      PairsMakingFile(sys, file, backup, blocks.input, blocks.backup,
                      &made->made_from, &made->of_backups_start);
  sys.close(file);
  sys.close(backup);
  MadeFromReads failed = read;
  if (read.read == MadeFromRead::kCompared && made->made_from.Empty()) {
    // Read again for a chain (3 12, then 12 3): rare beside an edit, which
    // the first bytes that differ tell at once. Files no longer as compared
    // tell nothing: the swap compares again.
    platform::FileIdentity file_again;
    platform::FileIdentity backup_again;
    const platform::Result<FileHandle> b =
        sys.open_for_reading(dir, backup_name, &backup_again);
    const platform::Result<FileHandle> f =
        b.value == kNoFile ? platform::Result<FileHandle>{kNoFile, {}}
                           : sys.open_for_reading(dir, name, &file_again);
    if (b.value == kNoFile) {
      failed = {MadeFromRead::kBackupFailed, b.why};
    } else if (f.value == kNoFile) {
      failed = {MadeFromRead::kFileFailed, f.why};
    } else {
      bool chain_start = false;
      failed = ChainMakesFile(sys, f.value, b.value, blocks.input,
                              blocks.backup, &made->by_chain, &chain_start);
      const bool as_compared =
          file_again == file_read && backup_again == made->backup_read;
      made->by_chain = made->by_chain && as_compared;
      made->of_backups_start =
          made->of_backups_start || (chain_start && as_compared);
    }
    if (f.value != kNoFile) sys.close(f.value);
    if (b.value != kNoFile) sys.close(b.value);
  }
  if (failed.read != MadeFromRead::kCompared) {
    made->why = failed.why;
    made->outcome = failed.read == MadeFromRead::kFileFailed
                        ? Outcome::kCannotRead
                        : Outcome::kBackupUnreadable;
    return false;
  }
  made->read = file_read;
  made->backup = PreparedFile::Backup::kCompared;
  return true;
}

}  // namespace

bool CompareWithBackup(const Services& sys, platform::DirHandle dir,
                       const std::string& name, Blocks blocks,
                       PreparedFile* made) {
  return CompareKeeping(sys, dir, name, blocks, made, nullptr, true);
}

int StandardOfBackup(const Services& sys, platform::DirHandle dir,
                     const std::string& name, unsigned char* block,
                     const platform::FileIdentity& compared) {
  platform::FileIdentity identity;
  const int found = DetectStandardThrough(sys, dir, MakeBackupName(name),
                                          block, &identity, nullptr);
  return identity == compared ? found : -1;
}

PreparedFile PrepareFile(const Services& sys, platform::DirHandle dir,
                         const std::string& name, int from, int to,
                         Blocks blocks, bool backup_may_exist) {
  using Outcome = PreparedFile::Outcome;
  PreparedFile made;
  // The file as compared, read whole: no need to open it again.
  FileHandle in = kNoFile;
  if (backup_may_exist) {
    if (!CompareKeeping(sys, dir, name, blocks, &made, &in, true)) return made;
    if (made.made_from.Has(from, to)) {
      if (in != kNoFile) sys.close(in);
      made.outcome = Outcome::kDone;
      return made;
    }
  }
  const bool whole = in != kNoFile;
  if (!OpenUnlessReadWhole(sys, dir, name, &made, &in)) return made;
  const ByteMap map = MakeByteMap(from, to);
  ConvertedOutput output(sys, map, kNoFile, blocks);
  if (whole) {
    // Read whole for its comparison, it is converted before anything is
    // made for it: a file that stays as it is (an edit with nothing to
    // convert) needs no temporary, written and then removed.
    output.Hold(blocks.input, static_cast<std::size_t>(made.read.size));
    if (output.identical()) {
      sys.close(in);
      made.identical = true;
      made.outcome = Outcome::kMade;
      return made;
    }
  }
  made.temp = sys.create_temporary(dir, name, in);
  if (made.temp.file == kNoFile) {
    made.why = made.temp.why;
    sys.close(in);
    made.outcome = Outcome::kCannotWrite;
    return made;
  }
  HeldUntilKept held(sys, dir, in, &made.temp);

  output.WriteTo(made.temp.file);
  CopyResult copied =
      whole ? (output.failed() ? CopyResult::kWriteFailed : CopyResult::kDone)
            : CopyConverted(sys, in, made.read.size, blocks, &output,
                            &made.why, false);
  if (copied == CopyResult::kWriteFailed) made.why = output.why();
  // A failed close may mean the data never reached the disk.
  const platform::Result<bool> closed = sys.close(made.temp.file);
  held.TemporaryClosed();
  if (!closed.value && copied == CopyResult::kDone) {
    copied = CopyResult::kWriteFailed;
    made.why = closed.why;
  }
  made.identical = output.identical();
  // A file that stays as it is needs no word on what it holds.
  if (copied == CopyResult::kDone && !made.identical &&
      MightBeToday(output.signs())) {
    made.of_today = ReadsAsToday(sys, dir, name, made.read, blocks.input);
  }
  held.Keep();
  made.original = KeepForSwap(sys, in, copied == CopyResult::kDone);
  made.outcome = copied == CopyResult::kDone         ? Outcome::kMade
                 : copied == CopyResult::kReadFailed ? Outcome::kCannotRead
                                                     : Outcome::kCannotWrite;
  made.replaced = output.replaced();
  return made;
}

PreparedFile PrepareDetectedFile(const Services& sys, platform::DirHandle dir,
                                 const std::string& name, int to,
                                 Blocks blocks, bool backup_may_exist) {
  using Outcome = PreparedFile::Outcome;
  PreparedFile made;
  // The file as compared, read whole: no need to open it again.
  FileHandle in = kNoFile;
  if (backup_may_exist) {
    if (!CompareKeeping(sys, dir, name, blocks, &made, &in, true)) return made;
    // Done where this run makes the file of its backup: the pair from the
    // backup's own standard into this run's output. Any other pair into it
    // may be a mere look-alike (a backup that differs only in line ends is
    // made into the file by every pair that changes none of its letters).
    if (made.made_from.AnyTo(to)) {
      int found;
      if (in != kNoFile) {
        // The backup was read whole too, into blocks.backup.
        TextScan of_backup;
        if (made.backup_read.size != 0) {
          ScanBytes(blocks.backup,
                    static_cast<std::size_t>(made.backup_read.size),
                    &of_backup);
        }
        found = IsLegacyText(of_backup) ? ChooseStandard(of_backup) : 0;
      } else {
        found =
            StandardOfBackup(sys, dir, name, blocks.backup, made.backup_read);
      }
      if (found > 0 && made.made_from.Has(found, to)) {
        if (in != kNoFile) sys.close(in);
        made.outcome = Outcome::kDone;
        made.found = found;
        return made;
      }
    }
  }
  const bool whole = in != kNoFile;
  if (!OpenUnlessReadWhole(sys, dir, name, &made, &in)) return made;
  TextScan scan;
  scan.count_utf8_where_needed = true;
  platform::Result<std::int64_t> read{0, {}};
  if (whole) {
    read.value = static_cast<std::int64_t>(made.read.size);
    if (read.value > 0) {
      ScanBytes(blocks.input, static_cast<std::size_t>(read.value), &scan);
    }
  } else {
    read = ReadCounted(sys, in, blocks, &scan);
  }
  std::int64_t got = read.value;
  if (got < 0) made.why = read.why;
  const int guess = got > 0 && !ScanDecided(scan) ? ChooseStandard(scan) : 0;
  if (got < 0 || guess == 0) {
    // Nothing to guess from (an empty file, a start of plain ASCII, a 00
    // byte at once): the plain way decides.
    sys.close(in);
    made.outcome = got < 0 ? Outcome::kCannotRead : Outcome::kNotTried;
    return made;
  }

  // Converts on the guess while the rest of the file is counted; a write
  // that fails stops the writing, not the counting, so the report can still
  // name the standard.
  made.temp = sys.create_temporary(dir, name, in);
  Failure write_why;
  if (made.temp.file == kNoFile) write_why = made.temp.why;
  HeldUntilKept held(sys, dir, in, &made.temp);
  const ByteMap map = MakeByteMap(guess, to);
  ConvertedOutput output(sys, map, made.temp.file, blocks);
  // A large file is read and counted on a thread of its own, which reads it
  // for itself, while it is converted.
  std::optional<ScanBehind> behind;
  if (made.read.size > kScanBehindFrom && sys.processors() > 1) {
    behind.emplace(sys, in, static_cast<std::uint64_t>(got), made.read.size,
                   blocks.next_input, &scan);
    if (!behind->started()) behind.reset();
  }
  bool read_failed = false;
  std::uint64_t total = static_cast<std::uint64_t>(got);
  if (!behind) {
    for (;;) {
      // Counted as it was read, before the block is mapped in place here.
      output.Add(blocks.input, static_cast<std::size_t>(got),
                 total == made.read.size);
      if (ScanDecided(scan)) break;  // not legacy text: no need to read on
      // Nothing is read past the size it was opened at (a file that grew
      // since fails the swap's identity check), nor again what was read
      // whole for its comparison.
      if (whole || total == made.read.size) break;
      read = ReadCounted(sys, in, blocks, &scan);
      got = read.value;
      if (got < 0) {
        read_failed = true;
        made.why = read.why;
      }
      if (got <= 0) break;
      total += static_cast<std::uint64_t>(got);
    }
  } else {
    // Mapped in place, as the full form does. Once a write failed, only the
    // thread reads on, for the count.
    bool own_failed = false;
    Failure own_why;
    for (;;) {
      output.Add(blocks.input, static_cast<std::size_t>(got),
                 total == made.read.size);
      if (total == made.read.size || output.failed() || behind->Decided()) {
        break;
      }
      read = sys.read_at(in, blocks.input, kBlockSize, total);
      got = read.value;
      if (got < 0) {
        // A failure after the block that decides the count is none, as
        // nothing after that block would have been read: the thread tells.
        own_failed = true;
        own_why = read.why;
        behind->StopAt(total);
      }
      if (got <= 0) break;
      total += static_cast<std::uint64_t>(got);
      behind->ConvertedUpTo(total);
    }
    behind->Finish();
    own_failed = own_failed && !behind->DecidedBefore(total);
    // Said of the first read that failed.
    if (behind->failed() && !(own_failed && total < behind->failed_at())) {
      read_failed = true;
      made.why = behind->why();
    } else if (own_failed) {
      read_failed = true;
      made.why = own_why;
    }
  }
  output.End();
  bool write_failed = output.failed();
  if (made.temp.file != kNoFile && output.failed()) write_why = output.why();
  if (made.temp.file != kNoFile) {
    const platform::Result<bool> closed = sys.close(made.temp.file);
    if (!closed.value && !write_failed) {
      write_failed = true;
      write_why = closed.why;
    }
  }
  held.TemporaryClosed();

  bool legacy = IsLegacyText(scan);
  if (!read_failed && !LegacyTextKnown(scan)) {
    // Seldom (legacy text with much UTF-8 after it): the count passed over
    // parts that may tip it, so the bytes counted are counted again whole.
    TextScan again;
    Failure why;
    if (CountAgainForToday(sys, dir, name, made.read, scan.seen, blocks.input,
                           &again, &why)) {
      legacy = IsLegacyText(again);
    } else {
      read_failed = true;
      made.why = why;
    }
  }
  made.found = legacy ? ChooseStandard(scan) : 0;
  made.outcome = read_failed           ? Outcome::kCannotRead
                 : made.found == 0     ? Outcome::kUnrecognised
                 : made.found != guess ? Outcome::kMisguessed
                 : write_failed        ? Outcome::kCannotWrite
                                       : Outcome::kMade;
  if (made.outcome == Outcome::kCannotWrite) made.why = write_why;
  held.Keep();
  made.original = KeepForSwap(sys, in, made.outcome == Outcome::kMade);
  made.identical = output.identical();
  made.replaced = output.replaced();
  return made;
}

}  // namespace przekod
