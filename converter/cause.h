// The words for why the system refused a call, said under a BLAD or UWAGA
// line.
#ifndef PRZEKOD_CONVERTER_CAUSE_H_
#define PRZEKOD_CONVERTER_CAUSE_H_

#include "platform/platform.h"

namespace przekod {

// "\t\tprzyczyna: brak uprawnien\n" and the like; nothing when the system
// gave no cause.
void SayCause(const platform::Services& sys, const platform::Failure& failure);

}  // namespace przekod

#endif  // PRZEKOD_CONVERTER_CAUSE_H_
