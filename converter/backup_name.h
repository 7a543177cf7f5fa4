// The name a file's old content is kept under.
#ifndef PRZEKOD_CONVERTER_BACKUP_NAME_H_
#define PRZEKOD_CONVERTER_BACKUP_NAME_H_

#include <string>

namespace przekod {

// The character after the last dot becomes a tilde (list.txt gives list.~xt,
// a. gives a.~, and in a valid UTF-8 name the whole letter: plik.żx gives
// plik.~x; in other names one byte); a name with no dot, or whose only dot
// leads it, gains ".~" (notes.~, .profile.~). A name that already has a
// tilde there is its own backup name.
std::string MakeBackupName(const std::string& name);

}  // namespace przekod

#endif  // PRZEKOD_CONVERTER_BACKUP_NAME_H_
