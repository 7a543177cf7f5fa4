#include "converter/console.h"

#include <string>

namespace przekod {

namespace {

// The pieces of the line being built. A line goes out whole the moment its
// end is said, so it is on the screen before a key wait or the next file,
// at one system call a line rather than one a piece.
std::string& Line() {
  static std::string line;
  return line;
}

bool console_failed = false;

void Put(const platform::Services& sys, std::string_view text) {
  std::string& line = Line();
  line.append(text.data(), text.size());
  const std::string::size_type end = line.rfind('\n');
  if (end == std::string::npos) return;
  if (!sys.write_console(line.data(), end + 1)) console_failed = true;
  line.erase(0, end + 1);
}

}  // namespace

void Say(const platform::Services& sys, std::string_view text) {
  Put(sys, text);
}

bool TakeConsoleFailure() {
  const bool failed = console_failed;
  console_failed = false;
  return failed;
}

void SayNumber(const platform::Services& sys, std::int64_t number) {
  char digits[24];
  char* p = digits + sizeof digits;
  // Work on the magnitude as unsigned so the most negative value prints too.
  std::uint64_t magnitude = number < 0 ? 0 - static_cast<std::uint64_t>(number)
                                       : static_cast<std::uint64_t>(number);
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (number < 0) *--p = '-';
  Put(sys, std::string_view(
               p, static_cast<std::size_t>(digits + sizeof digits - p)));
}

// Control characters are shown as '?': the C0 ones and DEL, and the C1
// ones (80 to 9F), which terminals also obey: as U+0080 to U+009F in UTF-8
// (C2 80 to C2 9F), and as lone bytes on a terminal of single bytes (9B
// opens a control sequence there, as ESC [ does).
namespace {

// Whether name[i], a byte of 80 to BF, belongs to a whole UTF-8 sequence
// begun before it (then it is part of a letter, not a control).
bool IsContinuation(std::string_view name, std::size_t i) {
  std::size_t lead = i;
  int behind = 0;
  while (lead > 0 && behind < 3 &&
         (static_cast<unsigned char>(name[lead - 1]) & 0xC0) == 0x80) {
    --lead;
    ++behind;
  }
  if (lead == 0) return false;
  const auto first = static_cast<unsigned char>(name[lead - 1]);
  const int length = first >= 0xF0 && first <= 0xF4   ? 4
                     : first >= 0xE0 && first <= 0xEF ? 3
                     : first >= 0xC2 && first <= 0xDF ? 2
                                                      : 0;
  if (behind + 1 >= length || lead - 1 + length > name.size()) return false;
  for (std::size_t k = lead; k < lead - 1 + length; ++k) {
    if ((static_cast<unsigned char>(name[k]) & 0xC0) != 0x80) return false;
  }
  return true;
}

}  // namespace

void SayName(const platform::Services& sys, std::string_view name) {
  std::string shown;
  shown.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    const auto next =
        i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0;
    if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
      shown += '?';
      ++i;
    } else if (byte < 0x20 || byte == 0x7F ||
               (byte >= 0x80 && byte <= 0x9F && !IsContinuation(name, i))) {
      shown += '?';
    } else {
      shown += name[i];
    }
  }
  Put(sys, shown);
}

}  // namespace przekod
