// libFuzzer target: the block transform and the byte counting (whole, and
// UTF-8 only where it can matter), fed in random blocks, against a plain
// model of the rules, one line per rule; and the full form's test for text
// of today, from what the transform saw.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "converter/detect.h"
#include "converter/standards.h"
#include "converter/transcode.h"

namespace {

using przekod::StandardCodes;

unsigned char ModelMap(int from, int to, unsigned char c) {
  for (int pos = 0; pos < przekod::kLetterCount; ++pos) {
    if (StandardCodes(from)[pos] == c)
      return StandardCodes(to)[pos];  // first match wins
  }
  return c;  // not a code of the input standard: unchanged
}

std::string ModelConvert(int from, int to, const std::string& in,
                         std::uint64_t* replaced) {
  std::string out;
  std::string line;
  auto end_line = [&] {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();  // the old line end
    for (char& c : line) {
      const unsigned char d = ModelMap(from, to, static_cast<unsigned char>(c));
      *replaced += d != static_cast<unsigned char>(c);  // counted when changed
      c = static_cast<char>(d);
    }
    out += line + "\r\n";  // every line ends in CR LF
    line.clear();
  };
  for (char c : in) {
    if (c == '\n') {
      end_line();
    } else {
      line += c;
    }
  }
  if (!line.empty()) end_line();  // a last line without LF gains one
  return out;
}

// Mostly UTF-8, by decoding from each high byte: a sequence is well formed
// when its value needs its length, lies outside the surrogates and stays
// within U+10FFFF; a high byte that starts none is stray, and the decoding
// goes on at the byte after it.
bool ModelIsMostlyUtf8(const std::string& in) {
  std::uint64_t sequences = 0;
  std::uint64_t stray = 0;
  for (std::size_t i = 0; i < in.size();) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    const int length = c >> 5 == 6    ? 2
                       : c >> 4 == 14 ? 3
                       : c >> 3 == 30 ? 4
                                      : 0;
    bool formed = length != 0 && i + length <= in.size();
    std::uint32_t value = c & (0x7F >> length);
    for (int k = 1; formed && k < length; ++k) {
      const auto d = static_cast<unsigned char>(in[i + k]);
      formed = d >> 6 == 2;
      value = value << 6 | (d & 0x3F);
    }
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    formed = formed && value >= least[length] && value <= 0x10FFFF &&
             !(value >= 0xD800 && value <= 0xDFFF);
    if (formed) {
      ++sequences;
      i += length;
    } else {
      ++stray;
      ++i;
    }
  }
  return sequences > 0 && sequences >= 4 * stray;
}

// Not legacy text: a 00 byte, a byte order mark, or mostly UTF-8.
bool ModelIsToday(const std::string& in) {
  return in.find('\0') != std::string::npos ||
         in.compare(0, 3, "\xEF\xBB\xBF") == 0 || ModelIsMostlyUtf8(in);
}

// What the map is to see: the high bytes, and those of C0 and above with
// one of 80 to BF after them.
void ModelSigns(const std::string& in, std::uint64_t* high,
                std::uint64_t* pairs) {
  for (std::size_t i = 0; i < in.size(); ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    *high += c >= 0x80;
    if (c >= 0xC0 && i + 1 < in.size()) {
      const auto next = static_cast<unsigned char>(in[i + 1]);
      *pairs += next >= 0x80 && next <= 0xBF;
    }
  }
}

