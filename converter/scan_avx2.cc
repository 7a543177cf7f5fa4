// The detection's counting over 32 bytes at a time (AVX2), the same
// counts as the plain loop.
#include "converter/scan_avx2.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define PRZEKOD_HAVE_X86 1
#endif

namespace przekod {

#ifdef PRZEKOD_HAVE_X86

// A byte's high nibble picks one bit (none below 8); the standard's table,
// looked up by the low nibble, says which high nibbles make a code with it:
// the byte is a code when the two share the bit. Counts are kept in
// byte-wide lanes, summed before they can overflow. No branch depends on the
// text: skipping groups of ASCII alone, a tenth of Polish text, cost more in
// mispredictions than it saved.
__attribute__((target("avx2"))) std::size_t ScanAvx2(const unsigned char* data,
                                                     std::size_t size,
                                                     const RowBits& row_bits,
                                                     std::uint64_t* rows,
                                                     bool* zero) {
  __m256i table[kDetectableCount];
  for (int s = 0; s < kDetectableCount; ++s) {
    table[s] = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(row_bits[s])));
  }
  const __m256i nibble_bit =
      _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 4, 8, 16, 32, 64, -128,  //
                       0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 4, 8, 16, 32, 64, -128);
  const __m256i low_nibble = _mm256_set1_epi8(0x0F);
  const __m256i one = _mm256_set1_epi8(1);
  const __m256i nothing = _mm256_setzero_si256();
  __m256i zeros = nothing;
  std::size_t i = 0;
  while (i + 32 <= size) {
    __m256i lanes[kDetectableCount];
    for (__m256i& lane : lanes) lane = nothing;
    // At most 255 groups before the byte-wide lanes are summed.
    for (int group = 0; group < 255 && i + 32 <= size; ++group, i += 32) {
      const __m256i bytes =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
      zeros = _mm256_or_si256(zeros, _mm256_cmpeq_epi8(bytes, nothing));
      const __m256i low = _mm256_and_si256(bytes, low_nibble);
      const __m256i high = _mm256_shuffle_epi8(
          nibble_bit,
          _mm256_and_si256(_mm256_srli_epi16(bytes, 4), low_nibble));
      for (int s = 0; s < kDetectableCount; ++s) {
        const __m256i shared =
            _mm256_and_si256(high, _mm256_shuffle_epi8(table[s], low));
        lanes[s] = _mm256_add_epi8(lanes[s], _mm256_min_epu8(shared, one));
      }
    }
    for (int s = 0; s < kDetectableCount; ++s) {
      // Stored, not extracted: 32-bit x86 has no 64-bit extract.
      alignas(32) std::uint64_t sums[4];
      _mm256_store_si256(reinterpret_cast<__m256i*>(sums),
                         _mm256_sad_epu8(lanes[s], nothing));
      rows[s] += sums[0] + sums[1] + sums[2] + sums[3];
    }
  }
  if (_mm256_movemask_epi8(zeros) != 0) *zero = true;
  return i;
}

#define PRZEKOD_AVX2 __attribute__((target("avx2")))

PRZEKOD_AVX2 inline __m256i Below(__m256i x, int bound) {  // signed x < bound
  return _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(bound)), x);
}
PRZEKOD_AVX2 inline __m256i Above(__m256i x, int bound) {  // signed x > bound
  return _mm256_cmpgt_epi8(x, _mm256_set1_epi8(static_cast<char>(bound)));
}
PRZEKOD_AVX2 inline __m256i Is(__m256i x, int value) {
  return _mm256_cmpeq_epi8(x, _mm256_set1_epi8(static_cast<char>(value)));
}
PRZEKOD_AVX2 inline std::uint64_t Sum(__m256i lanes) {
  // Stored, not extracted: 32-bit x86 has no 64-bit extract.
  alignas(32) std::uint64_t sums[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(sums),
                     _mm256_sad_epu8(lanes, _mm256_setzero_si256()));
  return sums[0] + sums[1] + sums[2] + sums[3];
}

