// The constant table: what conversion and detection rely on, checked
// against iconv and an independent copy.
#include "converter/standards.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdio>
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

// Every row against a second copy written out by hand, in another form than
// the table's own: a wrong or swapped code anywhere shows here.
TEST(StandardTableTest, EveryRowAgreesWithAnIndependentCopy) {
  const struct {
    const char* name;
    const char* codes;  // in LetterOrder: Ą ą Ć ć Ę ę Ł ł Ń ń Ó ó Ś ś Ź ź Ż ż
  } rows[kStandardCount] = {
      {"Mazovia", "8F 86 95 8D 90 91 9C 92 A5 A4 A3 A2 98 9E A0 A6 A1 A7"},
      {"CodePage 852 (Latin-2)",
       "A4 A5 8F 86 A8 A9 9D 88 E3 E4 E0 A2 97 98 8D AB BD BE"},
      {"CodePage 1250 (Windows)",
       "A5 B9 C6 E6 CA EA A3 B3 D1 F1 D3 F3 8C 9C 8F 9F AF BF"},
      {"ISO 8859-2 (HTML)",
       "A1 B1 C6 E6 CA EA A3 B3 D1 F1 D3 F3 A6 B6 AC BC AF BF"},
      {"DHN", "80 89 81 8A 82 8B 83 8C 84 8D 85 8E 86 8F 88 91 87 90"},
      {"CSK", "80 A0 81 A1 82 A2 83 A3 84 A4 85 A5 86 A6 87 A7 88 A8"},
      {"Cyfromat", "80 90 81 91 82 92 83 93 84 94 85 95 86 96 88 98 87 97"},
      {"Microvex", "8F A0 80 9B 90 82 9C 9F A5 A4 93 A2 98 87 9D A8 92 91"},
      {"Ploter Mera", "AE B7 AF B8 B0 B9 B1 BA B2 BB B4 BC B3 BD B6 BF B5 BE"},
      {"Amiga Pikul", "C2 E2 CA EA CB EB CE EE CF EF D3 F3 D4 F4 DB FB DA FA"},
      {"Herkules", "41 61 43 63 45 65 4C 6C A5 A4 4F A2 53 73 5A 7A 5A 7A"},
      {"Bez polskich znakow",
       "41 61 43 63 45 65 4C 6C 4E 6E 4F 6F 53 73 5A 7A 5A 7A"},
  };
  for (int n = 1; n <= kStandardCount; ++n) {
    EXPECT_STREQ(StandardName(n), rows[n - 1].name);
    std::string written;
    for (int pos = 0; pos < kLetterCount; ++pos) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02X", StandardCodes(n)[pos]);
      written += (pos == 0 ? "" : " ") + std::string(hex);
    }
    EXPECT_EQ(written, rows[n - 1].codes) << "standard " << n;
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
