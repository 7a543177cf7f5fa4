// The console: writes to standard output and error, whether each is a
// terminal, and the wait for one key on the terminal itself.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>

#include "platform/platform.h"
#include "platform/posix_internal.h"

namespace platform::internal {

bool WriteConsole(const char* text, std::size_t size) {
  return WriteAll(STDOUT_FILENO, text, size);
}

bool WriteError(const char* text, std::size_t size) {
  return WriteAll(STDERR_FILENO, text, size);
}

bool IsTerminal(Stream stream) {
  return isatty(stream == Stream::kOutput ? STDOUT_FILENO : STDERR_FILENO) ==
         1;
}

namespace {

bool ReadByte(int fd, unsigned char* byte) {
  for (;;) {
    const ssize_t got = read(fd, byte, 1);
    if (got == 1) return true;
    if (got == 0 || errno != EINTR) return false;
  }
}

// Reads the rest of a key that sends several bytes: an escape sequence (arrows,
// function keys) or a UTF-8 character. Bytes that do not come within a tenth
// of a second belong to no sequence.
void ConsumeRestOfKey(int fd, termios mode, unsigned char first) {
  mode.c_cc[VMIN] = 0;
  mode.c_cc[VTIME] = 1;
  if (tcsetattr(fd, TCSANOW, &mode) != 0) return;
  unsigned char c;
  if (first == 0x1B) {
    if (!ReadByte(fd, &c)) return;  // Esc on its own
    if (c == 'O') {
      ReadByte(fd, &c);
    } else if (c == '[') {
      // Parameters and intermediates run up to a final byte 40 to 7E.
      while (ReadByte(fd, &c) && !(c >= 0x40 && c <= 0x7E)) {
      }
    }
    return;
  }
  int continuation = first >= 0xF0 ? 3 : first >= 0xE0 ? 2 : first >= 0xC0;
  while (continuation-- > 0 && ReadByte(fd, &c)) {
  }
}

}  // namespace

void WaitForKey() {
  // The terminal itself, so the wait happens with standard input redirected.
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  // A run in the background would stop on SIGTTOU at the first change of
  // mode, and no key could reach it: it goes on as without a terminal.
  termios saved;
  if (tcgetpgrp(fd) == getpgrp() && tcgetattr(fd, &saved) == 0) {
    termios raw = saved;
    // No echo, no line editing, and no signals: Ctrl+C is a key like another.
    raw.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~(IXON | ICRNL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    {
      InterruptsBlocked blocked;
      pending.terminal = fd;
      pending.terminal_mode = saved;
      pending.in_key_wait = 1;
    }
    // TCSANOW, not TCSAFLUSH: keys typed ahead must end the wait at once.
    if (tcsetattr(fd, TCSANOW, &raw) == 0) {
      unsigned char key;
      if (ReadByte(fd, &key)) ConsumeRestOfKey(fd, raw, key);
    }
    InterruptsBlocked blocked;
    tcsetattr(fd, TCSANOW, &saved);
    pending.in_key_wait = 0;
  }
  close(fd);
}

}  // namespace platform::internal
