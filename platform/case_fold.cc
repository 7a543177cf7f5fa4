// FoldCase: a letter's folded form, looked up in the generated table.
#include "platform/case_fold.h"

#include <algorithm>

namespace platform {

char32_t FoldCase(char32_t c) {
  if (c > 0xFFFF) return c;
  const CaseFold* end = kCaseFolds + kCaseFoldCount;
  const CaseFold* at = std::lower_bound(
      kCaseFolds, end, c,
      [](const CaseFold& fold, char32_t key) { return fold.from < key; });
  return at != end && at->from == c ? at->to : c;
}

}  // namespace platform
