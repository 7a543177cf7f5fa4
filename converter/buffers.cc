#include "converter/buffers.h"

namespace przekod {

unsigned char input_block[kInputBlockSize];
unsigned char output_block[kOutputBlockSize];

}  // namespace przekod
