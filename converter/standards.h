// The twelve Polish letter standards: one constant table, read-only at run
// time.
#ifndef PRZEKOD_CONVERTER_STANDARDS_H_
#define PRZEKOD_CONVERTER_STANDARDS_H_

namespace przekod {

// Standards are numbered 1 to kStandardCount; callers check the range before
// they look a row up.
inline constexpr int kStandardCount = 12;
inline constexpr int kLetterCount = 18;
// Detection only ever scores the first six rows.
inline constexpr int kDetectableCount = 6;

struct Standard {
  char name[25];                      // display name, at most 24 characters
  unsigned char codes[kLetterCount];  // one code per position of LetterOrder
};

// Row n - 1 is standard n.
extern const Standard StandardTable[kStandardCount];

// The letters behind the 18 columns, in UTF-8: capital before small for each of
// the nine letters.
extern const char* const LetterOrder[kLetterCount];

// n must be in 1 to kStandardCount.
inline const char* StandardName(int n) { return StandardTable[n - 1].name; }
inline const unsigned char* StandardCodes(int n) {
  return StandardTable[n - 1].codes;
}

}  // namespace przekod

#endif  // PRZEKOD_CONVERTER_STANDARDS_H_
