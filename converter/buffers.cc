// The per-thread blocks, allocated once and reused for every file.
#include "converter/buffers.h"

namespace przekod {

unsigned char input_block[kInputBlockSize];
unsigned char output_block[kOutputBlockSize];
unsigned char next_input_block[kInputBlockSize];
unsigned char backup_block[kInputBlockSize];

}  // namespace przekod
