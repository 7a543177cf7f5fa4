// The sample prose and its encoding into each standard.
#include "tests/sample_text.h"

#include <cstring>
#include <stdexcept>

#include "converter/standards.h"

namespace testutil {

// Builds Polish test prose in UTF-8 and turns it into the single-byte codes of a numbered
// standard. The prose is put together on the first call and kept, so the returned reference stays
// good for later callers. SampleTextIn passes it through Encode, which looks each letter up in the
// converter's own tables.
const std::string& SampleTextUtf8() {
  static const std::string text = [] {
    const char* const lines[] = {
        "Zażółć gęślą jaźń. ZAŻÓŁĆ GĘŚLĄ JAŹŃ.",
        "Pchnąć w tę łódź jeża lub ośm skrzyń fig.",
        "Źdźbło trawy, Żółw i Łoś szli przez Ćmielów do Ńiemenu;",
        "Ąkowski, Ęlżbieta i Śliwiński czytali w świetle lampy stare listy.",
        "Wieczorem, gdy słońce zachodziło nad jeziorem, rybacy wracali do",
        "domów, niosąc w koszach węgorze, szczupaki i drobne płotki.",
        "Dzieci biegały po łąkach, a ich śmiech niósł się daleko, aż pod las.",
        "W starej szkole nauczyciel opowiadał o dawnych czasach, o wojnach,",
        ("o królach i o tym, jak ludzie żyli bez prądu i bez książek "
         "drukowanych."),
    };
    std::string all;
    // Repeated to a few kilobytes, as a real document would be.
    for (int copy = 0; copy < 8; ++copy) {
      for (const char* line : lines) all += std::string(line) + "\r\n";
    }
    return all;
  }();
  return text;
}

std::string Encode(const std::string& utf8, int n) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    // ASCII, line ends included, is the same in the output.
    if (static_cast<unsigned char>(utf8[i]) < 0x80) {
      out += utf8[i++];
      continue;
    }
    bool found = false;
    for (int pos = 0; pos < przekod::kLetterCount && !found; ++pos) {
      const char* letter = przekod::LetterOrder[pos];
      const std::size_t len = std::strlen(letter);
      if (utf8.compare(i, len, letter) == 0) {
        // LetterOrder and the codes share one index. "ż" is two bytes in UTF-8, so i moves on by 2
        // while one byte is written.
        out += static_cast<char>(przekod::StandardCodes(n)[pos]);
        i += len;
        found = true;
      }
    }
    // Anything else outside ASCII, such as "é", throws instead of being dropped silently.
    if (!found) throw std::logic_error("text holds a non-Polish letter");
  }
  return out;
}

std::string SampleTextIn(int n) { return Encode(SampleTextUtf8(), n); }

}  // namespace testutil
