// SayCause: each Cause the platform reports, in the console's words.
#include "converter/cause.h"

#include "converter/console.h"

namespace przekod {

namespace {

using platform::Cause;

// nullptr where only the system's code can say it.
const char* Words(Cause cause) {
  // The words keep to ASCII, without Polish letters, so they read the same in any ASCII-based
  // console code page. With no default label, a value that has no case here also ends at the
  // nullptr below.
  switch (cause) {
    case Cause::kPermission:
      return "brak uprawnien";
    case Cause::kNoSpace:
      return "brak miejsca na dysku";
    case Cause::kReadOnly:
      return "system plikow tylko do odczytu";
    case Cause::kNameTooLong:
      return "nazwa za dluga";
    case Cause::kDevice:
      return "blad urzadzenia";
    case Cause::kInUse:
      return "plik jest uzywany przez inny program";
    case Cause::kNotFound:
      return "nie ma takiego pliku ani katalogu";
    case Cause::kNotDirectory:
      return "to nie jest katalog";
    case Cause::kTooManyOpen:
      return "za duzo otwartych plikow";
    case Cause::kTooLarge:
      return "plik jest za duzy";
    case Cause::kLinkLoop:
      return "petla dowiazan symbolicznych";
    case Cause::kNone:
    case Cause::kOther:
      break;
  }
  return nullptr;
}

}  // namespace

void SayCause(const platform::Services& sys, const platform::Failure& failure) {
  // Callers pass a failure on without looking at its cause, so this return must come before the
  // heading, or the heading would stand with nothing after it.
  if (failure.cause == Cause::kNone) return;
  Say(sys, "\t\tprzyczyna: ");
  if (const char* words = Words(failure.cause)) {
    Say(sys, words);
  } else {
    // kNone has returned above, so what comes here is kOther or a cause without words: the number
    // is all there is to tell it by.
    Say(sys, "kod bledu ");
    SayNumber(sys, failure.code);
  }
  Say(sys, "\n");
}

}  // namespace przekod
