// The short form's counting and its choice of a standard, and whether
// bytes read as text of today (UTF-8, plain ASCII) rather than a legacy
// standard.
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

// The length of the sequence c would lead (0 for none: ASCII, a
// continuation byte, C0, C1, F5 to FF) and the bounds of its second byte.
int LeadLength(unsigned char c, unsigned char* low, unsigned char* high) {
  *low = 0x80;
  *high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) {
    if (c == 0xE0) *low = 0xA0;   // overlong below U+0800
    if (c == 0xED) *high = 0x9F;  // the surrogates D800 to DFFF
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (c == 0xF0) *low = 0x90;   // overlong below U+10000
    if (c == 0xF4) *high = 0x8F;  // past U+10FFFF
    return 4;
  }
  return 0;
}

// Whether the lead at data[at] begins a well-formed sequence; one whose
// bytes so far are right but run past the block is carried in scan.
void CountLead(const unsigned char* data, std::size_t size, std::size_t at,
               TextScan* scan) {
  unsigned char low;
  unsigned char high;
  const int length = LeadLength(data[at], &low, &high);
  if (length == 0) return;
  for (int k = 1; k < length; ++k) {
    if (at + k >= size) {
      scan->utf8_pending = length - k;
      scan->utf8_length = length;
      scan->utf8_low = low;
      scan->utf8_high = high;
      return;
    }
    const unsigned char c = data[at + k];
    if (c < low || c > high) return;
    low = 0x80;
    high = 0xBF;
  }
  ++scan->utf8_sequences;
  scan->utf8_covered += static_cast<std::uint64_t>(length);
}

// The lead carried from the block before, completed or broken here.
void EndCarriedLead(const unsigned char* data, std::size_t size,
                    TextScan* scan) {
  std::size_t i = 0;
  while (scan->utf8_pending > 0 && i < size) {
    const unsigned char c = data[i++];
    if (c < scan->utf8_low || c > scan->utf8_high) {
      scan->utf8_pending = 0;
      break;
    }
    scan->utf8_low = 0x80;
    scan->utf8_high = 0xBF;
    if (--scan->utf8_pending == 0) {
      ++scan->utf8_sequences;
      scan->utf8_covered += static_cast<std::uint64_t>(scan->utf8_length);
    }
  }
}

// Calls at(k) for each byte 80 to FF of data[from, size), in order; ASCII
// runs are skipped a word at a time.
template <typename At>
void ForEachHighByte(const unsigned char* data, std::size_t size,
                     std::size_t from, At at) {
  std::size_t i = from;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    if ((word & kHighBits) == 0) continue;
    for (std::size_t k = i; k < i + 8; ++k) {
      if (data[k] >= 0x80) at(k);
    }
  }
  for (; i < size; ++i) {
    if (data[i] >= 0x80) at(i);
  }
}

// Every position of the block is looked at as a possible lead; no lead lies
// within a well-formed sequence, so none is counted twice.
void CountUtf8(const unsigned char* data, std::size_t size, TextScan* scan) {
  EndCarriedLead(data, size, scan);
  std::size_t i = 0;
  if (scan->use_avx2) {
    i = CountUtf8Avx2(data, size, &scan->utf8_high_bytes, &scan->utf8_sequences,
                      &scan->utf8_covered);
  }
  ForEachHighByte(data, size, i, [&](std::size_t k) {
    ++scan->utf8_high_bytes;
    CountLead(data, size, k, scan);
  });
}

bool IsSequenceLead(unsigned char c) { return c >= 0xC2 && c <= 0xF4; }
bool IsContinuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// The high bytes of data, and the leads with a continuation or the end of
// data after them: every sequence that begins in data begins so.
void CountLeadPairs(const unsigned char* data, std::size_t size, bool use_avx2,
                    std::uint64_t* high_bytes, std::uint64_t* pairs) {
  std::size_t i =
      use_avx2 ? CountLeadPairsAvx2(data, size, high_bytes, pairs) : 0;
  ForEachHighByte(data, size, i, [&](std::size_t k) {
    ++*high_bytes;
    *pairs += IsSequenceLead(data[k]) &&
              (k + 1 == size || IsContinuation(data[k + 1]));
  });
}

// Whether sequences sequences covering covered bytes, among high_bytes high
// bytes, are fewer than four for each stray byte.
bool FewerThanFourPerStray(std::uint64_t sequences, std::uint64_t covered,
                           std::uint64_t high_bytes) {
  return covered < high_bytes && sequences < 4 * (high_bytes - covered);
}

