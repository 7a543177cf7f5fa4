// MakeBackupName: the tilde rule for the name a file's old content is kept
// under.
#include "converter/backup_name.h"

#include "platform/mask_match.h"

namespace przekod {

std::string MakeBackupName(const std::string& name) {
  const std::string::size_type dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name + ".~";
  std::string backup = name;
  if (dot + 1 == backup.size()) return backup + '~';
  // The whole letter of a UTF-8 name (ż is two bytes): one byte of it would
  // leave a name that is no text. Other names keep the byte rule.
  std::string::size_type end = dot + 2;
  std::u32string letters;
  if (platform::DecodeUtf8(name, &letters)) {
    while (end < name.size() &&
           (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) {
      ++end;
    }
  }
  return backup.replace(dot + 1, end - dot - 1, "~");
}

}  // namespace przekod
