// Console messages: each line goes out the moment it ends, or, while lines
// are held, at the next SendLines, so that a file's lines go out in one
// system call. Every message ends with a line end.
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

// From now on, until ReleaseLines, the lines ended wait for SendLines (or
// for enough of them to fill a buffer). A run holds them, and sends them
// before anything that may take long (a file's preparation, a key wait,
// the flush), and before each swap, so that a file swapped is always
// named on the console first.
void HoldLines(const platform::Services& sys);
void SendLines(const platform::Services& sys);
// At the end of a file's lines: sent where the report goes to a terminal,
// which shows each file done as it is; elsewhere they go with the next
// file's first lines.
void SendFileLines(const platform::Services& sys);
// Sends what is held; lines go out as they end again.
void ReleaseLines(const platform::Services& sys);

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