// Whether the bound of the parts passed over (plus pairs more, among
// high_bytes more high bytes) shows the file is not mostly UTF-8: with all
// their leads taken for sequences of four bytes, the sequences would still
// be fewer than four for each stray byte.
bool BoundProvesLegacy(const TextScan& scan, std::uint64_t high_bytes = 0,
                       std::uint64_t pairs = 0) {
  const std::uint64_t unsure = scan.utf8_unsure + pairs;
  return FewerThanFourPerStray(scan.utf8_sequences + unsure,
                               scan.utf8_covered + 4 * unsure,
                               scan.utf8_high_bytes + high_bytes);
}

// CountUtf8 where a part's own signs say it may be mostly UTF-8 (as
// MightBeToday would of a file), or where the bound would no longer prove
// the file legacy so far (UTF-8 before it), which in legacy text is seldom;
// elsewhere its high bytes and a bound. A lead carried into a part passed
// over is still completed or broken there, and one of its own at its end is
// in the bound, not carried on.
void CountUtf8WhereNeeded(const unsigned char* data, std::size_t size,
                          TextScan* scan) {
  for (std::size_t at = 0; at < size; at += kUtf8Part) {
    const unsigned char* const part = data + at;
    const std::size_t length = size - at < kUtf8Part ? size - at : kUtf8Part;
    std::uint64_t high_bytes = 0;
    std::uint64_t pairs = 0;
    CountLeadPairs(part, length, scan->use_avx2, &high_bytes, &pairs);
    if (pairs != 0 && (17 * pairs >= 4 * high_bytes ||
                       !BoundProvesLegacy(*scan, high_bytes, pairs))) {
      CountUtf8(part, length, scan);
      continue;
    }
    EndCarriedLead(part, length, scan);
    scan->utf8_high_bytes += high_bytes;
    scan->utf8_unsure += pairs;
  }
}

}  // namespace

bool DetectionUsesAvx2() { return HaveAvx2(); }

namespace {

// Keeps the first bytes, for the byte order mark.
void NoteStart(const unsigned char* data, std::size_t size, TextScan* scan) {
  for (std::size_t i = 0; i < size && scan->seen + i < 3; ++i) {
    scan->first[scan->seen + i] = data[i];
  }
  scan->seen += size;
}

}  // namespace

void ScanForToday(const unsigned char* data, std::size_t size, TextScan* scan) {
  NoteStart(data, size, scan);
  if (AnyZero(data, size)) scan->has_zero = true;
  CountUtf8(data, size, scan);
}

void ScanBytes(const unsigned char* data, std::size_t size, TextScan* scan) {
  NoteStart(data, size, scan);
  if (scan->count_utf8_where_needed) {
    CountUtf8WhereNeeded(data, size, scan);
  } else {
    CountUtf8(data, size, scan);
  }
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
  if (scan.utf8_unsure != 0) return BoundProvesLegacy(scan);
  // A sequence cut off by the end of the file is none.
  const std::uint64_t stray = scan.utf8_high_bytes - scan.utf8_covered;
  return !(scan.utf8_sequences > 0 && scan.utf8_sequences >= 4 * stray);
}

bool LegacyTextKnown(const TextScan& scan) {
  return ScanDecided(scan) || scan.utf8_unsure == 0 || BoundProvesLegacy(scan);
}

bool MightBeToday(const InputSigns& signs) {
  if (signs.zero) return true;
  if (signs.seen >= 3 && signs.first[0] == 0xEF && signs.first[1] == 0xBB &&
      signs.first[2] == 0xBF) {
    return true;
  }
  // Mostly UTF-8 takes s sequences with s >= 4 * (high - covered), and as
  // each covers at most four bytes, s >= 4 * (high - 4 * s): 17 s >= 4 high.
  // Each begins with a lead and a continuation, so s <= lead_pairs.
  return signs.lead_pairs > 0 && 17 * signs.lead_pairs >= 4 * signs.high_bytes;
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
  return DetectStandardThrough(sys, dir, name, input_block, &identity, why);
}

int DetectStandardThrough(const platform::Services& sys,
                          platform::DirHandle dir, const std::string& name,
                          unsigned char* block,
                          platform::FileIdentity* identity,
                          platform::Failure* why) {
  const platform::Result<platform::FileHandle> opened =
      sys.open_for_reading(dir, name, identity);
  const platform::FileHandle file = opened.value;
  if (file == platform::kNoFile) {
    if (why != nullptr) *why = opened.why;
    return -1;
  }
  TextScan scan;
  for (;;) {
    const platform::Result<std::int64_t> read =
        sys.read(file, block, kBlockSize);
    const std::int64_t got = read.value;
    if (got < 0) {
      if (why != nullptr) *why = read.why;
      sys.close(file);
      return -1;
    }
    if (got == 0) break;
    ScanBytes(block, static_cast<std::size_t>(got), &scan);
    if (ScanDecided(scan)) break;
  }
  sys.close(file);
  return IsLegacyText(scan) ? ChooseStandard(scan) : 0;
}

}  // namespace przekod
