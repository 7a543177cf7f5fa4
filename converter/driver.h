// The command-line driver: usage screen, the batch loop over a mask, summary.
#ifndef PRZEKOD_CONVERTER_DRIVER_H_
#define PRZEKOD_CONVERTER_DRIVER_H_

#include <string>
#include <vector>

#include "platform/platform.h"

namespace przekod {

// Runs the program over args (its own path first) and returns the exit
// status: 0 for the usage screen, or when every matched file was converted
// or left as it was (already right, not recognised, the program's own
// backup); 1 when at least one file was refused or failed (an invalid
// standard included); 2 when the folder could not be searched. An
// interrupt ends the process from the platform layer, by its signal.
int RunPrzekod(const platform::Services& sys,
               const std::vector<std::string>& args);

}  // namespace przekod

#endif  // PRZEKOD_CONVERTER_DRIVER_H_
