#include "converter/detect.h"

#include <cstring>

#include "converter/buffers.h"
#include "converter/map_avx2.h"
#include "converter/scan_avx2.h"
#include "converter/standards.h"

namespace przekod {

namespace {

constexpr unsigned char kDosEndOfFile = 0x1A;
constexpr std::uint64_t kHighBits = 0x8080808080808080u;
constexpr std::uint64_t kOnes = 0x0101010101010101u;

constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// For each detectable standard, which high nibbles make a code with each
// low nibble (see RowBits).
const RowBits& DetectableRowBits() {
  static const struct Table {
    RowBits bits = {};
    Table() {
      for (int s = 1; s <= kDetectableCount; ++s) {
        const unsigned char* codes = StandardCodes(s);
        for (int pos = 0; pos < kLetterCount; ++pos) {
          bits[s - 1][codes[pos] % 16] |=
              static_cast<unsigned char>(1u << (codes[pos] / 16 - 8));
        }
      }
    }
  } table;
  return table.bits;
}

// Every code of the detectable standards is 80 or above, so only those bytes
// are counted: a few in a word of Polish text, found by their top bits. The
// other bytes are only tested for 00. A row's 18 codes are distinct, so a
// byte adds at most one to a row. The table is 32-bit, so a chunk stays
// below 4 GiB.
void CountChunk(const unsigned char* data, std::size_t size, TextScan* scan) {
  std::size_t i = 0;
  bool zero = false;
  if (scan->use_avx2) {
    i = ScanAvx2(data, size, DetectableRowBits(), scan->rows, &zero);
  }
  std::uint32_t high[256] = {};
  std::uint64_t zeros = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    zeros |= (word - kOnes) & ~word & kHighBits;
    for (std::uint64_t marks = word & kHighBits; marks != 0;
         marks &= marks - 1) {
      const unsigned byte = static_cast<unsigned>(__builtin_ctzll(marks)) / 8;
      ++high[data[i + (kLittleEndian ? byte : 7 - byte)]];
    }
  }
  for (; i < size; ++i) {
    ++high[data[i]];
    zero = zero || data[i] == 0;
  }
  if (zeros != 0 || zero) scan->has_zero = true;
  for (int s = 1; s <= kDetectableCount; ++s) {
    const unsigned char* codes = StandardCodes(s);
    for (int pos = 0; pos < kLetterCount; ++pos) {
      scan->rows[s - 1] += high[codes[pos]];
    }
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

bool DetectionUsesAvx2() { return HaveAvx2(); }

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
  int best = 0;
  std::uint64_t best_count = 0;
  for (int s = 1; s <= kDetectableCount; ++s) {
    if (scan.rows[s - 1] > best_count) {
      best = s;
      best_count = scan.rows[s - 1];
    }
  }
  return best;
}

int DetectStandard(const platform::Services& sys, platform::DirHandle dir,
                   const std::string& name, platform::Failure* why) {
  platform::FileIdentity identity;
  const platform::FileHandle file = sys.open_for_reading(dir, name, &identity);
  if (file == platform::kNoFile) {
    if (why != nullptr) *why = sys.last_failure();
    return -1;
  }
  TextScan scan;
  for (;;) {
    const std::int64_t got = sys.read(file, input_block, kBlockSize);
    if (got < 0) {
      if (why != nullptr) *why = sys.last_failure();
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
