// libFuzzer target: the block transform and the byte counting, fed in random
// blocks, against a plain model of the rules, one line per rule.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "converter/conversion.h"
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

int ModelDetect(const std::string& in) {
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
  if (data[2] & 0x80) map.vectors = false;  // the scalar path too
  przekod::TranscodeState state;
  przekod::ByteCounts counts;
  std::string out;
  std::vector<unsigned char> spare(przekod::TranscodeCapacity(block) + 2);
  for (std::size_t at = 0; at < in.size(); at += block) {
    std::vector<unsigned char> chunk(
        in.begin() + at, in.begin() + std::min(in.size(), at + block));
    przekod::CountBytes(chunk.data(), chunk.size(), &counts);
    const przekod::Block made = przekod::TranscodeBlock(
        map, chunk.data(), chunk.size(), spare.data(), &state);
    out.append(reinterpret_cast<const char*>(made.data), made.size);
  }
  const std::size_t tail = przekod::FinishTranscode(spare.data(), &state);
  out.append(reinterpret_cast<const char*>(spare.data()), tail);

  std::uint64_t replaced = 0;
  if (out != ModelConvert(from, to, in, &replaced) ||
      state.replaced != replaced) {
    std::abort();
  }
  if (przekod::ChooseStandard(counts) != ModelDetect(in)) std::abort();
  return 0;
}
