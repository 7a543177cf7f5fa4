#include <cstring>

#include "converter/conversion.h"
#include "converter/standards.h"

namespace przekod {

namespace {

constexpr unsigned char kDosEndOfFile = 0x1A;
constexpr std::size_t kBlockSize = 256 * 1024;

unsigned char detect_block[kBlockSize];

// Every code of the detectable standards is 80 or above, so words of ASCII
// alone (most of a Polish text) need no counting. The others are counted
// whole into four tables, so that equal bytes in a row do not wait on each
// other's increments. The tables are 32-bit, so a chunk stays below 4 GiB.
void CountChunk(const unsigned char* data, std::size_t size,
                ByteCounts* counts) {
  std::uint32_t part[4][256] = {};
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    if ((word & 0x8080808080808080u) == 0) continue;
    const unsigned char* p = data + i;
    ++part[0][p[0]];
    ++part[1][p[1]];
    ++part[2][p[2]];
    ++part[3][p[3]];
    ++part[0][p[4]];
    ++part[1][p[5]];
    ++part[2][p[6]];
    ++part[3][p[7]];
  }
  for (; i < size; ++i) ++part[0][data[i]];
  for (int b = 0x80; b < 256; ++b) {
    counts->of[b] +=
        std::uint64_t{part[0][b]} + part[1][b] + part[2][b] + part[3][b];
  }
}

}  // namespace

void CountBytes(const unsigned char* data, std::size_t size,
                ByteCounts* counts) {
  if (counts->ended) return;
  // Old DOS files end with 1A; what follows it is junk, not text.
  const void* eof = std::memchr(data, kDosEndOfFile, size);
  if (eof != nullptr) {
    size =
        static_cast<std::size_t>(static_cast<const unsigned char*>(eof) - data);
    counts->ended = true;
  }
  constexpr std::size_t kChunk = std::size_t{1} << 30;
  for (std::size_t at = 0; at < size; at += kChunk) {
    CountChunk(data + at, size - at < kChunk ? size - at : kChunk, counts);
  }
}

int ChooseStandard(const ByteCounts& counts) {
  // Counting each code's occurrences is the same as comparing every byte with
  // every code of a row: a row's 18 codes are distinct.
  int best = 0;
  std::uint64_t best_count = 0;
  for (int n = 1; n <= kDetectableCount; ++n) {
    std::uint64_t count = 0;
    for (unsigned char code : StandardTable[n - 1].codes) {
      count += counts.of[code];
    }
    if (count > best_count) {
      best = n;
      best_count = count;
    }
  }
  return best;
}

int DetectStandard(const platform::Services& sys, const std::string& path) {
  const platform::FileHandle file = sys.open_for_reading(path);
  if (file == platform::kNoFile) return -1;
  ByteCounts counts;
  for (;;) {
    const std::int64_t got = sys.read(file, detect_block, kBlockSize);
    if (got < 0) {
      sys.close(file);
      return -1;
    }
    if (got == 0) break;
    CountBytes(detect_block, static_cast<std::size_t>(got), &counts);
    // Nothing after a 1A counts, so there is no need to read it.
    if (counts.ended) break;
  }
  sys.close(file);
  return ChooseStandard(counts);
}

}  // namespace przekod
