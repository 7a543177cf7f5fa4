// The byte map over 32 bytes at a time, where the processor has AVX2.
#ifndef PRZEKOD_CONVERTER_MAP_AVX2_H_
#define PRZEKOD_CONVERTER_MAP_AVX2_H_

#include <cstddef>
#include <cstdint>

#include "converter/transcode.h"

namespace przekod {

// True when the AVX2 paths (this one and ScanAvx2) may be called on this
// processor.
bool HaveAvx2();

// Maps the leading whole 32-byte groups of in that have a byte after them
// into out, for a map with ascii_unchanged set; adds the changed bytes to
// *changed and returns how many bytes it took. out is in itself (mapped in
// place, groups of ASCII left unstored) or a block of its own. On the way
// it looks for an LF without a CR before it (previous being the byte before
// in, -1 for none) among them and the byte after them, and sets *bare_lf
// when it meets one; and it adds what it sees to signs: the 00 bytes, the
// high bytes, and those of C0 and above with a continuation after them (not
// the first bytes, nor the last byte's part).
std::size_t MapAvx2(const ByteMap& map, const unsigned char* in,
                    unsigned char* out, std::size_t size,
                    std::uint64_t* changed, int previous, bool* bare_lf,
                    InputSigns* signs);

}  // namespace przekod

#endif  // PRZEKOD_CONVERTER_MAP_AVX2_H_
