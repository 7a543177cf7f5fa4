// The byte map and the bare-LF test over 32 bytes at a time (AVX2).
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

namespace {

__attribute__((target("avx2"))) std::uint64_t LaneSum(__m256i lanes) {
  // Stored, not extracted: 32-bit x86 has no 64-bit extract.
  alignas(32) std::uint64_t sums[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(sums),
                     _mm256_sad_epu8(lanes, _mm256_setzero_si256()));
  return sums[0] + sums[1] + sums[2] + sums[3];
}

}  // namespace

// Each row of sixteen map entries (80-8F, ..., F0-FF) is a shuffle table
// indexed by a byte's low nibble; a byte takes the entry of its own row.
// Rows the map leaves alone are skipped. The LF test rides along, so a CR LF
// text needs no second walk to find its line ends, and so do the signs of
// text of today. Both look at each byte with the one after it, loaded
// before the group is stored; that load costs less than the masks and
// shifts the LF test took without it, which pays for most of the signs.
__attribute__((target("avx2,popcnt"))) std::size_t MapAvx2(
    const ByteMap& map, const unsigned char* in, unsigned char* out,
    std::size_t size, std::uint64_t* changed, int previous, bool* bare_lf,
    InputSigns* signs) {
  // Out of place every group is stored; in place only those it changes.
  const bool copy = out != in;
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
  // The leads' rows are C to F; 80 to BF are -128 to -65 signed.
  const __m256i below_lead_rows = _mm256_set1_epi8(0x0B);
  const __m256i above_continuations = _mm256_set1_epi8(-64);
  const __m256i nothing = _mm256_setzero_si256();
  // Each group looks at the LFs one byte on, each with the byte before it;
  // the first byte is looked at here.
  __m256i bare = nothing;
  bool bare_first = size > 0 && in[0] == '\n' && previous != '\r';
  std::uint64_t count = 0;
  __m256i least = _mm256_set1_epi8(-1);  // 00 stays 00 when a byte is
  std::uint64_t high_bytes = 0;
  std::uint64_t lead_pairs = 0;
  std::size_t i = 0;
  while (i + 33 <= size) {
    // Counts in byte-wide lanes, summed before they can overflow: fewer
    // steps a group than a popcount of a mask.
    __m256i same_lanes = nothing;
    __m256i pair_lanes = nothing;
    std::uint64_t mapped_groups = 0;
    for (int group = 0; group < 255 && i + 33 <= size; ++group, i += 32) {
      auto* at = reinterpret_cast<__m256i*>(out + i);
      const __m256i bytes =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
      const __m256i after =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 1));
      bare = _mm256_or_si256(bare,
                             _mm256_andnot_si256(_mm256_cmpeq_epi8(bytes, cr),
                                                 _mm256_cmpeq_epi8(after, lf)));
      least = _mm256_min_epu8(least, bytes);
      const auto highs =
          static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes));
      if (highs == 0) {  // ASCII only
        if (copy) _mm256_storeu_si256(at, bytes);
        continue;
      }
      high_bytes += static_cast<unsigned>(__builtin_popcount(highs));
      const __m256i low = _mm256_and_si256(bytes, nibble);
      const __m256i high =
          _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble);
      // Compares give -1 where true.
      pair_lanes = _mm256_sub_epi8(
          pair_lanes,
          _mm256_and_si256(_mm256_cmpgt_epi8(high, below_lead_rows),
                           _mm256_cmpgt_epi8(above_continuations, after)));
      __m256i mapped = bytes;
      for (int r = 0; r < rows; ++r) {
        const __m256i in_row = _mm256_cmpeq_epi8(high, row_of[r]);
        mapped = _mm256_blendv_epi8(mapped, _mm256_shuffle_epi8(table[r], low),
                                    in_row);
      }
      _mm256_storeu_si256(at, mapped);
      same_lanes =
          _mm256_sub_epi8(same_lanes, _mm256_cmpeq_epi8(mapped, bytes));
      ++mapped_groups;
    }
    count += 32 * mapped_groups - LaneSum(same_lanes);
    lead_pairs += LaneSum(pair_lanes);
  }
  *changed += count;
  if (bare_first || _mm256_movemask_epi8(bare) != 0) *bare_lf = true;
  if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(least, nothing)) != 0) {
    signs->zero = true;
  }
  signs->high_bytes += high_bytes;
  signs->lead_pairs += lead_pairs;
  return i;
}

#else

bool HaveAvx2() { return false; }

std::size_t MapAvx2(const ByteMap&, const unsigned char*, unsigned char*,
                    std::size_t, std::uint64_t*, int, bool*, InputSigns*) {
  return 0;
}

#endif

}  // namespace przekod
