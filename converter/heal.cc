#include "converter/heal.h"

#include <string>
#include <vector>

#include "converter/backup_name.h"
#include "converter/console.h"

namespace przekod {

void HealFolder(const platform::Services& sys, const Folder& folder) {
  const std::vector<platform::Leftover> leftovers =
      sys.find_leftovers(folder.dir);
  for (const platform::Leftover& leftover : leftovers) {
    const std::string& name = leftover.name;
    if (name.empty()) continue;
    const std::string backup = MakeBackupName(name);
    platform::FileIdentity there;
    // A name that is there (whatever it is) is never replaced.
    if (backup == name || sys.identify(folder.dir, name, &there) ||
        !sys.entry_exists(folder.dir, backup) ||
        !sys.rename_no_replace(folder.dir, backup, name)) {
      continue;
    }
    Say(sys, "\tUWAGA: przywrocono plik \"");
    SayName(sys, folder.shown + name);
    Say(sys, "\" z kopii zapasowej po przerwanym przebiegu!\n");
  }
  for (const platform::Leftover& leftover : leftovers) {
    sys.remove_entry(folder.dir, leftover.temporary);
  }
}

}  // namespace przekod
