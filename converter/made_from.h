// Whether a file is exactly what the program makes of its backup, and by
// which pairs of standards: then the backup is the original the file was
// made from, and the same command run again must not take the file for a
// new original.
#ifndef PRZEKOD_CONVERTER_MADE_FROM_H_
#define PRZEKOD_CONVERTER_MADE_FROM_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "converter/standards.h"
#include "platform/platform.h"

namespace przekod {

// A set of pairs of standards (from, to), both in 1 to kStandardCount.
struct PairSet {
  // Bit to - 1 of by_from[from - 1].
  std::uint16_t by_from[kStandardCount] = {};

  static PairSet All();
  bool Has(int from, int to) const {
    return (by_from[from - 1] >> (to - 1) & 1u) != 0;
  }
  bool AnyTo(int to) const;
  bool Empty() const;
  bool operator==(const PairSet& o) const;
};

// Compares a file with the conversions of its backup, both fed in pieces of
// any size, and keeps the pairs whose conversion of the backup (its bytes
// mapped, its line ends made CR LF) is the file so far. Every pair is
// checked at once, so an unrelated file is told at its first bytes.
class MadeFromMatch {
 public:
  MadeFromMatch();

  // Takes bytes from the start of file[0, file_size) and backup[0,
  // backup_size) for as long as both last and a pair is left; says how many
  // of each it took. It stops at the end of either piece (or at once when
  // no pair is left).
  void Compare(const unsigned char* file, std::size_t file_size,
               const unsigned char* backup, std::size_t backup_size,
               std::size_t* file_taken, std::size_t* backup_taken);

  // The backup has ended: the rest of the file, which has ended too, must
  // be the line end that a last line without one gets.
  void Finish(const unsigned char* file_rest, std::size_t size);

  // No pair is left: nothing more need be read.
  bool done() const { return none_left_; }
  const PairSet& pairs() const { return pairs_; }
  // The bytes taken so far end with a line end of the backup.
  bool AtLineEnd() const { return last_backup_ == '\n'; }

 private:
  void Narrow(unsigned char backup, unsigned char file);
  // How many of the first size bytes of file each pair left makes of
  // backup's, none of them an LF.
  std::size_t Agreeing(const unsigned char* file, const unsigned char* backup,
                       std::size_t size) const;
  void Kill();
  // What every pair left makes of x, or -1; worked out when first asked
  // for after the pairs changed.
  short Expect(unsigned char x) const {
    return expect_[x] != kUnknown ? expect_[x] : WorkOut(x);
  }
  short WorkOut(unsigned char x) const;
  static constexpr short kUnknown = -2;

  PairSet pairs_;
  bool none_left_ = false;
  // What every pair left makes of each byte, or -1 where they differ.
  mutable short expect_[256];
  bool ascii_fixed_ = false;  // every pair left keeps all of ASCII
  bool after_cr_ = false;     // the last backup byte taken was a CR
  int last_backup_ = -1;      // the last backup byte taken, -1 before any
};

// Whether a file is its backup with each letter code put through one
// function (the same code always becoming the same byte), every other
// byte kept and the line ends made CR LF: what any chain of conversions
// makes, through a standard that loses letters (12) and back included.
class ChainMatch {
 public:
  ChainMatch();
  // As MadeFromMatch::Compare and Finish.
  void Compare(const unsigned char* file, std::size_t file_size,
               const unsigned char* backup, std::size_t backup_size,
               std::size_t* file_taken, std::size_t* backup_taken);
  void Finish(const unsigned char* file_rest, std::size_t size);
  bool done() const { return broken_; }
  bool made() const { return !broken_; }
  bool AtLineEnd() const { return last_backup_ == '\n'; }

 private:
  short becomes_[256];  // what each code became so far, -1 not yet
  bool code_[256];      // a letter code of some standard
  bool broken_ = false;
  bool after_cr_ = false;
  int last_backup_ = -1;
};

enum class MadeFromRead { kCompared, kFileFailed, kBackupFailed };

// Which read failed, if one did, and why.
struct MadeFromReads {
  MadeFromRead read = MadeFromRead::kCompared;
  platform::Failure why;
};

// Fills pairs with those whose conversion of the backup is the file, both
// open for reading at their starts and read to their ends, or until no
// pair is left, through the two blocks of kInputBlockSize. Says which read
// failed, if one did, and why. *of_a_start, where given: no pair makes the
// file of the whole backup, but one makes it of the backup's lines up to
// one of them, the rest of the backup added since (what a program that
// appends to the original after its conversion leaves).
MadeFromReads PairsMakingFile(const platform::Services& sys,
                              platform::FileHandle file,
                              platform::FileHandle backup,
                              unsigned char* file_block,
                              unsigned char* backup_buffer, PairSet* pairs,
                              bool* of_a_start = nullptr);

// Sets *made to whether the file, read from its start as the backup, is a
// ChainMatch of it; says which read failed, if one did, and why.
// *of_a_start, where given, as for PairsMakingFile.
MadeFromReads ChainMakesFile(const platform::Services& sys,
                             platform::FileHandle file,
                             platform::FileHandle backup,
                             unsigned char* file_block,
                             unsigned char* backup_buffer, bool* made,
                             bool* of_a_start = nullptr);

// As PairsMakingFile and ChainMakesFile, for a file and a backup read
// whole: no reading again for the chain.
PairSet PairsMakingBytes(const unsigned char* file, std::size_t file_size,
                         const unsigned char* backup, std::size_t backup_size,
                         bool* of_a_start = nullptr);
bool ChainMakesBytes(const unsigned char* file, std::size_t file_size,
                     const unsigned char* backup, std::size_t backup_size,
                     bool* of_a_start = nullptr);

}  // namespace przekod

#endif  // PRZEKOD_CONVERTER_MADE_FROM_H_
