// The Windows program's console: text to standard output and error (wide to
// a console, the ANSI code page to a file or a pipe), whether each is a
// console, and the wait for a key.
#include <algorithm>
#include <string>

#include "platform/win32_internal.h"

namespace platform::internal {

namespace {

// On a console, the wide text itself: the console's code page (852 on a
// Polish one) differs from the ANSI one (1250), so bytes would show other
// letters. False when out is no console; *written then says whether all of
// the text went out.
bool WriteToConsole(HANDLE out, const std::wstring& wide, bool* written) {
  DWORD mode;
  if (!GetConsoleMode(out, &mode)) return false;
  std::wstring crlf;
  crlf.reserve(wide.size() + 8);
  for (wchar_t c : wide) {
    if (c == L'\n') crlf += L'\r';
    crlf += c;
  }
  const wchar_t* p = crlf.data();
  std::size_t left = crlf.size();
  while (left > 0) {
    DWORD put = 0;
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(left, 8192));
    // Never half of a letter beyond the BMP in one piece.
    if (want < left && p[want - 1] >= 0xD800 && p[want - 1] <= 0xDBFF) --want;
    if (!WriteConsoleW(out, p, want, &put, nullptr) || put == 0) break;
    p += put;
    left -= put;
  }
  *written = left == 0;
  return true;
}

bool WriteStream(DWORD which, const char* text, std::size_t size) {
  // The text is ASCII but for names, which are UTF-8 here. A console shows
  // them as they are; redirected to a file or a pipe they are written in
  // the ANSI code page as the ...A functions always wrote them, '?' for
  // what it cannot hold. Each LF goes out as CR LF, redirected or not.
  const HANDLE out = GetStdHandle(which);
  std::wstring wide;
  std::string shown(text, size);
  const bool decoded = ToWide(shown, &wide);
  bool written = false;
  if (decoded && WriteToConsole(out, wide, &written)) return written;
  if (decoded && !wide.empty()) {
    // No best fit: a name shown as "lza.txt" for łza.txt would be a lie.
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                                      static_cast<int>(wide.size()), nullptr, 0,
                                      "?", nullptr);
    if (n > 0) {
      shown.resize(static_cast<std::size_t>(n));
      WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                          static_cast<int>(wide.size()), &shown[0], n, "?",
                          nullptr);
    }
  }
  std::string crlf;
  crlf.reserve(shown.size() + 8);
  for (char c : shown) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return WriteAll(out, crlf.data(), crlf.size());
}

}  // namespace

bool WriteConsole(const char* text, std::size_t size) {
  return WriteStream(STD_OUTPUT_HANDLE, text, size);
}

bool WriteError(const char* text, std::size_t size) {
  return WriteStream(STD_ERROR_HANDLE, text, size);
}

bool IsTerminal(Stream stream) {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(stream == Stream::kOutput
                                         ? STD_OUTPUT_HANDLE
                                         : STD_ERROR_HANDLE),
                        &mode) != 0;
}

namespace {

// Keys that yield no character but still end the wait.
bool IsNamedKey(WORD key) {
  return (key >= VK_F1 && key <= VK_F24) || key == VK_LEFT || key == VK_RIGHT ||
         key == VK_UP || key == VK_DOWN || key == VK_HOME || key == VK_END ||
         key == VK_PRIOR || key == VK_NEXT || key == VK_INSERT ||
         key == VK_DELETE;
}

// Under wine the console's input is the Unix standard input, so with that
// redirected (from /dev/null, say) no key can ever arrive; on Windows the
// console is there whatever standard input is.
bool ConsoleCanHaveKeys() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const bool wine =
      ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  if (!wine) return true;
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

}  // namespace

void WaitForKey() {
  if (!ConsoleCanHaveKeys()) return;
  // The console itself, so the wait happens with standard input redirected.
  const HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE) return;
  DWORD saved;
  if (GetConsoleMode(input, &saved)) {
    {
      Guarded guard;
      pending.console = input;
      pending.console_mode = saved;
    }
    // Raw input: no echo, no line editing, and Ctrl+C arrives as a key.
    if (SetConsoleMode(input, 0)) {
      for (;;) {
        INPUT_RECORD record;
        DWORD count = 0;
        if (!ReadConsoleInputW(input, &record, 1, &count) || count == 0) break;
        if (record.EventType != KEY_EVENT) continue;  // mouse, window, focus
        const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
        // Releases and lone Shift, Ctrl, Alt, locks and the like go on
        // waiting.
        if (key.bKeyDown &&
            (key.uChar.UnicodeChar != 0 || IsNamedKey(key.wVirtualKeyCode))) {
          break;
        }
      }
    }
    Guarded guard;
    SetConsoleMode(input, saved);
    pending.console = INVALID_HANDLE_VALUE;
  }
  CloseHandle(input);
}

}  // namespace platform::internal
