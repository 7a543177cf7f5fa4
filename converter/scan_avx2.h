// The detection's counting over 32 bytes at a time, where the processor has
// AVX2 (see HaveAvx2).
#ifndef PRZEKOD_CONVERTER_SCAN_AVX2_H_
#define PRZEKOD_CONVERTER_SCAN_AVX2_H_

#include <cstddef>
#include <cstdint>

#include "converter/standards.h"

namespace przekod {

// For each detectable standard s, row_bits[s - 1][l] marks with bit h - 8
// each high nibble h (8 to F) such that the byte with high nibble h and low
// nibble l is a code of s. A byte b is a code of s exactly when bit
// b / 16 - 8 of row_bits[s - 1][b % 16] is set.
using RowBits = unsigned char[kDetectableCount][16];

// Over the leading whole 32-byte groups of data: adds to rows[s - 1] the
// bytes that are codes of standard s, and sets *zero when a byte is 00.
// Returns how many bytes it took.
std::size_t ScanAvx2(const unsigned char* data, std::size_t size,
                     const RowBits& row_bits, std::uint64_t* rows, bool* zero);

// Over the leading 32-byte groups of data that have three bytes after them:
// adds the bytes of 80 or above to *high_bytes, and for each position whose
// byte and the ones after it form a well-formed UTF-8 sequence of two to
// four bytes, one to *sequences and its length to *covered. Returns how many
// positions it took.
std::size_t CountUtf8Avx2(const unsigned char* data, std::size_t size,
                          std::uint64_t* high_bytes, std::uint64_t* sequences,
                          std::uint64_t* covered);

// Over the leading 32-byte groups of data that have a byte after them: adds
// the bytes of 80 or above to *high_bytes, and the leads (C2 to F4) with a
// continuation (80 to BF) after them to *pairs. Returns how many positions
// it took.
std::size_t CountLeadPairsAvx2(const unsigned char* data, std::size_t size,
                               std::uint64_t* high_bytes, std::uint64_t* pairs);

}  // namespace przekod

#endif  // PRZEKOD_CONVERTER_SCAN_AVX2_H_
