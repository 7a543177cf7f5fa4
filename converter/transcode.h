// The conversion of a byte stream, apart from any file: the byte map of one
// pair of standards and the line-end rule, fed block by block.
#ifndef PRZEKOD_CONVERTER_TRANSCODE_H_
#define PRZEKOD_CONVERTER_TRANSCODE_H_

#include <cstddef>
#include <cstdint>

namespace przekod {

// What each byte value becomes. Built from two rows of StandardTable, the
// first matching position winning, so with input standards 11 and 12 a plain
// Z becomes the output's Ź, never its Ż.
struct ByteMap {
  unsigned char to[256];
  bool ascii_unchanged;  // no byte below 80 changes: ASCII runs copy through
  std::uint16_t changed_rows;  // bit r: a byte of r0 to rF changes
  bool use_avx2;  // map 32 bytes at a time (AVX2); tests clear it for the rest
};

// from and to must be in 1 to kStandardCount.
ByteMap MakeByteMap(int from, int to);

// What the map sees of its input on the way, enough to tell nearly all
// legacy text from text of today at little cost (MightBeToday, detect.h):
// the first bytes, the 00 bytes, the high bytes, and the bytes of C0 and
// above (the UTF-8 leads, C2 to F4, and a few more) with a continuation (80
// to BF) after them, as every well-formed sequence begins.
struct InputSigns {
  std::uint64_t seen = 0;  // bytes so far
  unsigned char first[3] = {};
  bool zero = false;
  std::uint64_t high_bytes = 0;
  std::uint64_t lead_pairs = 0;
  bool lead_last = false;  // the last byte so far is C0 or above
};

// What carries over from one block to the next.
struct TranscodeState {
  int last_byte = -1;          // the last input byte so far, -1 before any
  std::uint64_t replaced = 0;  // bytes the map changed
  InputSigns signs;
};

// The most output one call can make of size input bytes.
inline constexpr std::size_t TranscodeCapacity(std::size_t size) {
  return 2 * size;
}

struct Block {
  const unsigned char* data;
  std::size_t size;
};

// Converts one block of the stream. Every line (the bytes up to an LF) comes
// out as its mapped bytes followed by CR LF, where a CR already before the LF
// is its line end and is not doubled. No byte is lost: an LF-only line keeps
// its last character, zero bytes are data, lines may be of any length.
// data is mapped in place and, when no CR needs adding (a CR LF text), is
// itself the result; otherwise the result is in spare, which must hold
// TranscodeCapacity(size) bytes.
Block TranscodeBlock(const ByteMap& map, unsigned char* data, std::size_t size,
                     unsigned char* spare, TranscodeState* state);

// The same, in left as it is: the result is in out, which must hold
// TranscodeCapacity(size) bytes (and, for FinishTranscode after it, the line
// end's two more). For a caller whose input must stay as read.
Block TranscodeBlockTo(const ByteMap& map, const unsigned char* in,
                       std::size_t size, unsigned char* out,
                       TranscodeState* state);

// Ends a last line that had no LF: CR LF, or LF after a CR. Writes at most 2
// bytes to out and returns how many.
std::size_t FinishTranscode(unsigned char* out, TranscodeState* state);

}  // namespace przekod

#endif  // PRZEKOD_CONVERTER_TRANSCODE_H_
