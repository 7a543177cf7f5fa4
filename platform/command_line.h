// Splitting a Windows command line into arguments.
#ifndef PRZEKOD_PLATFORM_COMMAND_LINE_H_
#define PRZEKOD_PLATFORM_COMMAND_LINE_H_

#include <string>
#include <vector>

namespace platform {

// Arguments are separated by runs of spaces and tabs. A double quote opens a
// section that runs to the next one; the quotes are dropped, and quoted and
// unquoted pieces that touch form one argument. A backslash right before a
// double quote stands for a literal quote; other backslashes are plain. ""
// is an empty argument. No wildcard is expanded.
std::vector<std::string> SplitCommandLine(const std::string& line);

}  // namespace platform

#endif  // PRZEKOD_PLATFORM_COMMAND_LINE_H_
