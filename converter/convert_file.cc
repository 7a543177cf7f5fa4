// ConvertFile and ConvertDetectedFile: a file prepared through the main
// thread's blocks, then committed.
#include "converter/convert_file.h"

#include <string>

#include "converter/buffers.h"

namespace przekod {

namespace {

using platform::Services;

}  // namespace

ConvertResult ConvertFile(const Services& sys, Folder* folder,
                          const std::string& name, int from, int to) {
  // The lambda borrows this call's arguments by reference, so it must run before the call returns
  // and must not be kept.
  return ConvertPreparedFile(sys, folder, name, from, to, [&] {
    // Asked inside the lambda, so a file refused before it is read costs no backup lookup.
    return PrepareFile(sys, folder->dir, name, from, to, MainBlocks(),
                       MayHaveBackup(sys, *folder, name));
  });
}

DetectedResult ConvertDetectedFile(const Services& sys, Folder* folder,
                                   const std::string& name, int to) {
  // The result is passed on as it is: on kNotTried nothing here falls back to ConvertFile, so the
  // caller has to.
  return ConvertPreparedDetectedFile(sys, folder, name, to, [&] {
    return PrepareDetectedFile(sys, folder->dir, name, to, MainBlocks(),
                               MayHaveBackup(sys, *folder, name));
  });
}

}  // namespace przekod