// Each position is tried as a lead with the three bytes after it, loaded
// one byte further each; the byte ranges are signed compares (80 to BF are
// -128 to -65). Counts are kept in byte-wide lanes (a lane's length adds at
// most 4 a group), summed before they can overflow. No branch depends on the
// text.
PRZEKOD_AVX2 std::size_t CountUtf8Avx2(const unsigned char* data,
                                       std::size_t size,
                                       std::uint64_t* high_bytes,
                                       std::uint64_t* sequences,
                                       std::uint64_t* covered) {
  const __m256i two_bytes = _mm256_set1_epi8(2);
  const __m256i three_bytes = _mm256_set1_epi8(3);
  const __m256i four_bytes = _mm256_set1_epi8(4);
  std::size_t i = 0;
  while (i + 35 <= size) {
    __m256i high = _mm256_setzero_si256();
    __m256i formed = high;
    __m256i bytes = high;
    for (int group = 0; group < 63 && i + 35 <= size; ++group, i += 32) {
      const __m256i b0 =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
      const __m256i b1 =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 1));
      // Compares give -1 where true.
      high = _mm256_sub_epi8(high, Below(b0, 0));
      const __m256i cont1 = Below(b1, -64);
      // No lead (C2-F4) with a continuation after it: no sequence begins
      // in the group. So it is in most groups of legacy text, where two
      // high bytes seldom stand together, and the rest is left out.
      const __m256i any_lead = _mm256_and_si256(Above(b0, -63), Below(b0, -11));
      if (_mm256_testz_si256(any_lead, cont1)) continue;
      const __m256i b2 =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 2));
      const __m256i b3 =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 3));
      const __m256i cont2 = Below(b2, -64);
      const __m256i cont3 = Below(b3, -64);
      // C2-DF, E0-EF, F0-F4.
      const __m256i lead2 = _mm256_and_si256(Above(b0, -63), Below(b0, -32));
      const __m256i lead3 = _mm256_and_si256(Above(b0, -33), Below(b0, -16));
      const __m256i lead4 = _mm256_and_si256(Above(b0, -17), Below(b0, -11));
      // E0 needs A0 or more, ED 9F or less, F0 90 or more, F4 8F or less.
      const __m256i bad = _mm256_or_si256(
          _mm256_or_si256(_mm256_and_si256(Is(b0, 0xE0), Below(b1, -96)),
                          _mm256_and_si256(Is(b0, 0xED), Above(b1, -97))),
          _mm256_or_si256(_mm256_and_si256(Is(b0, 0xF0), Below(b1, -112)),
                          _mm256_and_si256(Is(b0, 0xF4), Above(b1, -113))));
      const __m256i second = _mm256_andnot_si256(bad, cont1);
      const __m256i two = _mm256_and_si256(lead2, cont1);
      const __m256i three =
          _mm256_and_si256(_mm256_and_si256(lead3, second), cont2);
      const __m256i four = _mm256_and_si256(_mm256_and_si256(lead4, second),
                                            _mm256_and_si256(cont2, cont3));
      formed = _mm256_sub_epi8(
          formed, _mm256_or_si256(_mm256_or_si256(two, three), four));
      bytes = _mm256_add_epi8(
          bytes,
          _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(two, two_bytes),
                                          _mm256_and_si256(three, three_bytes)),
                          _mm256_and_si256(four, four_bytes)));
    }
    *high_bytes += Sum(high);
    *sequences += Sum(formed);
    *covered += Sum(bytes);
  }
  return i;
}

// The first half of CountUtf8Avx2 alone, with no branch: a test of whether
// a part needs the rest.
PRZEKOD_AVX2 std::size_t CountLeadPairsAvx2(const unsigned char* data,
                                            std::size_t size,
                                            std::uint64_t* high_bytes,
                                            std::uint64_t* pairs) {
  std::size_t i = 0;
  while (i + 33 <= size) {
    __m256i high = _mm256_setzero_si256();
    __m256i paired = high;
    for (int group = 0; group < 255 && i + 33 <= size; ++group, i += 32) {
      const __m256i b0 =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
      const __m256i b1 =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 1));
      high = _mm256_sub_epi8(high, Below(b0, 0));
      const __m256i lead = _mm256_and_si256(Above(b0, -63), Below(b0, -11));
      paired = _mm256_sub_epi8(paired, _mm256_and_si256(lead, Below(b1, -64)));
    }
    *high_bytes += Sum(high);
    *pairs += Sum(paired);
  }
  return i;
}

#else

std::size_t CountLeadPairsAvx2(const unsigned char*, std::size_t,
                               std::uint64_t*, std::uint64_t*) {
  return 0;
}

std::size_t CountUtf8Avx2(const unsigned char*, std::size_t, std::uint64_t*,
                          std::uint64_t*, std::uint64_t*) {
  return 0;
}

std::size_t ScanAvx2(const unsigned char*, std::size_t, const RowBits&,
                     std::uint64_t*, bool*) {
  return 0;
}

#endif

}  // namespace przekod
