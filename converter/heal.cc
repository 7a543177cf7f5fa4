#include "converter/heal.h"

#include <string>
#include <vector>

#include "converter/backup_name.h"
#include "converter/console.h"

namespace przekod {

namespace {

using platform::FileIdentity;
using platform::Leftover;
using platform::LeftoverKind;

// Killed between the two renames of a swap: the name is missing and its
// original is at the backup. A name that is there (whatever it is) is never
// replaced.
void RestoreName(const platform::Services& sys, const Folder& folder,
                 const std::string& name) {
  const std::string backup = MakeBackupName(name);
  FileIdentity there;
  if (backup == name || sys.identify(folder.dir, name, &there) ||
      !sys.entry_exists(folder.dir, backup) ||
      !sys.rename_no_replace(folder.dir, backup, name)) {
    return;
  }
  Say(sys, "\tUWAGA: przywrocono plik \"");
  SayName(sys, folder.shown + name);
  Say(sys, "\" z kopii zapasowej po przerwanym przebiegu!\n");
}

// An earlier backup of name moved aside by a swap that was killed. Until
// the new file is at name, the backup name is missing or a second name of
// the untouched original (the link made, the rename not): the earlier
// backup goes back there. Once the new file is at name, backup holds the
// newer backup and the earlier one may go. Anything else (name missing
// still, a name whose backup name cannot be told) keeps it where it is.
void PutBackEarlierBackup(const platform::Services& sys, const Folder& folder,
                          const Leftover& aside) {
  const std::string backup = MakeBackupName(aside.name);
  if (backup == aside.name) return;
  FileIdentity at_name;
  FileIdentity at_backup;
  const bool name_there = sys.identify(folder.dir, aside.name, &at_name);
  const bool backup_there = sys.identify(folder.dir, backup, &at_backup);
  if (backup_there) {
    if (!name_there) return;
    const bool second_name =
        at_name.volume == at_backup.volume && at_name.file == at_backup.file;
    if (!second_name) {
      sys.remove_entry(folder.dir, aside.temporary);
      return;
    }
    if (sys.remove_entry(folder.dir, backup) !=
        platform::RemoveResult::kRemoved) {
      return;
    }
  }
  if (!sys.rename_no_replace(folder.dir, aside.temporary, backup)) return;
  Say(sys, "\tUWAGA: przywrocono kopie zapasowa \"");
  SayName(sys, folder.shown + backup);
  Say(sys, "\" po przerwanym przebiegu!\n");
}

}  // namespace

void HealFolder(const platform::Services& sys, const Folder& folder) {
  const std::vector<Leftover> leftovers = sys.find_leftovers(folder.dir);
  // Names first: the backup a name gets back is then free for the earlier
  // backup set aside before it.
  for (const Leftover& leftover : leftovers) {
    if (!leftover.name.empty()) RestoreName(sys, folder, leftover.name);
  }
  for (const Leftover& leftover : leftovers) {
    if (leftover.kind == LeftoverKind::kSetAside && !leftover.name.empty()) {
      PutBackEarlierBackup(sys, folder, leftover);
    }
  }
  for (const Leftover& leftover : leftovers) {
    if (leftover.kind == LeftoverKind::kTemporary) {
      sys.remove_entry(folder.dir, leftover.temporary);
    }
  }
}

}  // namespace przekod
