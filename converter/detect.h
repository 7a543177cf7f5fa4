// Working out which standard a file is in, for the short form.
#ifndef PRZEKOD_CONVERTER_DETECT_H_
#define PRZEKOD_CONVERTER_DETECT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "converter/standards.h"
#include "converter/transcode.h"
#include "platform/platform.h"

namespace przekod {

// True when the counting may take 32 bytes at a time on this processor.
bool DetectionUsesAvx2();

// The parts count_utf8_where_needed (below) looks at one by one, from the
// start of each block: large enough for a part's own signs to tell, and for
// what the AVX2 paths leave to the plain loops to be small beside it.
inline constexpr std::size_t kUtf8Part = 64 * 1024;

// What one pass over a file's bytes learns: for each detectable standard,
// how many of its bytes up to the first 1A (the old DOS end of file) are
// codes of that standard, and whether the file is text of today rather than
// of a legacy standard: a 00 byte anywhere, a UTF-8 byte order mark, or
// high bytes that are mostly well-formed UTF-8.
struct TextScan {
  std::uint64_t rows[kDetectableCount] = {};  // rows[s - 1]: standard s
  bool ended = false;      // a 1A was met: nothing after it counts
  bool has_zero = false;   // a 00 byte: binary data or UTF-16
  std::uint64_t seen = 0;  // bytes so far
  unsigned char first[3] = {};
  // The UTF-8 count. A lead byte (C2 to F4) begins a well-formed sequence
  // when the bytes after it complete one (no overlong forms, no surrogates,
  // nothing past U+10FFFF); every other high byte, within no such sequence,
  // is stray: high_bytes - covered. A lead whose bytes run past the block is
  // carried to the next: the bytes still to come, its length, and the bounds
  // of the next byte.
  std::uint64_t utf8_high_bytes = 0;
  std::uint64_t utf8_sequences = 0;
  std::uint64_t utf8_covered = 0;  // the bytes of those sequences
  int utf8_pending = 0;
  int utf8_length = 0;
  unsigned char utf8_low = 0x80;
  unsigned char utf8_high = 0xBF;
  // Set, the UTF-8 count passes over each part (kUtf8Part) whose own bytes
  // look legacy (few leads with a continuation after them) while the bound
  // still proves the file so far legacy, and keeps only a bound for it in
  // utf8_unsure: the leads there that have a continuation or the part's
  // end after them, at least the sequences they begin. Most of the count's
  // cost on legacy text is saved; IsLegacyText then needs LegacyTextKnown.
  bool count_utf8_where_needed = false;
  std::uint64_t utf8_unsure = 0;
  bool use_avx2 = DetectionUsesAvx2();  // tests clear it for the scalar path
};

// Adds one block of the file to scan.
void ScanBytes(const unsigned char* data, std::size_t size, TextScan* scan);

// Adds one block of the file to scan for what tells text of today alone (a
// 00 byte, the byte order mark, the UTF-8 count), leaving the codes of the
// standards uncounted: enough for IsLegacyText, at a fraction of the cost.
void ScanForToday(const unsigned char* data, std::size_t size, TextScan* scan);

// True when nothing more of the file can change IsLegacyText's answer.
inline bool ScanDecided(const TextScan& scan) {
  return scan.has_zero || (scan.seen >= 3 && scan.first[0] == 0xEF &&
                           scan.first[1] == 0xBB && scan.first[2] == 0xBF);
}

// After the whole file: false for a file with a 00 byte, a UTF-8 byte order
// mark, or high bytes that are mostly well-formed UTF-8: at least one
// sequence, and at least four for every high byte that starts none (a
// UTF-8 file with a legacy byte pasted in, or cut inside its last letter).
// Legacy Polish text has few sequences among its letters, and never that
// many. Where LegacyTextKnown is false it says false, as for text of today.
bool IsLegacyText(const TextScan& scan);

// False where parts were passed over by the UTF-8 count (utf8_unsure) and
// their bound leaves it open whether the file is mostly UTF-8: only a count
// of the whole file (ScanForToday) then tells. Legacy text whose parts all
// look legacy is always proved so.
bool LegacyTextKnown(const TextScan& scan);

// After a whole file has gone through TranscodeBlock: false when what the
// map saw proves it legacy text by IsLegacyText's rule (no 00 byte, no byte
// order mark, and too few leads with a continuation after them for mostly
// well-formed UTF-8); true when it may be text of today, which only
// ScanForToday over the file then tells. Nearly every legacy text is proved
// so; a file of today never is.
bool MightBeToday(const InputSigns& signs);

// The standard among 1 to kDetectableCount whose codes occur most often; equal
// counts go to the lower number. 0 when no byte is a code of any of them.
int ChooseStandard(const TextScan& scan);

// The standard of the file name in dir, which is read once and never
// changed: 0 when it is not legacy text or holds no code of the detectable
// standards, -1 when it cannot be read (*why, if given, then says why).
int DetectStandard(const platform::Services& sys, platform::DirHandle dir,
                   const std::string& name, platform::Failure* why = nullptr);

// The same, read through block (of kInputBlockSize), the file's identity as
// opened in *identity: for a thread of its own blocks.
int DetectStandardThrough(const platform::Services& sys,
                          platform::DirHandle dir, const std::string& name,
                          unsigned char* block,
                          platform::FileIdentity* identity,
                          platform::Failure* why);

}  // namespace przekod

#endif  // PRZEKOD_CONVERTER_DETECT_H_
