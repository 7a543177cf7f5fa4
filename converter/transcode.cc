// ByteMap and TranscodeBlock: the byte map of a pair of standards and the
// CR LF rule, block by block.
#include "converter/transcode.h"

#include <cstring>

#include "converter/map_avx2.h"
#include "converter/standards.h"

namespace przekod {

ByteMap MakeByteMap(int from, int to) {
  ByteMap map;
  for (int b = 0; b < 256; ++b) map.to[b] = static_cast<unsigned char>(b);
  const unsigned char* in = StandardCodes(from);
  const unsigned char* out = StandardCodes(to);
  // Walking backwards lets the lowest position of a repeated input code win.
  for (int pos = kLetterCount - 1; pos >= 0; --pos) map.to[in[pos]] = out[pos];
  map.ascii_unchanged = true;
  map.changed_rows = 0;
  for (int b = 0; b < 256; ++b) {
    if (map.to[b] == b) continue;
    if (b < 0x80) map.ascii_unchanged = false;
    map.changed_rows |= static_cast<std::uint16_t>(1u << (b >> 4));
  }
  map.use_avx2 = map.ascii_unchanged && HaveAvx2();
  return map;
}

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080u;
constexpr std::uint64_t kLowBits = 0x7F7F7F7F7F7F7F7Fu;
constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// How many of the eight bytes of diff are not zero, without a branch.
inline std::uint64_t ChangedBytes(std::uint64_t diff) {
  const std::uint64_t nonzero =
      (((diff & kLowBits) + kLowBits) | diff) & kHighBits;
  // One bit per byte, at its low end; the multiply adds them up in the top
  // byte.
  return ((nonzero >> 7) * 0x0101010101010101u) >> 56;
}

constexpr std::uint64_t kOnes = 0x0101010101010101u;

// A superset of the UTF-8 leads (C2 to F4), for one compare a group.
bool IsLead(unsigned char c) { return c >= 0xC0; }
bool IsContinuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// Adds the high byte data[at] to signs; data[at + 1], if there, is still as
// read.
void NoteHigh(const unsigned char* data, std::size_t size, std::size_t at,
              InputSigns* signs) {
  ++signs->high_bytes;
  if (IsLead(data[at]) && at + 1 < size && IsContinuation(data[at + 1])) {
    ++signs->lead_pairs;
  }
}

// Maps size bytes of in into out (which may be in itself) and returns how
// many the map changed. *checked is how many leading bytes are known to
// hold no LF without its CR. What it sees of the bytes as read goes to
// signs.
std::uint64_t MapBytes(const ByteMap& map, const unsigned char* in,
                       unsigned char* out, std::size_t size, int previous,
                       std::size_t* checked, InputSigns* signs) {
  // A lead that ended the block before, and its continuation here.
  if (signs->lead_last && IsContinuation(in[0])) ++signs->lead_pairs;
  for (std::size_t k = 0; k < size && signs->seen + k < 3; ++k) {
    signs->first[signs->seen + k] = in[k];
  }
  signs->seen += size;
  const bool lead_last = IsLead(in[size - 1]);
  const bool copy = out != in;
  std::uint64_t changed = 0;
  std::size_t i = 0;
  *checked = 0;
  if (map.use_avx2) {
    bool bare_lf = false;
    i = MapAvx2(map, in, out, size, &changed, previous, &bare_lf, signs);
    if (!bare_lf) *checked = i;
  }
  std::uint64_t zeros = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, in + i, 8);
    zeros |= (word - kOnes) & ~word & kHighBits;
    for (std::uint64_t marks = word & kHighBits; marks != 0;
         marks &= marks - 1) {
      const unsigned byte = static_cast<unsigned>(__builtin_ctzll(marks)) / 8;
      NoteHigh(in, size, i + (kLittleEndian ? byte : 7 - byte), signs);
    }
    // Most of a Polish text is ASCII, which most maps leave alone.
    if (map.ascii_unchanged && (word & kHighBits) == 0) {
      if (copy) std::memcpy(out + i, &word, 8);
      continue;
    }
    // Built in a register and stored once: eight byte stores read back as
    // one word would stall on store forwarding.
    std::uint64_t mapped = 0;
    for (int k = 0; k < 8; ++k) {
      mapped |= std::uint64_t{map.to[in[i + k]]} << (8 * k);
    }
    if (!kLittleEndian) mapped = __builtin_bswap64(mapped);
    std::memcpy(out + i, &mapped, 8);
    changed += ChangedBytes(word ^ mapped);
  }
  for (; i < size; ++i) {
    const unsigned char c = in[i];
    if (c == 0) zeros = 1;
    if (c >= 0x80) NoteHigh(in, size, i, signs);
    out[i] = map.to[c];
    changed += out[i] != c;
  }
  if (zeros != 0) signs->zero = true;
  signs->lead_last = lead_last;
  return changed;
}

