// The program's entry: the system's services and arguments handed to the
// driver.
#include "converter/driver.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  return przekod::RunPrzekod(platform::System(),
                             platform::CommandLineArguments(argc, argv));
}
