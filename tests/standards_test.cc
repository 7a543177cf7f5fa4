#include "converter/standards.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <set>
#include <string>

namespace przekod {
namespace {

TEST(StandardTableTest, RowsHoldWhatConversionAndDetectionRelyOn) {
  for (int n = 1; n <= 10; ++n) {
    const std::set<unsigned char> codes(StandardCodes(n),
                                        StandardCodes(n) + kLetterCount);
    EXPECT_EQ(codes.size(), 18u) << "standard " << n << " repeats a code";
    EXPECT_GE(*codes.begin(), 0x80) << "standard " << n;
  }
  for (int n = 11; n <= 12; ++n) {
    const unsigned char* codes = StandardCodes(n);
    EXPECT_EQ(codes[14], 'Z');
    EXPECT_EQ(codes[16], 'Z');
    EXPECT_EQ(codes[15], 'z');
    EXPECT_EQ(codes[17], 'z');
  }
  EXPECT_STREQ(StandardName(1), "Mazovia");
  EXPECT_STREQ(StandardName(12), "Bez polskich znakow");
  for (int n = 1; n <= kStandardCount; ++n) {
    EXPECT_LE(std::strlen(StandardName(n)), 24u);
  }
}

std::string Iconv(const char* to_code, const std::string& utf8) {
  iconv_t cd = iconv_open(to_code, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1))
    return "<no " + std::string(to_code) + ">";
  std::string in = utf8;
  std::string out(in.size() * 4, '\0');
  char* inp = in.data();
  char* outp = out.data();
  size_t in_left = in.size();
  size_t out_left = out.size();
  const size_t rc = iconv(cd, &inp, &in_left, &outp, &out_left);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) return "<iconv failed>";
  out.resize(out.size() - out_left);
  return out;
}

// The three published code pages, checked against the system's own
// converters rather than against a second copy of the same numbers.
TEST(StandardTableTest, PublishedCodePagesAgreeWithIconv) {
  const struct {
    int standard;
    const char* charset;
  } pages[] = {{2, "CP852"}, {3, "CP1250"}, {4, "ISO-8859-2"}};
  for (const auto& page : pages) {
    for (int pos = 0; pos < kLetterCount; ++pos) {
      const std::string expected = Iconv(page.charset, LetterOrder[pos]);
      ASSERT_EQ(expected.size(), 1u) << page.charset << " " << expected;
      EXPECT_EQ(static_cast<unsigned char>(expected[0]),
                StandardCodes(page.standard)[pos])
          << page.charset << " letter " << LetterOrder[pos];
    }
  }
}

// Rows 11 and 12 must be the ASCII base letters of LetterOrder.
TEST(StandardTableTest, PlainRowsAreBaseLetters) {
  const char base[] = "AaCcEeLlNnOoSsZzZz";
  for (int pos = 0; pos < kLetterCount; ++pos) {
    EXPECT_EQ(StandardCodes(12)[pos], static_cast<unsigned char>(base[pos]));
    const bool keeps_code = pos == 8 || pos == 9 || pos == 11;  // Ń ń ó
    if (!keeps_code) {
      EXPECT_EQ(StandardCodes(11)[pos], static_cast<unsigned char>(base[pos]));
    } else {
      EXPECT_EQ(StandardCodes(11)[pos], StandardCodes(1)[pos]);
    }
  }
}

}  // namespace
}  // namespace przekod
