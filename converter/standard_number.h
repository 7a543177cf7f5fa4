// Reading a standard number from an argument.
#ifndef PRZEKOD_CONVERTER_STANDARD_NUMBER_H_
#define PRZEKOD_CONVERTER_STANDARD_NUMBER_H_

#include <string>

namespace przekod {

// A standard number as typed: leading white space, one optional sign, decimal
// digits up to the first other character (the rest is ignored), accumulated in
// 32 bits that wrap. No digits give 0: "3abc" and "3.9" give 3, "abc" 0.
int ParseStandardNumber(const std::string& text);

}  // namespace przekod

#endif  // PRZEKOD_CONVERTER_STANDARD_NUMBER_H_