// The first LF in data[from, size) with no CR before it (before data, the
// byte before is previous), or nullptr.
const unsigned char* FindBareLf(const unsigned char* data, std::size_t from,
                                std::size_t size, int previous) {
  const unsigned char* end = data + size;
  for (const unsigned char* p = data + from; p < end; ++p) {
    p = static_cast<const unsigned char*>(std::memchr(p, '\n', end - p));
    if (p == nullptr) return nullptr;
    const int before = p == data ? previous : p[-1];
    if (before != '\r') return p;
  }
  return nullptr;
}

}  // namespace

namespace {

// data[0, size) mapped, its first checked bytes known to hold no LF
// without its CR: returns it as it is, or copied to out with a CR added
// before each LF that lacks one. out may lie below data and overlap it:
// each byte is read before anything is written to it, as the copy never
// writes further on than it has read.
Block AddCarriageReturns(const unsigned char* data, std::size_t size,
                         std::size_t checked, int previous,
                         unsigned char* out) {
  const unsigned char* bare = FindBareLf(data, checked, size, previous);
  if (bare == nullptr) return {data, size};
  unsigned char* const start = out;
  const unsigned char* from = data;
  const unsigned char* const end = data + size;
  while (bare != nullptr) {
    const std::size_t run = static_cast<std::size_t>(bare - from);
    std::memmove(out, from, run);
    out += run;
    *out++ = '\r';
    *out++ = '\n';
    from = bare + 1;
    bare =
        FindBareLf(data, static_cast<std::size_t>(from - data), size, previous);
  }
  std::memmove(out, from, static_cast<std::size_t>(end - from));
  out += end - from;
  return {start, static_cast<std::size_t>(out - start)};
}

}  // namespace

Block TranscodeBlock(const ByteMap& map, unsigned char* data, std::size_t size,
                     unsigned char* spare, TranscodeState* state) {
  if (size == 0) return {data, 0};
  // CR and LF are never codes of a standard, so mapping first leaves the
  // line ends where they were.
  const int previous = state->last_byte;
  std::size_t checked = 0;
  state->replaced +=
      MapBytes(map, data, data, size, previous, &checked, &state->signs);
  state->last_byte = data[size - 1];
  return AddCarriageReturns(data, size, checked, previous, spare);
}

Block TranscodeBlockTo(const ByteMap& map, const unsigned char* in,
                       std::size_t size, unsigned char* out,
                       TranscodeState* state) {
  if (size == 0) return {out, 0};
  // Mapped into the upper half of out, then, where CRs must be added,
  // copied down to its start: at the n-th added CR the copy has written n
  // bytes more than it has read, at most size, so it never overtakes what
  // is still to read.
  unsigned char* const mapped = out + size;
  const int previous = state->last_byte;
  std::size_t checked = 0;
  state->replaced +=
      MapBytes(map, in, mapped, size, previous, &checked, &state->signs);
  state->last_byte = in[size - 1];
  return AddCarriageReturns(mapped, size, checked, previous, out);
}

std::size_t FinishTranscode(unsigned char* out, TranscodeState* state) {
  const int last = state->last_byte;
  if (last == -1 || last == '\n') return 0;
  state->last_byte = '\n';
  // A CR at the very end is the start of the last line's end.
  if (last == '\r') {
    out[0] = '\n';
    return 1;
  }
  out[0] = '\r';
  out[1] = '\n';
  return 2;
}

}  // namespace przekod
