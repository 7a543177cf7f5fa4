// The walks that compare a file with its backup under every pair of
// standards at once, and the chain check.
#include "converter/made_from.h"

#include <algorithm>
#include <cstring>

#include "converter/buffers.h"

namespace przekod {

namespace {

constexpr std::uint16_t kEveryTo = (1u << kStandardCount) - 1;
constexpr std::uint64_t kHighBits = 0x8080808080808080u;
constexpr std::uint64_t kLowBits = 0x7F7F7F7F7F7F7F7Fu;

// What a pair does to one byte, as the byte map builds it: a code of the
// input row becomes the output row's code at its first position in the
// input row; every other byte stays.
struct PairTables {
  // The first position of byte x in row from, or -1.
  signed char first[kStandardCount][256];
  // The outputs whose code at position pos is byte y, as bits to - 1.
  std::uint16_t outputs[kLetterCount][256];
  // Per input row, the outputs with which it keeps every ASCII byte.
  std::uint16_t keep_ascii[kStandardCount];
};

PairTables MakePairTables() {
  PairTables t;
  std::memset(t.first, -1, sizeof t.first);
  std::memset(t.outputs, 0, sizeof t.outputs);
  for (int row = 0; row < kStandardCount; ++row) {
    const unsigned char* codes = StandardTable[row].codes;
    for (int pos = kLetterCount - 1; pos >= 0; --pos) {
      t.first[row][codes[pos]] = static_cast<signed char>(pos);
      t.outputs[pos][codes[pos]] |= static_cast<std::uint16_t>(1u << row);
    }
  }
  for (int from = 0; from < kStandardCount; ++from) {
    std::uint16_t keep = kEveryTo;
    for (int x = 0; x < 0x80; ++x) {
      const int pos = t.first[from][x];
      if (pos >= 0) keep &= t.outputs[pos][x];
    }
    t.keep_ascii[from] = keep;
  }
  return t;
}

const PairTables& Tables() {
  static const PairTables tables = MakePairTables();
  return tables;
}

// The outputs to for which (from, to) turns backup into file.
std::uint16_t OutputsMapping(int from_row, unsigned char backup,
                             unsigned char file) {
  const int pos = Tables().first[from_row][backup];
  if (pos < 0) return backup == file ? kEveryTo : 0;
  return Tables().outputs[pos][file];
}

// Whether rest, what the file holds after the last byte of its backup, is
// the line end a conversion gives a last line without one: CR LF, or an LF
// after its CR, or nothing after an LF (or an empty backup).
bool EndsAsConverted(int last_backup, bool after_cr, const unsigned char* rest,
                     std::size_t size) {
  const char* end = last_backup < 0 || last_backup == '\n' ? ""
                    : after_cr                             ? "\n"
                                                           : "\r\n";
  return size == std::strlen(end) && std::memcmp(rest, end, size) == 0;
}

}  // namespace

PairSet PairSet::All() {
  PairSet all;
  for (std::uint16_t& to : all.by_from) to = kEveryTo;
  return all;
}

bool PairSet::AnyTo(int to) const {
  for (int from = 1; from <= kStandardCount; ++from) {
    if (Has(from, to)) return true;
  }
  return false;
}

bool PairSet::Empty() const {
  for (std::uint16_t to : by_from) {
    if (to != 0) return false;
  }
  return true;
}

bool PairSet::operator==(const PairSet& o) const {
  return std::memcmp(by_from, o.by_from, sizeof by_from) == 0;
}

MadeFromMatch::MadeFromMatch() : pairs_(PairSet::All()) {
  // Every pair keeps the bytes no row has; Narrow keeps this up to date
  // as pairs go.
  for (int x = 0; x < 256; ++x) {
    bool fixed = true;
    for (int row = 0; row < kStandardCount && fixed; ++row) {
      fixed = Tables().first[row][x] < 0;
    }
    expect_[x] = static_cast<short>(fixed ? x : -1);
  }
}

void MadeFromMatch::Kill() {
  pairs_ = PairSet();
  none_left_ = true;
}

void MadeFromMatch::Narrow(unsigned char backup, unsigned char file) {
  ascii_fixed_ = true;
  for (int row = 0; row < kStandardCount; ++row) {
    pairs_.by_from[row] &= OutputsMapping(row, backup, file);
    if ((pairs_.by_from[row] & ~Tables().keep_ascii[row]) != 0) {
      ascii_fixed_ = false;
    }
  }
  if (pairs_.Empty()) {
    Kill();
    return;
  }
  for (short& e : expect_) e = kUnknown;
}

short MadeFromMatch::WorkOut(unsigned char x) const {
  int agreed = -2;  // none seen yet
  for (int row = 0; row < kStandardCount; ++row) {
    const std::uint16_t outputs = pairs_.by_from[row];
    if (outputs == 0) continue;
    const int pos = Tables().first[row][x];
    int y = x;
    if (pos >= 0) {
      // The code of the lowest output; every other must share it.
      const int to = __builtin_ctz(outputs);
      y = StandardTable[to].codes[pos];
      if ((outputs & ~Tables().outputs[pos][y]) != 0) y = -1;
    }
    if (y < 0 || (agreed != -2 && agreed != y)) {
      agreed = -1;
      break;
    }
    agreed = y;
  }
  expect_[x] = static_cast<short>(agreed);
  return expect_[x];
}

std::size_t MadeFromMatch::Agreeing(const unsigned char* file,
                                    const unsigned char* backup,
                                    std::size_t size) const {
  std::size_t k = 0;
  if (ascii_fixed_) {
    // Every pair left keeps ASCII: of eight bytes only those that differ,
    // or whose backup byte is no ASCII, need a look.
    for (; k + 8 <= size; k += 8) {
      std::uint64_t f;
      std::uint64_t b;
      std::memcpy(&f, file + k, 8);
      std::memcpy(&b, backup + k, 8);
      const std::uint64_t diff = f ^ b;
      std::uint64_t look =
          ((((diff & kLowBits) + kLowBits) | diff) & kHighBits) |
          (b & kHighBits);
      while (look != 0) {
        const std::size_t at =
            k + static_cast<std::size_t>(__builtin_ctzll(look) >> 3);
        if (Expect(backup[at]) != file[at]) return at;
        look &= look - 1;
      }
    }
  }
  for (; k < size; ++k) {
    if (Expect(backup[k]) != file[k]) return k;
  }
  return k;
}

void MadeFromMatch::Compare(const unsigned char* file, std::size_t file_size,
                            const unsigned char* backup,
                            std::size_t backup_size, std::size_t* file_taken,
                            std::size_t* backup_taken) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < file_size && j < backup_size && !none_left_) {
    // Up to the backup's next LF each byte makes one.
    const std::size_t size = std::min(file_size - i, backup_size - j);
    const void* lf = std::memchr(backup + j, '\n', size);
    const std::size_t run =
        lf == nullptr ? size
                      : static_cast<std::size_t>(
                            static_cast<const unsigned char*>(lf) - (backup + j));
    const std::size_t agreed = Agreeing(file + i, backup + j, run);
    if (agreed > 0) {
      after_cr_ = backup[j + agreed - 1] == '\r';
      last_backup_ = backup[j + agreed - 1];
      i += agreed;
      j += agreed;
    }
    if (agreed < run) {
      Narrow(backup[j], file[i]);  // then it agrees, or no pair is left
      continue;
    }
    if (lf == nullptr) break;
    if (!after_cr_) {
      // The CR every conversion puts before an LF that has none.
      if (file[i] != '\r') {
        Kill();
        break;
      }
      after_cr_ = true;
      if (++i == file_size) break;
    }
    if (file[i] != '\n') {
      Kill();
      break;
    }
    after_cr_ = false;
    last_backup_ = '\n';
    ++i;
    ++j;
  }
  *file_taken = i;
  *backup_taken = j;
}

