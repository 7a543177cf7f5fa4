// The blocks a file is read and converted through: a set per thread, reused
// for every file, so memory stays the same whatever the sizes.
#ifndef PRZEKOD_CONVERTER_BUFFERS_H_
#define PRZEKOD_CONVERTER_BUFFERS_H_

#include <cstddef>

#include "converter/transcode.h"

namespace przekod {

inline constexpr std::size_t kBlockSize = 256 * 1024;
// Room after a block's bytes for the line end of a last line that has none,
// so a file's last block goes out with it in one write.
inline constexpr std::size_t kLineEndRoom = 2;
inline constexpr std::size_t kInputBlockSize = kBlockSize + kLineEndRoom;
inline constexpr std::size_t kOutputBlockSize =
    TranscodeCapacity(kBlockSize) + kLineEndRoom;

// One thread's blocks: input and next_input of kInputBlockSize, output of
// kOutputBlockSize. In the short form of a large file, next_input is the
// counting thread's own, which it reads the file into beside the
// conversion (see ScanBehind); elsewhere next_input costs no memory. backup,
// of kInputBlockSize, holds a backup compared with its file, and costs
// memory only where a file has one.
struct Blocks {
  unsigned char* input;
  unsigned char* output;
  unsigned char* next_input;
  unsigned char* backup;
};

// The main thread's blocks, which the detection also reads through.
extern unsigned char input_block[kInputBlockSize];
extern unsigned char output_block[kOutputBlockSize];
extern unsigned char next_input_block[kInputBlockSize];
extern unsigned char backup_block[kInputBlockSize];
inline Blocks MainBlocks() {
  return {input_block, output_block, next_input_block, backup_block};
}

}  // namespace przekod

#endif  // PRZEKOD_CONVERTER_BUFFERS_H_
