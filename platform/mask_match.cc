#include "platform/mask_match.h"

namespace platform {

namespace {

template <class Char>
Char Lower(Char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<Char>(c - 'A' + 'a') : c;
}

// The classic backtracking match: on a mismatch after a star, let the star
// take one more character and try again.
template <class Char>
bool Matches(const Char* pattern, const Char* pattern_end, const Char* name,
             const Char* name_end) {
  const Char* star = nullptr;
  const Char* resume = nullptr;
  while (name != name_end) {
    if (pattern != pattern_end && *pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (pattern != pattern_end &&
               (*pattern == '?' || Lower(*pattern) == Lower(*name))) {
      ++pattern;
      ++name;
    } else if (star != nullptr) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (pattern != pattern_end && *pattern == '*') ++pattern;
  return pattern == pattern_end;
}

}  // namespace

template <class Char>
bool MatchesMask(const std::basic_string<Char>& pattern,
                 const std::basic_string<Char>& name) {
  const Char* p = pattern.data();
  const Char* n = name.data();
  if (Matches(p, p + pattern.size(), n, n + name.size())) return true;
  // As Windows has always done, "x.*" also matches a plain "x".
  const std::size_t size = pattern.size();
  return size >= 2 && pattern[size - 2] == '.' && pattern[size - 1] == '*' &&
         name.find(Char{'.'}) == std::basic_string<Char>::npos &&
         Matches(p, p + size - 2, n, n + name.size());
}

template bool MatchesMask(const std::string&, const std::string&);
template bool MatchesMask(const std::wstring&, const std::wstring&);

}  // namespace platform
