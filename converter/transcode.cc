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

// Maps size bytes of in into out (in itself, or apart from it) and returns
// how many the map changed. *checked is how many leading bytes are known to
// hold no LF without its CR.
std::uint64_t MapBytes(const ByteMap& map, const unsigned char* in,
                       unsigned char* out, std::size_t size, int previous,
                       std::size_t* checked) {
  const bool copying = in != out;
  std::uint64_t changed = 0;
  std::size_t i = 0;
  *checked = 0;
  if (map.use_avx2) {
    bool bare_lf = false;
    i = MapAvx2(map, in, out, size, &changed, previous, &bare_lf);
    if (!bare_lf) *checked = i;
  }
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, in + i, 8);
    // Most of a Polish text is ASCII, which most maps leave alone.
    if (map.ascii_unchanged && (word & kHighBits) == 0) {
      if (copying) std::memcpy(out + i, &word, 8);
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
    out[i] = map.to[c];
    changed += out[i] != c;
  }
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

// Maps in[0, size) into mapped (in itself, or apart from it), then, where
// an LF lacks its CR, copies it into out with the CRs put in; returns the
// result. mapped lies apart from out, or at out + size: the copy then
// never overtakes what it has still to read, since each CR put in brings
// the two one byte closer and no block holds more LFs than bytes.
Block MapWithLineEnds(const ByteMap& map, const unsigned char* in,
                      unsigned char* mapped, std::size_t size,
                      unsigned char* out, TranscodeState* state) {
  // CR and LF are never codes of a standard, so mapping first leaves the
  // line ends where they were.
  const int previous = state->last_byte;
  std::size_t checked = 0;
  state->replaced += MapBytes(map, in, mapped, size, previous, &checked);
  state->last_byte = mapped[size - 1];
  const unsigned char* bare = FindBareLf(mapped, checked, size, previous);
  if (bare == nullptr) return {mapped, size};

  unsigned char* to = out;
  const unsigned char* from = mapped;
  const unsigned char* const end = mapped + size;
  while (bare != nullptr) {
    const std::size_t run = static_cast<std::size_t>(bare - from);
    std::memmove(to, from, run);
    to += run;
    *to++ = '\r';
    *to++ = '\n';
    from = bare + 1;
    // Looked for from the next byte on, past what may now be overwritten:
    // the byte before it is the LF just taken.
    bare = FindBareLf(from, 0, static_cast<std::size_t>(end - from), '\n');
  }
  std::memmove(to, from, static_cast<std::size_t>(end - from));
  to += end - from;
  return {out, static_cast<std::size_t>(to - out)};
}

}  // namespace

Block TranscodeBlock(const ByteMap& map, unsigned char* data, std::size_t size,
                     unsigned char* spare, TranscodeState* state) {
  if (size == 0) return {data, 0};
  return MapWithLineEnds(map, data, data, size, spare, state);
}

Block TranscodeBlockAside(const ByteMap& map, const unsigned char* in,
                          std::size_t size, unsigned char* out,
                          TranscodeState* state) {
  if (size == 0) return {out, 0};
  // Mapped into the upper half, from where the CRs put in move it down.
  return MapWithLineEnds(map, in, out + size, size, out, state);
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
