// A few kilobytes of Polish prose holding all eighteen letters, in UTF-8, and
// its encoding into any standard.
#ifndef PRZEKOD_TESTS_SAMPLE_TEXT_H_
#define PRZEKOD_TESTS_SAMPLE_TEXT_H_

#include <string>

namespace testutil {

// CR LF line ends.
const std::string& SampleTextUtf8();

// utf8, whose only non-ASCII characters are the eighteen letters, with each
// letter written in standard n.
std::string Encode(const std::string& utf8, int n);

// SampleTextUtf8() in standard n.
std::string SampleTextIn(int n);

}  // namespace testutil

#endif  // PRZEKOD_TESTS_SAMPLE_TEXT_H_
