// SplitCommandLine: the Windows rules for quotes and backslashes.
#include "platform/command_line.h"

namespace platform {

// One pass gathers bytes in current until a blank outside quotes, or the end of the line,
// completes the argument.
std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> args;
  std::string current;
  bool in_argument = false;  // distinguishes "" (an argument) from nothing
  bool quoted = false;
  for (std::string::size_type i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\' && i + 1 < line.size() && line[i + 1] == '"') {
      current += '"';
      in_argument = true;
      // Skips the quote as well, or the next round would toggle quoted.
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
      in_argument = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      // In a run of blanks only the first can push.
      if (in_argument) args.push_back(current);
      current.clear();
      in_argument = false;
    } else {
      current += c;
      in_argument = true;
    }
  }
  // Takes the last argument, even one whose quote was never closed.
  if (in_argument) args.push_back(current);
  return args;
}

}  // namespace platform
