// Converting one file in place: its preparation (prepare.h) and its commit
// (commit.h) one after the other, as the main thread does a file alone.
// Includes the three parts (report.h too), all a caller needs.
#ifndef PRZEKOD_CONVERTER_CONVERT_FILE_H_
#define PRZEKOD_CONVERTER_CONVERT_FILE_H_

#include <string>

#include "converter/commit.h"
#include "converter/prepare.h"
#include "converter/report.h"
#include "platform/platform.h"

namespace przekod {

// Rewrites name in folder from standard `from` into standard `to` (both in
// 1 to kStandardCount), keeping the old content under the backup name. The
// new text is built in a temporary file and swapped in whole, so the name
// holds either the complete original or the complete conversion at every
// instant. When the new text equals the old, nothing is touched.
ConvertResult ConvertFile(const platform::Services& sys, Folder* folder,
                          const std::string& name, int from, int to);

// The short form in one read of the file: guesses the standard from its
// first block, converts on that guess while the whole file is counted, and
// keeps the result only when the whole file's standard is the guess; else
// it converts again from that standard. The console and the files end as
// DetectStandard followed by ConvertFile leave them. to must be in 1 to
// kStandardCount, but for a busy folder, where every file is refused
// unread.
DetectedResult ConvertDetectedFile(const platform::Services& sys,
                                   Folder* folder, const std::string& name,
                                   int to);

}  // namespace przekod

#endif  // PRZEKOD_CONVERTER_CONVERT_FILE_H_
