#include "converter/transcode.h"

#include <cstring>

#include "converter/standards.h"

namespace przekod {

ByteMap MakeByteMap(int from, int to) {
  ByteMap map;
  for (int b = 0; b < 256; ++b) map.to[b] = static_cast<unsigned char>(b);
  const unsigned char* in = StandardCodes(from);
  const unsigned char* out = StandardCodes(to);
  // Walking backwards lets the lowest position of a repeated input code win.
  for (int pos = kLetterCount - 1; pos >= 0; --pos) map.to[in[pos]] = out[pos];
  return map;
}

namespace {

unsigned char* MapBytes(const ByteMap& map, const unsigned char* from,
                        const unsigned char* end, unsigned char* out,
                        std::uint64_t* replaced) {
  std::uint64_t changed = 0;
  for (; from < end; ++from, ++out) {
    const unsigned char c = *from;
    const unsigned char d = map.to[c];
    *out = d;
    changed += (c != d);
  }
  *replaced += changed;
  return out;
}

}  // namespace

std::size_t TranscodeBlock(const ByteMap& map, const unsigned char* in,
                           std::size_t size, unsigned char* out,
                           TranscodeState* state) {
  unsigned char* o = out;
  const unsigned char* p = in;
  const unsigned char* const end = in + size;
  while (p < end) {
    const auto* lf =
        static_cast<const unsigned char*>(std::memchr(p, '\n', end - p));
    const unsigned char* stop = lf ? lf : end;
    if (stop > p) {
      // A CR held back from the last block was followed by data, not by LF.
      if (state->pending_cr) *o++ = '\r';
      const unsigned char* body_end = stop;
      state->pending_cr = stop[-1] == '\r';
      if (state->pending_cr) --body_end;
      o = MapBytes(map, p, body_end, o, &state->replaced);
      state->line_open = true;
    }
    if (lf == nullptr) break;
    // The line ends here; a CR still held back was its old line end.
    *o++ = '\r';
    *o++ = '\n';
    state->pending_cr = false;
    state->line_open = false;
    p = lf + 1;
  }
  return static_cast<std::size_t>(o - out);
}

std::size_t FinishTranscode(unsigned char* out, TranscodeState* state) {
  if (!state->line_open) return 0;
  // A held-back CR becomes part of the CR LF that ends the last line.
  state->pending_cr = false;
  state->line_open = false;
  out[0] = '\r';
  out[1] = '\n';
  return 2;
}

}  // namespace przekod
