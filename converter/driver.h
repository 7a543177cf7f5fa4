// The command-line driver: usage screen, the batch loop over a mask, summary.
#ifndef PRZEKOD_CONVERTER_DRIVER_H_
#define PRZEKOD_CONVERTER_DRIVER_H_

#include <string>
#include <vector>

#include "platform/platform.h"

namespace przekod {

// Runs the program over args (its own path first) and returns the exit
// status: 1 when a file could not be converted, 0 otherwise.
int RunPrzekod(const platform::Services& sys,
               const std::vector<std::string>& args);

}  // namespace przekod

#endif  // PRZEKOD_CONVERTER_DRIVER_H_
