// Matching a name against the wildcard part of a mask, the same way on every
// platform, so a mask means the same on Linux and on Windows.
#ifndef PRZEKOD_PLATFORM_MASK_MATCH_H_
#define PRZEKOD_PLATFORM_MASK_MATCH_H_

#include <string>

namespace platform {

// * matches any run of characters (dots included), ? exactly one; ASCII
// letters match in either case; a pattern ending in ".*" also matches a name
// with no dot, so "*.*" matches every name. Char is char for byte names
// (Linux) and wchar_t for Windows names, which the caller upper-cases first.
template <class Char>
bool MatchesMask(const std::basic_string<Char>& pattern,
                 const std::basic_string<Char>& name);

extern template bool MatchesMask(const std::string&, const std::string&);
extern template bool MatchesMask(const std::wstring&, const std::wstring&);

}  // namespace platform

#endif  // PRZEKOD_PLATFORM_MASK_MATCH_H_
