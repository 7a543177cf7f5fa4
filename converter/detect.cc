#include "converter/detect.h"

#include <cstring>

#include "converter/buffers.h"
#include "converter/standards.h"

namespace przekod {

namespace {

constexpr unsigned char kDosEndOfFile = 0x1A;
constexpr std::uint64_t kHighBits = 0x8080808080808080u;
constexpr std::uint64_t kOnes = 0x0101010101010101u;

inline bool HasZeroByte(std::uint64_t word) {
  return ((word - kOnes) & ~word & kHighBits) != 0;
}

// Every code of the detectable standards is 80 or above, so words of ASCII
// alone (most of a Polish text) need no counting, only the 00 test. The
// others are counted whole into four tables, so that equal bytes in a row do
// not wait on each other's increments. The tables are 32-bit, so a chunk
// stays below 4 GiB.
void CountChunk(const unsigned char* data, std::size_t size, TextScan* scan) {
  std::uint32_t part[4][256] = {};
  std::uint64_t zeros = 0;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    zeros |= (word - kOnes) & ~word & kHighBits;
    if ((word & kHighBits) == 0) continue;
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
  if (zeros != 0 || part[0][0] != 0) scan->has_zero = true;
  for (int b = 0x80; b < 256; ++b) {
    scan->of[b] +=
        std::uint64_t{part[0][b]} + part[1][b] + part[2][b] + part[3][b];
  }
}

// Past the 1A nothing counts, but a 00 byte still says "not text".
bool AnyZero(const unsigned char* data, std::size_t size) {
  return std::memchr(data, 0, size) != nullptr;
}

// The strict check (no overlong forms, no surrogates, nothing past
// U+10FFFF), from the state of the block before. Stops at the first invalid
// byte: legacy text fails within its first letters, so only files that are
// UTF-8 pay for the whole walk.
void CheckUtf8(const unsigned char* data, std::size_t size, TextScan* scan) {
  int pending = scan->utf8_pending;
  unsigned char low = scan->utf8_low;
  unsigned char high = scan->utf8_high;
  std::size_t i = 0;
  while (i < size) {
    if (pending == 0) {
      // ASCII runs are skipped a word at a time.
      while (i + 8 <= size) {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        if ((word & kHighBits) != 0) break;
        i += 8;
      }
      if (i >= size) break;
    }
    const unsigned char c = data[i++];
    if (pending > 0) {
      if (c < low || c > high) {
        scan->utf8_valid = false;
        return;
      }
      --pending;
      low = 0x80;
      high = 0xBF;
      continue;
    }
    if (c < 0x80) continue;
    scan->any_high = true;
    if (c >= 0xC2 && c <= 0xDF) {
      pending = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      pending = 2;
      if (c == 0xE0) low = 0xA0;   // overlong below U+0800
      if (c == 0xED) high = 0x9F;  // the surrogates D800 to DFFF
    } else if (c >= 0xF0 && c <= 0xF4) {
      pending = 3;
      if (c == 0xF0) low = 0x90;   // overlong below U+10000
      if (c == 0xF4) high = 0x8F;  // past U+10FFFF
    } else {
      scan->utf8_valid = false;  // a stray continuation, C0, C1, F5 to FF
      return;
    }
  }
  scan->utf8_pending = pending;
  scan->utf8_low = low;
  scan->utf8_high = high;
}

}  // namespace

void ScanBytes(const unsigned char* data, std::size_t size, TextScan* scan) {
  for (std::size_t i = 0; i < size && scan->seen + i < 3; ++i) {
    scan->first[scan->seen + i] = data[i];
  }
  scan->seen += size;
  if (scan->utf8_valid) CheckUtf8(data, size, scan);
  if (scan->ended) {
    if (AnyZero(data, size)) scan->has_zero = true;
    return;
  }
  // Old DOS files end with 1A; what follows it is junk, not text.
  std::size_t counted = size;
  const void* eof = std::memchr(data, kDosEndOfFile, size);
  if (eof != nullptr) {
    counted =
        static_cast<std::size_t>(static_cast<const unsigned char*>(eof) - data);
    scan->ended = true;
    if (AnyZero(data + counted, size - counted)) scan->has_zero = true;
  }
  constexpr std::size_t kChunk = std::size_t{1} << 30;
  for (std::size_t at = 0; at < counted; at += kChunk) {
    CountChunk(data + at, counted - at < kChunk ? counted - at : kChunk, scan);
  }
}

bool IsLegacyText(const TextScan& scan) {
  if (ScanDecided(scan)) return false;
  const bool utf8 = scan.utf8_valid && scan.utf8_pending == 0;
  return !(utf8 && scan.any_high);
}

int ChooseStandard(const TextScan& scan) {
  // Counting each code's occurrences is the same as comparing every byte with
  // every code of a row: a row's 18 codes are distinct.
  int best = 0;
  std::uint64_t best_count = 0;
  for (int n = 1; n <= kDetectableCount; ++n) {
    const unsigned char* codes = StandardCodes(n);
    std::uint64_t count = 0;
    for (int pos = 0; pos < kLetterCount; ++pos) count += scan.of[codes[pos]];
    if (count > best_count) {
      best = n;
      best_count = count;
    }
  }
  return best;
}

int DetectStandard(const platform::Services& sys, platform::DirHandle dir,
                   const std::string& name) {
  platform::FileIdentity identity;
  const platform::FileHandle file = sys.open_for_reading(dir, name, &identity);
  if (file == platform::kNoFile) return -1;
  TextScan scan;
  for (;;) {
    const std::int64_t got = sys.read(file, input_block, kBlockSize);
    if (got < 0) {
      sys.close(file);
      return -1;
    }
    if (got == 0) break;
    ScanBytes(input_block, static_cast<std::size_t>(got), &scan);
    if (ScanDecided(scan)) break;
  }
  sys.close(file);
  return IsLegacyText(scan) ? ChooseStandard(scan) : 0;
}

}  // namespace przekod
