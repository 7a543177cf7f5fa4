#include "converter/buffers.h"

namespace przekod {

unsigned char input_block[kBlockSize];
unsigned char output_block[TranscodeCapacity(kBlockSize)];

}  // namespace przekod
