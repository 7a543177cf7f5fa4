// Undoing what a killed run left in a folder.
#ifndef PRZEKOD_CONVERTER_HEAL_H_
#define PRZEKOD_CONVERTER_HEAL_H_

#include "converter/convert_file.h"
#include "platform/platform.h"

namespace przekod {

// For a run that holds the folder's lock, before its search: a run killed
// between the two renames of a swap left a file's name missing, its original
// at the backup name and hidden temporaries. Each such file gets its backup
// back under its name (never replacing anything), with a line saying so;
// then every temporary left there is removed, since none is ever the only
// copy of a file's content.
void HealFolder(const platform::Services& sys, const Folder& folder);

}  // namespace przekod

#endif  // PRZEKOD_CONVERTER_HEAL_H_
