// The two blocks every file is read and converted through, shared by the
// conversion and the detection: memory stays the same whatever the sizes.
#ifndef PRZEKOD_CONVERTER_BUFFERS_H_
#define PRZEKOD_CONVERTER_BUFFERS_H_

#include <cstddef>

#include "converter/transcode.h"

namespace przekod {

inline constexpr std::size_t kBlockSize = 256 * 1024;

extern unsigned char input_block[kBlockSize];
extern unsigned char output_block[TranscodeCapacity(kBlockSize)];

}  // namespace przekod

#endif  // PRZEKOD_CONVERTER_BUFFERS_H_
