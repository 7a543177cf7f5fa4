// Matching a name against the wildcard part of a mask, the same way on every
// platform, so a mask means the same on Linux and on Windows.
#ifndef PRZEKOD_PLATFORM_MASK_MATCH_H_
#define PRZEKOD_PLATFORM_MASK_MATCH_H_

#include <string>

namespace platform {

// * matches any run of characters (dots included), ? exactly one; letters
// match in either case by FoldCase (case_fold.h). A pattern ending in ".*"
// also matches a name with no dot, so "*.*" matches every name; one ending
// in a lone "." also matches the names with no dot that the rest matches,
// so "*." takes the names without an extension.
//
// Byte names (Linux) are matched character by character when both the
// pattern and the name are valid UTF-8, and byte by byte (ASCII letters in
// either case) otherwise. Windows names are UTF-16, which the caller may
// upper-case first.
bool MatchesMask(const std::string& pattern, const std::string& name);
bool MatchesMask(const std::wstring& pattern, const std::wstring& name);

// The one form of all the names that differ only in the case of their
// letters, as masks match them: a valid UTF-8 name folded letter by letter,
// any other name byte by byte in its ASCII letters.
std::string FoldName(const std::string& name);

// The code points of a strictly valid UTF-8 text (no overlong forms, no
// surrogates, nothing above U+10FFFF); false for any other text.
bool DecodeUtf8(const std::string& text, std::u32string* decoded);

}  // namespace platform

#endif  // PRZEKOD_PLATFORM_MASK_MATCH_H_