int ModelDetect(const std::string& in) {
  if (ModelIsToday(in)) return 0;
  std::uint64_t count[przekod::kDetectableCount + 1] = {};
  for (unsigned char c : in) {
    if (c == 0x1A) break;  // DOS end of file
    for (int s = 1; s <= przekod::kDetectableCount; ++s) {
      for (int pos = 0; pos < przekod::kLetterCount; ++pos) {
        count[s] += StandardCodes(s)[pos] == c;
      }
    }
  }
  int best = 0;
  for (int s = 1; s <= przekod::kDetectableCount; ++s) {
    if (count[s] > count[best]) best = s;  // strictly more: ties to the lower
  }
  return best;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 3) return 0;
  const int from = data[0] % przekod::kStandardCount + 1;
  const int to = data[1] % przekod::kStandardCount + 1;
  const std::size_t block = (data[2] & 0x7F) % 100 + 1;
  const std::string in(reinterpret_cast<const char*>(data) + 3, size - 3);

  przekod::ByteMap map = przekod::MakeByteMap(from, to);
  if (data[2] & 0x80) map.use_avx2 = false;  // the scalar path too
  przekod::TranscodeState state;
  przekod::TextScan scan;
  if (data[2] & 0x40) scan.use_avx2 = false;  // the scalar counting too
  // The short form's count, UTF-8 only where it can matter, each block a
  // part of its own.
  przekod::TextScan where = scan;
  where.count_utf8_where_needed = true;
  std::string out;
  std::vector<unsigned char> spare(przekod::TranscodeCapacity(block) + 2);
  // The same out of place: the same bytes, the block left as it was.
  przekod::TranscodeState apart_state;
  std::string apart;
  std::vector<unsigned char> apart_out(przekod::TranscodeCapacity(block) + 2);
  for (std::size_t at = 0; at < in.size(); at += block) {
    std::vector<unsigned char> chunk(
        in.begin() + at, in.begin() + std::min(in.size(), at + block));
    przekod::ScanBytes(chunk.data(), chunk.size(), &scan);
    przekod::ScanBytes(chunk.data(), chunk.size(), &where);
    const std::vector<unsigned char> read = chunk;
    const przekod::Block moved = przekod::TranscodeBlockTo(
        map, chunk.data(), chunk.size(), apart_out.data(), &apart_state);
    if (chunk != read) std::abort();
    apart.append(reinterpret_cast<const char*>(moved.data), moved.size);
    const przekod::Block made = przekod::TranscodeBlock(
        map, chunk.data(), chunk.size(), spare.data(), &state);
    out.append(reinterpret_cast<const char*>(made.data), made.size);
  }
  const std::size_t tail = przekod::FinishTranscode(spare.data(), &state);
  out.append(reinterpret_cast<const char*>(spare.data()), tail);
  const std::size_t apart_tail =
      przekod::FinishTranscode(apart_out.data(), &apart_state);
  apart.append(reinterpret_cast<const char*>(apart_out.data()), apart_tail);
  if (apart != out || apart_state.replaced != state.replaced ||
      apart_state.signs.high_bytes != state.signs.high_bytes ||
      apart_state.signs.lead_pairs != state.signs.lead_pairs ||
      apart_state.signs.zero != state.signs.zero) {
    std::abort();
  }

  std::uint64_t replaced = 0;
  if (out != ModelConvert(from, to, in, &replaced) ||
      state.replaced != replaced) {
    std::abort();
  }
  const int detected =
      przekod::IsLegacyText(scan) ? przekod::ChooseStandard(scan) : 0;
  if (detected != ModelDetect(in)) std::abort();
  // Where it cannot tell, the file is counted again whole for text of today.
  bool legacy = przekod::IsLegacyText(where);
  if (!przekod::LegacyTextKnown(where)) {
    przekod::TextScan again;
    przekod::ScanForToday(reinterpret_cast<const unsigned char*>(in.data()),
                          in.size(), &again);
    legacy = przekod::IsLegacyText(again);
  }
  for (int s = 0; s < przekod::kDetectableCount; ++s) {
    if (where.rows[s] != scan.rows[s]) std::abort();
  }
  if ((legacy ? przekod::ChooseStandard(where) : 0) != detected) std::abort();
  // The full form's signs, and its test never missing text of today.
  std::uint64_t high = 0;
  std::uint64_t pairs = 0;
  ModelSigns(in, &high, &pairs);
  const przekod::InputSigns& signs = state.signs;
  if (signs.high_bytes != high || signs.lead_pairs != pairs ||
      signs.zero != (in.find('\0') != std::string::npos) ||
      signs.seen != in.size()) {
    std::abort();
  }
  if (ModelIsToday(in) && !przekod::MightBeToday(signs)) std::abort();
  return 0;
}
