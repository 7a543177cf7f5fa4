// Say and its kin: whole lines to the console, names shown safely, and a
// copy of each error where the console cannot be seen.
#include "converter/console.h"

#include <algorithm>
#include <string>

namespace przekod {

namespace {

// The pieces of the line being built. A line goes out whole the moment its
// end is said, at one system call a line rather than one a piece; while
// lines are held, it waits with the others for the next SendLines.
std::string& Line() {
  static std::string line;
  return line;
}

// The lines held: ended, not yet written.
struct Held {
  bool on = false;
  bool on_terminal = false;
  std::string lines;
};
Held& HeldLines() {
  static Held held;
  return held;
}

// Lines held past this are written at once: a long report costs no more
// memory than this.
constexpr std::size_t kMostHeld = 16 * 1024;

bool console_failed = false;

// Control characters are shown as '?': the C0 ones and DEL, and the C1
// ones (80 to 9F), which terminals also obey: as U+0080 to U+009F in UTF-8
// (C2 80 to C2 9F), and as lone bytes on a terminal of single bytes (9B
// opens a control sequence there, as ESC [ does).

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

std::string Shown(std::string_view name) {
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
  return shown;
}

// The copies on standard error: whether they are made, the file the lines
// are about, and whether the last line was one copied (a przyczyna line
// goes with it).
struct ErrorCopy {
  bool on = false;
  std::string about;
  bool after_copied = false;
};
ErrorCopy& Copy() {
  static ErrorCopy copy;
  return copy;
}

bool StartsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

// Writes line (without its line end) to standard error too when it is a
// BLAD or UWAGA line, or the cause under one. A copy that cannot be
// written changes nothing: the report is what counts.
void CopyIfError(const platform::Services& sys, std::string_view line) {
  ErrorCopy& copy = Copy();
  const std::string_view text =
      line.substr(std::min(line.find_first_not_of('\t'), line.size()));
  const bool error = StartsWith(text, "BLAD:") || StartsWith(text, "UWAGA");
  const bool cause = copy.after_copied && StartsWith(text, "przyczyna:");
  copy.after_copied = error;
  if (!error && !cause) return;
  std::string out = "przekod: ";
  if (!copy.about.empty()) out += "\"" + Shown(copy.about) + "\": ";
  out.append(text.data(), text.size());
  out += '\n';
  sys.write_error(out.data(), out.size());
}

void Write(const platform::Services& sys, std::string_view lines) {
  if (!lines.empty() && !sys.write_console(lines.data(), lines.size())) {
    console_failed = true;
  }
}

void Put(const platform::Services& sys, std::string_view text) {
  std::string& line = Line();
  line.append(text.data(), text.size());
  const std::string::size_type end = line.rfind('\n');
  if (end == std::string::npos) return;
  Held& held = HeldLines();
  if (held.on) {
    held.lines.append(line, 0, end + 1);
    if (held.lines.size() >= kMostHeld) {
      Write(sys, held.lines);
      held.lines.clear();
    }
  } else {
    Write(sys, std::string_view(line).substr(0, end + 1));
  }
  // The copy on standard error goes as the line ends, held or not: it is
  // what the user watches.
  if (Copy().on) {
    for (std::string::size_type at = 0; at <= end;) {
      const std::string::size_type stop = line.find('\n', at);
      CopyIfError(sys, std::string_view(line).substr(at, stop - at));
      at = stop + 1;
    }
  }
  line.erase(0, end + 1);
}

}  // namespace

void Say(const platform::Services& sys, std::string_view text) {
  Put(sys, text);
}

void HoldLines(const platform::Services& sys) {
  Held& held = HeldLines();
  held.on = true;
  held.on_terminal = sys.is_terminal(platform::Stream::kOutput);
}

void SendLines(const platform::Services& sys) {
  Held& held = HeldLines();
  Write(sys, held.lines);
  held.lines.clear();
}

void SendFileLines(const platform::Services& sys) {
  if (HeldLines().on_terminal) SendLines(sys);
}

void ReleaseLines(const platform::Services& sys) {
  SendLines(sys);
  HeldLines().on = false;
}

bool TakeConsoleFailure() {
  const bool failed = console_failed;
  console_failed = false;
  return failed;
}

void CopyErrorsWhereUnseen(const platform::Services& sys) {
  ErrorCopy& copy = Copy();
  copy.on = !sys.is_terminal(platform::Stream::kOutput) &&
            sys.is_terminal(platform::Stream::kError);
  copy.about.clear();
  copy.after_copied = false;
}

void ReportAbout(std::string_view path) {
  Copy().about.assign(path.data(), path.size());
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
  Put(sys, Shown(name));
}

}  // namespace przekod
