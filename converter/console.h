// Console messages: each line goes out the moment it ends, so it is on the
// screen before the program waits for a key or starts on the next file.
// Every message ends with a line end.
#ifndef PRZEKOD_CONVERTER_CONSOLE_H_
#define PRZEKOD_CONVERTER_CONSOLE_H_

#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace przekod {

void Say(const platform::Services& sys, std::string_view text);
// Plain decimal, a minus sign when negative, nothing else.
void SayNumber(const platform::Services& sys, std::int64_t number);
// A file name or mask as its bytes, but the control bytes 00 to 1F and 7F
// as '?': a name must not drive the terminal or forge a report line.
void SayName(const platform::Services& sys, std::string_view name);

// Whether a line could not be written since the last call; clears it.
bool TakeConsoleFailure();

}  // namespace przekod

#endif  // PRZEKOD_CONVERTER_CONSOLE_H_
