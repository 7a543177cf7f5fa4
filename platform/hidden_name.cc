// Making and reading back the program's hidden names: marks, digits,
// check letters, and where a long name is cut.
#include "platform/hidden_name.h"

#include <cstring>

#include "platform/mask_match.h"

namespace platform {

namespace {

constexpr char kProgramMark[] = "przekod~";
constexpr char kSetAsideMark[] = "przekod~kopia~";
constexpr char kWorkDirMark[] = ".przekod~robocze~";
constexpr std::size_t kDigits = 8;
constexpr std::size_t kCheckLetters = 3;
// The check: the bytes summed, each weighted by its place (1, 2, ...),
// modulo a prime below 26^3. A place's weight and a byte's change are both
// below the prime, so a change of any one byte, or two side by side swapped
// (which moves the sum by their difference), always changes the sum.
constexpr unsigned kCheckModulus = 17573;
static_assert(kCheckModulus < 26 * 26 * 26 &&
                  kLongestHiddenName < kCheckModulus,
              "every place weighs less than the modulus");

std::string CheckOf(const std::string& text) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    sum = (sum +
           static_cast<unsigned>(i + 1) * static_cast<unsigned char>(text[i])) %
          kCheckModulus;
  }
  std::string letters(kCheckLetters, 'a');
  for (std::size_t i = kCheckLetters; i-- > 0; sum /= 26) {
    letters[i] = static_cast<char>('a' + sum % 26);
  }
  return letters;
}

std::string DigitsOf(std::uint64_t unique) {
  std::string digits(kDigits, '0');
  for (std::size_t i = kDigits; i-- > 0; unique /= 10) {
    digits[i] = static_cast<char>('0' + unique % 10);
  }
  return digits;
}

std::string Checked(const std::string& text) { return text + CheckOf(text); }

// Whether entry ends in the digits and a check that fits all before it.
bool EndsChecked(const std::string& entry) {
  if (entry.size() < kDigits + kCheckLetters) return false;
  const std::size_t check = entry.size() - kCheckLetters;
  for (std::size_t i = check - kDigits; i < check; ++i) {
    if (entry[i] < '0' || entry[i] > '9') return false;
  }
  return entry.compare(check, kCheckLetters, CheckOf(entry.substr(0, check))) ==
         0;
}

// Whether entry has mark right before its digits.
bool HasMark(const std::string& entry, const char* mark) {
  const std::size_t size = std::strlen(mark);
  const std::size_t tail = size + kDigits + kCheckLetters;
  return entry.size() >= tail &&
         entry.compare(entry.size() - tail, size, mark) == 0;
}

}  // namespace

std::string HiddenName(const std::string& name, LeftoverKind kind,
                       std::uint64_t unique) {
  const std::string suffix =
      (kind == LeftoverKind::kSetAside ? kSetAsideMark : kProgramMark) +
      DigitsOf(unique);
  // The leading dot, the dot (or '~') after NAME, the suffix, the check.
  const std::size_t room =
      kLongestHiddenName - 2 - suffix.size() - kCheckLetters;
  std::size_t keep = name.size();
  const bool cut = keep > room;
  if (cut) {
    keep = room;
    // Never half a letter of a UTF-8 name; any other name is bytes, as its
    // backup name takes it.
    std::u32string letters;
    if (DecodeUtf8(name, &letters)) {
      while ((static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    }
  }
  return Checked("." + name.substr(0, keep) + (cut ? "~" : ".") + suffix);
}

std::string WorkDirName(std::uint64_t unique) {
  return Checked(kWorkDirMark + DigitsOf(unique));
}

bool ParseHiddenName(const std::string& entry, Leftover* leftover) {
  LeftoverKind kind = LeftoverKind::kSetAside;
  const char* mark = kSetAsideMark;
  // The two marks never both fit one name: right before the digits a
  // temporary's has "przekod~", a set-aside name "d~kopia~".
  if (!HasMark(entry, mark)) {
    kind = LeftoverKind::kTemporary;
    mark = kProgramMark;
    if (!HasMark(entry, mark)) return false;
  }
  const std::size_t tail = std::strlen(mark) + kDigits + kCheckLetters;
  // ".", at least one byte of NAME, then its dot or '~'.
  if (entry.size() < 3 + tail || entry[0] != '.' || !EndsChecked(entry)) {
    return false;
  }
  const std::size_t after_name = entry.size() - tail - 1;
  const char separator = entry[after_name];
  if (separator != '.' && separator != '~') return false;
  leftover->temporary = entry;
  leftover->kind = kind;
  leftover->name = separator == '.' ? entry.substr(1, after_name - 1) : "";
  return true;
}

bool IsWorkDirName(const std::string& entry) {
  return entry.size() == std::strlen(kWorkDirMark) + kDigits + kCheckLetters &&
         entry.compare(0, std::strlen(kWorkDirMark), kWorkDirMark) == 0 &&
         EndsChecked(entry);
}

}  // namespace platform
