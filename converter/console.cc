#include "converter/console.h"

#include <string>

namespace przekod {

void Say(const platform::Services& sys, std::string_view text) {
  sys.write_console(text.data(), text.size());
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
  sys.write_console(p, static_cast<std::size_t>(digits + sizeof digits - p));
}

void SayName(const platform::Services& sys, std::string_view name) {
  std::string shown(name);
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  sys.write_console(shown.data(), shown.size());
}

}  // namespace przekod
