// The console wording for one file: the two lines that open its report,
// the line that ends it, and the BLAD and UWAGA lines of a file that went
// wrong or was left alone, with the words they are built from.
#ifndef PRZEKOD_CONVERTER_REPORT_H_
#define PRZEKOD_CONVERTER_REPORT_H_

#include <cstdint>
#include <string>

#include "converter/commit.h"
#include "platform/platform.h"

namespace przekod {

inline constexpr char kNameIsBackup[] =
    "nazwa kopii zapasowej jest nazwa pliku";
inline constexpr char kIsABackup[] =
    "\tplik nosi nazwe kopii zapasowej - pozostal bez zmian.\n";
inline constexpr char kCannotBackUp[] = "nie mozna utworzyc kopii zapasowej";
inline constexpr char kCannotRead[] = "nie mozna odczytac pliku";
inline constexpr char kCannotReadBackup[] =
    "nie mozna odczytac kopii zapasowej";
inline constexpr char kCannotWrite[] = "nie mozna zapisac pliku";
inline constexpr char kChanged[] = "plik zmienil sie w trakcie konwersji";
inline constexpr char kStartOfBackup[] =
    "plik jest konwersja poczatku kopii zapasowej";
inline constexpr char kNotRestored[] = "nie mozna przywrocic pliku";
inline constexpr char kBackupClaimed[] =
    "nazwa kopii zapasowej zajeta przez inny plik";
inline constexpr char kBusy[] = "w katalogu dziala juz inny przebieg programu";
inline constexpr char kBackupTooLong[] =
    "nazwa kopii zapasowej bylaby za dluga";
inline constexpr char kCaseTwin[] =
    "nazwa rozni sie od nazwy innego pliku tylko wielkoscia liter";
inline constexpr char kBackupCaseTwin[] =
    "nazwa kopii zapasowej rozni sie od nazwy innego pliku tylko wielkoscia "
    "liter";
inline constexpr char kEarlierNotRemoved[] =
    "nie mozna usunac poprzedniej kopii zapasowej";
inline constexpr char kEarlierKept[] = "poprzednia kopia zapasowa jest w";
inline constexpr char kOfToday[] =
    "\tUWAGA: plik wyglada na UTF-8 lub binarny - przekodowany mimo to, "
    "oryginal jest w kopii zapasowej!\n";
inline constexpr char kLeftAsItWas[] =
    "\tplik pozostal bez zmian - nie ma w nim nic do zamiany";
inline constexpr char kBackupUnchanged[] =
    ", kopia zapasowa nie zostala zmieniona";
inline constexpr char kAlreadyDone[] =
    "\tplik byl juz przekonwertowany z kopii zapasowej - pozostal bez "
    "zmian.\n";

// why: the system's cause, taken right after the call that failed.
void ReportUnchanged(const platform::Services& sys, const char* reason,
                     const platform::Failure& why = platform::Failure{});

// "\tUWAGA: " what " \"" the hidden name "\"!", and the cause.
void SayHiddenBackup(const platform::Services& sys, const Folder& folder,
                     const std::string& hidden, const char* what,
                     const platform::Failure& why);

// "\tBLAD: " reason, and that the file's previous content is at where.
void SayPreviousIn(const platform::Services& sys, const Folder& folder,
                   const char* reason, const std::string& where);

// The latest content of the file is only at where, not at its name.
void SayChangesOnlyIn(const platform::Services& sys, const Folder& folder,
                      const std::string& where);

// The two lines that open a file's report: its name and backup name, with
// the standards from and to.
void SayReport(const platform::Services& sys, const Folder& folder,
               const std::string& name, const std::string& backup, int from,
               int to);

// The line that ends a converted file's report.
void SayReplaced(const platform::Services& sys, std::uint64_t replaced);

// Says where an earlier backup stays whole under the hidden name aside, as
// a swap or the healing left it: the user must know where that copy is.
void SayEarlierBackupAside(const platform::Services& sys, const Folder& folder,
                           const std::string& aside);

// Says, in the short form's terms, that name could not be read, and why.
void ReportUnreadable(const platform::Services& sys, const Folder& folder,
                      const std::string& name, const platform::Failure& why,
                      const char* what = nullptr);

}  // namespace przekod

#endif  // PRZEKOD_CONVERTER_REPORT_H_
