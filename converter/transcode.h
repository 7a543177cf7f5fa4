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
};

// from and to must be in 1 to kStandardCount.
ByteMap MakeByteMap(int from, int to);

// What carries over from one block to the next.
struct TranscodeState {
  bool pending_cr = false;     // the block ended in a CR that may be a line end
  bool line_open = false;      // bytes of an unfinished line were taken
  std::uint64_t replaced = 0;  // bytes the map changed
};

// The most output one call can write for size input bytes.
inline constexpr std::size_t TranscodeCapacity(std::size_t size) {
  return 2 * size + 2;
}

// Converts one block. Every line (the bytes up to an LF) comes out as its
// mapped bytes followed by CR LF; a CR right before the LF is the old line end
// and is not written twice. No byte is lost: an LF-only line keeps its last
// character, zero bytes are data, lines may be of any length. Writes at most
// TranscodeCapacity(size) bytes to out and returns how many.
std::size_t TranscodeBlock(const ByteMap& map, const unsigned char* in,
                           std::size_t size, unsigned char* out,
                           TranscodeState* state);

// Ends a last line that had no LF with CR LF. Writes at most 2 bytes.
std::size_t FinishTranscode(unsigned char* out, TranscodeState* state);

}  // namespace przekod

#endif  // PRZEKOD_CONVERTER_TRANSCODE_H_
