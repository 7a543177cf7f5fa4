// A test-only Windows program that makes one platform swap as the converter
// makes it, with the fault build's calls (see win32_faults.cc), for the
// Linux side to run under wine: "replace NAME TEXT" reads NAME in the
// current directory, writes TEXT into a temporary, puts it at NAME by
// replace_name, then discards the temporary (not after kChangeAside). It
// prints what the converter would go on: the result, the temporary's name,
// the hidden name it left a file under and whether the discard succeeded.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"

int main(int argc, char** argv) {
  if (argc != 4 || std::strcmp(argv[1], "replace") != 0) return 2;
  const platform::Services& sys = platform::System();
  const std::string name = argv[2];
  const std::string text = argv[3];
  const platform::DirHandle dir = sys.open_directory("").value;
  int result = -1;
  std::string temporary;
  std::string aside;
  bool discarded = false;
  platform::FileIdentity read;
  const platform::FileHandle in =
      dir == platform::kNoDirectory
          ? platform::kNoFile
          : sys.open_for_reading(dir, name, &read).value;
  if (in != platform::kNoFile) {
    const platform::Temporary temp = sys.create_temporary(dir, name, in);
    temporary = temp.name;
    // Closed before the swap, as ReplaceFileW must move it.
    sys.close(in);
    if (temp.file != platform::kNoFile) {
      const bool written = sys.write(temp.file, text.data(), text.size()).value;
      if (sys.close(temp.file).value && written) {
        const platform::Swapped swapped =
            sys.replace_name(dir, temp.name, name, read);
        result = static_cast<int>(swapped.result);
        aside = swapped.set_aside;
      }
      discarded =
          result != static_cast<int>(platform::SwapResult::kChangeAside) &&
          sys.discard_temporary(dir, temp.name).value;
    }
  }
  if (dir != platform::kNoDirectory) sys.close_directory(dir);
  std::printf("result=%d\ntemporary=%s\naside=%s\ndiscarded=%d\n", result,
              temporary.c_str(), aside.c_str(), discarded ? 1 : 0);
  return 0;
}
