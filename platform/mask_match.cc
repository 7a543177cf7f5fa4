// MatchesMask, FoldName and the strict UTF-8 decoder names are read with.
#include "platform/mask_match.h"

#include "platform/case_fold.h"

namespace platform {

namespace {

// What a character is compared as. A byte of a name that is not UTF-8 is
// not a letter of any alphabet, so only ASCII folds there.
template <class Char>
char32_t Key(Char c) {
  if constexpr (sizeof(Char) == 1) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x80 ? FoldCase(byte) : byte;
  } else {
    return FoldCase(static_cast<char32_t>(c));
  }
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
               (*pattern == '?' || Key(*pattern) == Key(*name))) {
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

template <class Char>
bool MatchesText(const std::basic_string<Char>& pattern,
                 const std::basic_string<Char>& name) {
  const Char* p = pattern.data();
  const Char* n = name.data();
  const std::size_t size = pattern.size();
  if (Matches(p, p + size, n, n + name.size())) return true;
  if (name.find(Char{'.'}) != std::basic_string<Char>::npos) return false;
  // As Windows has always done, "x.*" also matches a plain "x", and, as its
  // dir does, "x." means x with no extension.
  std::size_t stem = size;
  if (size >= 2 && pattern[size - 2] == '.' && pattern[size - 1] == '*') {
    stem = size - 2;
  } else if (size >= 1 && pattern[size - 1] == '.') {
    stem = size - 1;
  }
  return stem != size && Matches(p, p + stem, n, n + name.size());
}

}  // namespace

bool DecodeUtf8(const std::string& text, std::u32string* decoded) {
  decoded->clear();
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    int more;
    char32_t c;
    char32_t least;
    if (lead < 0x80) {
      more = 0, c = lead, least = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      more = 1, c = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      more = 2, c = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      more = 3, c = lead & 0x07, least = 0x10000;
    } else {
      return false;
    }
    if (text.size() - i <= static_cast<std::size_t>(more)) return false;
    for (int k = 1; k <= more; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      c = (c << 6) | (next & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      return false;
    }
    decoded->push_back(c);
    i += static_cast<std::size_t>(more) + 1;
  }
  return true;
}

bool MatchesMask(const std::string& pattern, const std::string& name) {
  std::u32string wide_pattern;
  std::u32string wide_name;
  if (DecodeUtf8(pattern, &wide_pattern) && DecodeUtf8(name, &wide_name)) {
    return MatchesText(wide_pattern, wide_name);
  }
  return MatchesText(pattern, name);
}

bool MatchesMask(const std::wstring& pattern, const std::wstring& name) {
  return MatchesText(pattern, name);
}

std::string FoldName(const std::string& name) {
  std::u32string letters;
  std::string folded;
  folded.reserve(name.size());
  if (!DecodeUtf8(name, &letters)) {
    for (char c : name) folded += c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
    return folded;
  }
  for (char32_t c : letters) {
    c = FoldCase(c);
    if (c < 0x80) {
      folded += static_cast<char>(c);
    } else if (c < 0x800) {
      folded += static_cast<char>(0xC0 | (c >> 6));
      folded += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      folded += static_cast<char>(0xE0 | (c >> 12));
      folded += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      folded += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      folded += static_cast<char>(0xF0 | (c >> 18));
      folded += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      folded += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      folded += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return folded;
}

}  // namespace platform
