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

// Decides, for a run, whether each BLAD and UWAGA line (and the przyczyna
// line under it) is also written to standard error: where the report goes
// to a file or a pipe and standard error to a terminal, so that they are
// seen. The copy names the file it is about: przekod: "old/a.txt": BLAD: ...
void CopyErrorsWhereUnseen(const platform::Services& sys);

// The file the lines said from now on are about, as shown (the mask's
// directory part and the name); "" for none.
void ReportAbout(std::string_view path);

}  // namespace przekod

#endif  // PRZEKOD_CONVERTER_CONSOLE_H_
