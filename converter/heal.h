// Undoing what a killed run left in a folder.
#ifndef PRZEKOD_CONVERTER_HEAL_H_
#define PRZEKOD_CONVERTER_HEAL_H_

#include "converter/convert_file.h"
#include "platform/platform.h"

namespace przekod {

// For a run that holds the folder's lock, before its search: a run killed
// during a swap may have left a file's name missing with its original at the
// backup name, an earlier backup under its set-aside name, and hidden
// temporaries. Each such file gets its backup back under its name (never
// replacing anything), and each earlier backup its backup name unless the
// swap had completed, each with a line saying so; then every temporary left
// there is removed, since none is ever the only copy of a file's content.
void HealFolder(const platform::Services& sys, const Folder& folder);

}  // namespace przekod

#endif  // PRZEKOD_CONVERTER_HEAL_H_
