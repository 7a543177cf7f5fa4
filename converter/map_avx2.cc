#include "converter/map_avx2.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define PRZEKOD_HAVE_X86 1
#endif

namespace przekod {

#ifdef PRZEKOD_HAVE_X86

bool HaveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}

// Each row of sixteen map entries (80-8F, ..., F0-FF) is a shuffle table
// indexed by a byte's low nibble; a byte takes the entry of its own row.
// Rows the map leaves alone are skipped. The LF test rides along, so a CR LF
// text needs no second walk to find its line ends.
__attribute__((target("avx2"))) std::size_t MapAvx2(
    const ByteMap& map, unsigned char* data, std::size_t size,
    std::uint64_t* changed, int previous, bool* bare_lf) {
  __m256i table[8];
  __m256i row_of[8];
  int rows = 0;
  for (int row = 8; row < 16; ++row) {
    if ((map.changed_rows >> row & 1) == 0) continue;
    table[rows] = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(map.to + 16 * row)));
    row_of[rows] = _mm256_set1_epi8(static_cast<char>(row));
    ++rows;
  }
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i cr = _mm256_set1_epi8('\r');
  std::uint32_t cr_before = previous == '\r' ? 1 : 0;  // carried across groups
  std::uint32_t bare = 0;
  std::uint64_t count = 0;
  std::size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    auto* at = reinterpret_cast<__m256i*>(data + i);
    const __m256i bytes = _mm256_loadu_si256(at);
    const auto lfs = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, lf)));
    const auto crs = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, cr)));
    bare |= lfs & ~((crs << 1) | cr_before);
    cr_before = crs >> 31;
    if (_mm256_movemask_epi8(bytes) == 0) continue;  // ASCII only
    const __m256i low = _mm256_and_si256(bytes, nibble);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble);
    __m256i mapped = bytes;
    for (int r = 0; r < rows; ++r) {
      const __m256i in_row = _mm256_cmpeq_epi8(high, row_of[r]);
      mapped = _mm256_blendv_epi8(mapped, _mm256_shuffle_epi8(table[r], low),
                                  in_row);
    }
    _mm256_storeu_si256(at, mapped);
    const unsigned same = static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(mapped, bytes)));
    count += static_cast<unsigned>(__builtin_popcount(~same));
  }
  *changed += count;
  if (bare != 0) *bare_lf = true;
  return i;
}

#else

bool HaveAvx2() { return false; }

std::size_t MapAvx2(const ByteMap&, unsigned char*, std::size_t, std::uint64_t*,
                    int, bool*) {
  return 0;
}

#endif

}  // namespace przekod
