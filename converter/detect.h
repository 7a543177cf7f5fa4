// Working out which standard a file is in, for the short form.
#ifndef PRZEKOD_CONVERTER_DETECT_H_
#define PRZEKOD_CONVERTER_DETECT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "converter/standards.h"
#include "platform/platform.h"

namespace przekod {

// True when the counting may take 32 bytes at a time on this processor.
bool DetectionUsesAvx2();

// What one pass over a file's bytes learns: for each detectable standard,
// how many of its bytes up to the first 1A (the old DOS end of file) are
// codes of that standard, and whether the file is text of today rather than
// of a legacy standard: a 00 byte anywhere, a UTF-8 byte order mark, or
// valid UTF-8 throughout.
struct TextScan {
  std::uint64_t rows[kDetectableCount] = {};  // rows[s - 1]: standard s
  bool ended = false;      // a 1A was met: nothing after it counts
  bool has_zero = false;   // a 00 byte: binary data or UTF-16
  std::uint64_t seen = 0;  // bytes so far
  unsigned char first[3] = {};
  // The strict UTF-8 check, carried from block to block: valid so far, any
  // byte of 80 or above seen, and what the next bytes of a sequence begun
  // must be (the count still to come, the bounds of the next one).
  bool utf8_valid = true;
  bool any_high = false;
  int utf8_pending = 0;
  unsigned char utf8_low = 0x80;
  unsigned char utf8_high = 0xBF;
  bool use_avx2 = DetectionUsesAvx2();  // tests clear it for the scalar path
};

// Adds one block of the file to scan.
void ScanBytes(const unsigned char* data, std::size_t size, TextScan* scan);

// True when nothing more of the file can change IsLegacyText's answer.
inline bool ScanDecided(const TextScan& scan) {
  return scan.has_zero || (scan.seen >= 3 && scan.first[0] == 0xEF &&
                           scan.first[1] == 0xBB && scan.first[2] == 0xBF);
}

// After the whole file: false for a file with a 00 byte, a UTF-8 byte order
// mark, or valid UTF-8 holding at least one byte of 80 or above. No legacy
// Polish text is valid UTF-8, so none is taken for one.
bool IsLegacyText(const TextScan& scan);

// The standard among 1 to kDetectableCount whose codes occur most often; equal
// counts go to the lower number. 0 when no byte is a code of any of them.
int ChooseStandard(const TextScan& scan);

// The standard of the file name in dir, which is read once and never
// changed: 0 when it is not legacy text or holds no code of the detectable
// standards, -1 when it cannot be read (*why, if given, then says why).
int DetectStandard(const platform::Services& sys, platform::DirHandle dir,
                   const std::string& name, platform::Failure* why = nullptr);

}  // namespace przekod

#endif  // PRZEKOD_CONVERTER_DETECT_H_
