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

void SayName(const platform::Services& sys, std::string_view name) {
  std::string shown(name);
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  Put(sys, shown);
}

}  // namespace przekod
