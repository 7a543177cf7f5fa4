// The names of the program's own hidden files, the same on both builds: a
// file's temporary, an earlier backup the swap set aside, and the hidden
// directory a run makes its temporaries in (Linux). Pure code, no OS
// header: the posix and win32 files make and read these names through it.
//
//   .NAME.przekod~DDDDDDDDccc          a temporary of NAME
//   .NAME.przekod~kopia~DDDDDDDDccc    an earlier backup of NAME set aside
//   .przekod~robocze~DDDDDDDDccc       a run's directory of temporaries
//
// D: eight decimal digits that make the name unique; c: three letters, a
// check over everything before them that no name a person types is likely
// to meet. No word fits the digits, and a name changed in any one byte, or
// in two bytes side by side swapped, fails the check. A NAME too long for
// the whole to fit is cut (a UTF-8 one only between two of its characters),
// and the dot after it is then a '~', so a cut name is known by its form.
#ifndef PRZEKOD_PLATFORM_HIDDEN_NAME_H_
#define PRZEKOD_PLATFORM_HIDDEN_NAME_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace platform {

// The longest hidden name made, in bytes: NAME_MAX on Linux. On Windows 255
// bytes of UTF-8 are at most 255 UTF-16 units, the longest name there, and
// still fit a Unix volume behind wine or a share, which counts bytes.
inline constexpr std::size_t kLongestHiddenName = 255;

// The hidden name of kind (a temporary or an earlier backup set aside) for
// the file name; unique picks the digits (its last eight decimal ones).
std::string HiddenName(const std::string& name, LeftoverKind kind,
                       std::uint64_t unique);

// The name of a run's directory of temporaries.
std::string WorkDirName(std::uint64_t unique);

// Whether entry is a name HiddenName makes, check included. Fills leftover:
// temporary is entry, name the file it was made for ("" where it was cut),
// kind its kind.
bool ParseHiddenName(const std::string& entry, Leftover* leftover);

// Whether entry is a name WorkDirName makes, check included.
bool IsWorkDirName(const std::string& entry);

}  // namespace platform

#endif  // PRZEKOD_PLATFORM_HIDDEN_NAME_H_
