// Converting one file in place.
#ifndef PRZEKOD_CONVERTER_CONVERT_FILE_H_
#define PRZEKOD_CONVERTER_CONVERT_FILE_H_

#include <set>
#include <string>

#include "platform/platform.h"

namespace przekod {

// The directory a run works in, opened once, and what the run has done there.
struct Folder {
  platform::DirHandle dir = platform::kNoDirectory;
  std::string shown;  // the mask's directory part as typed, before names
  bool busy = false;  // another run holds its lock: nothing may change
  // Backup names (as name_key gives them) that this run made or left in
  // place for a file it handled: never to be removed by a later file.
  std::set<std::string> claimed_backups;
  bool wrote = false;  // a file was swapped in: flush before the summary
};

enum class ConvertResult {
  kConverted,  // the file holds the converted text (or already did)
  kFailed,     // the file was left as it was (the console says why)
  kLeftAlone,  // the program's own backup, matched by the mask: untouched,
               // and said so, but no failure
};

// Rewrites name in folder from standard `from` into standard `to` (both in
// 1 to kStandardCount), keeping the old content under the backup name. The
// new text is built in a temporary file and swapped in whole, so the name
// holds either the complete original or the complete conversion at every
// instant. When the new text equals the old, nothing is touched.
ConvertResult ConvertFile(const platform::Services& sys, Folder* folder,
                          const std::string& name, int from, int to);

enum class DetectedResult {
  kConverted,     // as ConvertResult::kConverted
  kFailed,        // as ConvertResult::kFailed
  kUnrecognised,  // no legacy standard found: untouched, nothing said
  kUnreadable,    // the file could not be read: untouched, and said so
  kNotTried,      // nothing done: detect it first, then ConvertFile
};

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

// Says, in the short form's terms, that name could not be read, and why.
void ReportUnreadable(const platform::Services& sys, const Folder& folder,
                      const std::string& name, const platform::Failure& why);

}  // namespace przekod

#endif  // PRZEKOD_CONVERTER_CONVERT_FILE_H_
