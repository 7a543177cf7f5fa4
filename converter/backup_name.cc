#include "converter/backup_name.h"

namespace przekod {

std::string MakeBackupName(const std::string& name) {
  const std::string::size_type dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name + ".~";
  std::string backup = name;
  if (dot + 1 == backup.size()) {
    backup += '~';
  } else {
    backup[dot + 1] = '~';
  }
  return backup;
}

}  // namespace przekod
