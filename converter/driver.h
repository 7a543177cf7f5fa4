// The command-line driver: usage screen, the batch loop over a mask, summary.
#ifndef PRZEKOD_CONVERTER_DRIVER_H_
#define PRZEKOD_CONVERTER_DRIVER_H_

#include <string>
#include <vector>

#include "platform/platform.h"

namespace przekod {

// A standard number as typed: leading white space, one optional sign, decimal
// digits up to the first other character (the rest is ignored), accumulated in
// 32 bits that wrap. No digits give 0: "3abc" and "3.9" give 3, "abc" 0.
int ParseStandardNumber(const std::string& text);

// Runs the program over args (its own path first) and returns the exit
// status: 1 when a file could not be converted, 0 otherwise.
int RunPrzekod(const platform::Services& sys,
               const std::vector<std::string>& args);

}  // namespace przekod

#endif  // PRZEKOD_CONVERTER_DRIVER_H_