void MadeFromMatch::Finish(const unsigned char* file_rest, std::size_t size) {
  if (!EndsAsConverted(last_backup_, after_cr_, file_rest, size)) Kill();
}

ChainMatch::ChainMatch() {
  for (int x = 0; x < 256; ++x) {
    becomes_[x] = -1;
    bool code = false;
    for (int row = 0; row < kStandardCount && !code; ++row) {
      code = Tables().first[row][x] >= 0;
    }
    code_[x] = code;
  }
}

void ChainMatch::Compare(const unsigned char* file, std::size_t file_size,
                         const unsigned char* backup, std::size_t backup_size,
                         std::size_t* file_taken, std::size_t* backup_taken) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < file_size && j < backup_size && !broken_) {
    const unsigned char b = backup[j];
    const unsigned char f = file[i];
    if (b == '\n' && !after_cr_) {
      // The CR every conversion puts before an LF that has none.
      if (f != '\r') {
        broken_ = true;
        break;
      }
      after_cr_ = true;
      ++i;
      continue;
    }
    if (!code_[b]) {
      broken_ = f != b;
    } else if (becomes_[b] < 0) {
      becomes_[b] = f;
    } else {
      broken_ = becomes_[b] != f;
    }
    if (broken_) break;
    after_cr_ = b == '\r';
    last_backup_ = b;
    ++i;
    ++j;
  }
  *file_taken = i;
  *backup_taken = j;
}

void ChainMatch::Finish(const unsigned char* file_rest, std::size_t size) {
  if (!EndsAsConverted(last_backup_, after_cr_, file_rest, size)) {
    broken_ = true;
  }
}

