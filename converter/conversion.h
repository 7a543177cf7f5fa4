// Converting one file in place, and detecting the standard a file is in.
#ifndef PRZEKOD_CONVERTER_CONVERSION_H_
#define PRZEKOD_CONVERTER_CONVERSION_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace przekod {

// The name the old content is kept under: the character after the last dot
// becomes a tilde (list.txt gives list.~xt, a. gives a.~); a name with no dot,
// or whose only dot leads it, gains ".~" (notes.~, .profile.~).
std::string MakeBackupName(const std::string& name);

enum class ConvertResult {
  kConverted,  // the file holds the converted text, its backup the old one
  kFailed,     // the file was left as it was (the console says why)
};

// Rewrites directory + name from standard `from` into standard `to` (both in
// 1 to kStandardCount), keeping the old content under the backup name in the
// same directory. directory is the mask's directory part as typed, "" for the
// current one; it also prefixes the names shown in the report lines.
ConvertResult ConvertFile(const platform::Services& sys,
                          const std::string& directory, const std::string& name,
                          int from, int to);

// Counts of a file's bytes 80 to FF (where all codes of the detectable
// standards lie), up to the first 1A (the old DOS end of file).
struct ByteCounts {
  std::uint64_t of[256] = {};
  bool ended = false;  // a 1A was met: nothing after it counts
};

// Adds the bytes of one block to counts, unless an earlier block ended them.
void CountBytes(const unsigned char* data, std::size_t size,
                ByteCounts* counts);

// The standard among 1 to kDetectableCount whose codes occur most often; equal
// counts go to the lower number. 0 when no byte is a code of any of them.
int ChooseStandard(const ByteCounts& counts);

// ChooseStandard over the whole file at path, which is read and never changed;
// -1 when it cannot be read.
int DetectStandard(const platform::Services& sys, const std::string& path);

}  // namespace przekod

#endif  // PRZEKOD_CONVERTER_CONVERSION_H_
