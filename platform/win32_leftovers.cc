// The Windows program's hidden files left in a directory by an earlier run
// (temporaries, set-aside backups), told by their names and found for the
// healing.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/hidden_name.h"
#include "platform/win32_internal.h"

namespace platform::internal {

namespace {

// Whether a name found is one of this program's hidden files.
bool ParseLeftoverName(const std::wstring& name, Leftover* leftover) {
  std::string utf8;
  return !name.empty() && name[0] == L'.' && ToUtf8(name, &utf8) &&
         ParseHiddenName(utf8, leftover);
}

}  // namespace

bool IsLeftoverName(const std::wstring& name) {
  Leftover unused;
  return ParseLeftoverName(name, &unused);
}

std::vector<Leftover> FindLeftovers(DirHandle dir) {
  std::vector<Leftover> found;
  WIN32_FIND_DATAW entry;
  const HANDLE search =
      FindFirstFileExW((Dir(dir).path + L".*").c_str(), FindExInfoBasic, &entry,
                       FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return found;
  do {
    const std::wstring name = entry.cFileName;
    if ((entry.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      continue;
    }
    Leftover leftover;
    if (ParseLeftoverName(name, &leftover)) found.push_back(leftover);
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  std::sort(found.begin(), found.end(),
            [](const Leftover& a, const Leftover& b) {
              return a.temporary < b.temporary;
            });
  return found;
}

}  // namespace platform::internal