namespace {

// Walks file and backup block by block through match (MadeFromMatch or
// ChainMatch) to both their ends, or until match is done.
// *of_a_start: the file ended where the backup did not, on a line end of
// the backup, with match not done.
template <typename Match>
MadeFromReads Walk(const platform::Services& sys, platform::FileHandle file,
                   platform::FileHandle backup, unsigned char* file_block,
                   unsigned char* backup_buffer, Match* match, bool* matched,
                   bool* of_a_start) {
  using Read = MadeFromRead;
  *matched = false;
  *of_a_start = false;
  std::size_t file_at = 0;
  std::size_t file_size = 0;
  std::size_t backup_at = 0;
  std::size_t backup_size = 0;
  for (;;) {
    if (file_at == file_size) {
      const platform::Result<std::int64_t> got =
          sys.read(file, file_block, kBlockSize);
      if (got.value < 0) return {Read::kFileFailed, got.why};
      file_at = 0;
      file_size = static_cast<std::size_t>(got.value);
    }
    if (backup_at == backup_size) {
      const platform::Result<std::int64_t> got =
          sys.read(backup, backup_buffer, kBlockSize);
      if (got.value < 0) return {Read::kBackupFailed, got.why};
      backup_at = 0;
      backup_size = static_cast<std::size_t>(got.value);
    }
    if (match->done()) return {Read::kCompared, {}};
    if (backup_size == 0) {
      // The backup has ended: the file may hold one line end more, and
      // must end there.
      unsigned char rest[3];
      std::size_t rest_size = 0;
      while (file_size != 0) {
        for (; file_at < file_size; ++file_at) {
          if (rest_size == sizeof rest) return {Read::kCompared, {}};
          rest[rest_size++] = file_block[file_at];
        }
        const platform::Result<std::int64_t> got =
            sys.read(file, file_block, kBlockSize);
        if (got.value < 0) return {Read::kFileFailed, got.why};
        file_at = 0;
        file_size = static_cast<std::size_t>(got.value);
      }
      match->Finish(rest, rest_size);
      *matched = !match->done();
      return {Read::kCompared, {}};
    }
    // Every byte of the backup makes at least one of the file.
    if (file_size == 0) {
      *of_a_start = !match->done() && match->AtLineEnd();
      return {Read::kCompared, {}};
    }
    std::size_t file_taken;
    std::size_t backup_taken;
    match->Compare(file_block + file_at, file_size - file_at,
                   backup_buffer + backup_at, backup_size - backup_at,
                   &file_taken, &backup_taken);
    file_at += file_taken;
    backup_at += backup_taken;
  }
}

// Walk for a file and a backup whole in memory: whether match makes the
// one of the other.
template <typename Match>
bool WalkWhole(const unsigned char* file, std::size_t file_size,
               const unsigned char* backup, std::size_t backup_size,
               Match* match, bool* of_a_start) {
  std::size_t file_taken = 0;
  std::size_t backup_taken = 0;
  match->Compare(file, file_size, backup, backup_size, &file_taken,
                 &backup_taken);
  *of_a_start = !match->done() && file_taken == file_size &&
                backup_taken < backup_size && match->AtLineEnd();
  // Every byte of the backup makes at least one of the file, and after its
  // last the file may hold one line end more.
  if (match->done() || backup_taken < backup_size ||
      file_size - file_taken > 3) {
    return false;
  }
  match->Finish(file + file_taken, file_size - file_taken);
  return !match->done();
}

}  // namespace

PairSet PairsMakingBytes(const unsigned char* file, std::size_t file_size,
                         const unsigned char* backup, std::size_t backup_size,
                         bool* of_a_start) {
  MadeFromMatch match;
  bool start;
  const bool made =
      WalkWhole(file, file_size, backup, backup_size, &match, &start);
  if (of_a_start != nullptr) *of_a_start = start;
  return made ? match.pairs() : PairSet();
}

bool ChainMakesBytes(const unsigned char* file, std::size_t file_size,
                     const unsigned char* backup, std::size_t backup_size,
                     bool* of_a_start) {
  ChainMatch match;
  bool start;
  const bool made =
      WalkWhole(file, file_size, backup, backup_size, &match, &start);
  if (of_a_start != nullptr) *of_a_start = start;
  return made;
}

MadeFromReads PairsMakingFile(const platform::Services& sys,
                              platform::FileHandle file,
                              platform::FileHandle backup,
                              unsigned char* file_block,
                              unsigned char* backup_buffer, PairSet* pairs,
                              bool* of_a_start) {
  MadeFromMatch match;
  bool matched;
  bool start;
  const MadeFromReads read = Walk(sys, file, backup, file_block, backup_buffer,
                                  &match, &matched, &start);
  *pairs = matched ? match.pairs() : PairSet();
  if (of_a_start != nullptr) {
    *of_a_start = read.read == MadeFromRead::kCompared && start;
  }
  return read;
}

MadeFromReads ChainMakesFile(const platform::Services& sys,
                             platform::FileHandle file,
                             platform::FileHandle backup,
                             unsigned char* file_block,
                             unsigned char* backup_buffer, bool* made,
                             bool* of_a_start) {
  ChainMatch match;
  bool start;
  const MadeFromReads read =
      Walk(sys, file, backup, file_block, backup_buffer, &match, made, &start);
  if (read.read != MadeFromRead::kCompared) *made = false;
  if (of_a_start != nullptr) {
    *of_a_start = read.read == MadeFromRead::kCompared && start;
  }
  return read;
}

}  // namespace przekod
