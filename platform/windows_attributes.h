// Which entries the Windows search passes over, by their attributes. Apart
// from win32_files.cc so that it is built and tested on every platform.
#ifndef PRZEKOD_PLATFORM_WINDOWS_ATTRIBUTES_H_
#define PRZEKOD_PLATFORM_WINDOWS_ATTRIBUTES_H_

#include <cstdint>

namespace platform {

// The values of Windows' FILE_ATTRIBUTE_... constants.
inline constexpr std::uint32_t kAttributeHidden = 0x2;
inline constexpr std::uint32_t kAttributeSystem = 0x4;
inline constexpr std::uint32_t kAttributeDirectory = 0x10;
inline constexpr std::uint32_t kAttributeDevice = 0x40;
inline constexpr std::uint32_t kAttributeReparsePoint = 0x400;
inline constexpr std::uint32_t kAttributeOffline = 0x1000;

// True for what is no plain, visible file: directories, hidden and system
// entries, symbolic links, junctions and mount points (reparse points, as
// the Linux build passes over links), offline and device entries.
inline bool PassedOverInSearch(std::uint32_t attributes) {
  return (attributes &
          (kAttributeHidden | kAttributeSystem | kAttributeDirectory |
           kAttributeDevice | kAttributeReparsePoint | kAttributeOffline)) != 0;
}

}  // namespace platform

#endif  // PRZEKOD_PLATFORM_WINDOWS_ATTRIBUTES_H_
