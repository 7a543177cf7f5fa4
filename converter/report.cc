// The console wording for one file (see report.h).
#include "converter/report.h"

#include <cstdint>
#include <string>

#include "converter/cause.h"
#include "converter/console.h"
#include "converter/standards.h"

namespace przekod {

namespace {

using platform::Failure;
using platform::Services;

}  // namespace

// The reason lands in the middle of a sentence that ends by promising the file was left unchanged,
// so this suits only failures where the file's content is still in place. SayPreviousIn and
// SayChangesOnlyIn cover the others.
void ReportUnchanged(const Services& sys, const char* reason,
                     const Failure& why) {
  Say(sys, "\tBLAD: ");
  Say(sys, reason);
  Say(sys, " - plik pozostal bez zmian!\n");
  SayCause(sys, why);
}

// The words in what must read on into a quoted name: kEarlierKept gives "UWAGA: poprzednia kopia
// zapasowa jest w", then the name. folder.shown is joined to hidden with no separator added, so it
// must already end in one where one is needed.
void SayHiddenBackup(const Services& sys, const Folder& folder,
                     const std::string& hidden, const char* what,
                     const Failure& why) {
  Say(sys, "\tUWAGA: ");
  Say(sys, what);
  Say(sys, " \"");
  SayName(sys, folder.shown + hidden);
  Say(sys, "\"!\n");
  SayCause(sys, why);
}

// No Failure is taken, so the line carries the reason alone, without a system cause.
void SayPreviousIn(const Services& sys, const Folder& folder,
                   const char* reason, const std::string& where) {
  Say(sys, "\tBLAD: ");
  Say(sys, reason);
  Say(sys, " - poprzednia zawartosc jest w \"");
  SayName(sys, folder.shown + where);
  Say(sys, "\"!\n");
}

void SayChangesOnlyIn(const Services& sys, const Folder& folder,
                      const std::string& where) {
  Say(sys, "\tBLAD: ");
  Say(sys, kChanged);
  Say(sys, " - najnowsza tresc jest tylko w \"");
  SayName(sys, folder.shown + where);
  Say(sys, "\"!\n");
}

void SayReport(const Services& sys, const Folder& folder,
               const std::string& name, const std::string& backup, int from,
               int to) {
  Say(sys, ">We. : \"");
  SayName(sys, folder.shown + name);
  Say(sys, "\"\t> Standard we.: ");
  Say(sys, StandardName(from));
  Say(sys, "\n");
  Say(sys, "<Wy. : \"");
  SayName(sys, folder.shown + backup);
  Say(sys, "\"\t< Standard wy.: ");
  Say(sys, StandardName(to));
  Say(sys, "\n");
  // Equal standards only add a warning; nothing is returned, so the caller is not stopped here.
  if (from == to) {
    Say(sys, "\t\tUWAGA!: Standard wejsciowy i wyjsciowy sa takie same!\n");
  }
}

void SayReplaced(const Services& sys, std::uint64_t replaced) {
  Say(sys, "\tzamienilem ");
  // The count is passed on as signed, so it prints correctly up to 2^63 - 1.
  SayNumber(sys, static_cast<std::int64_t>(replaced));
  Say(sys, " znakow!\n");
}

void SayEarlierBackupAside(const Services& sys, const Folder& folder,
                           const std::string& aside) {
  SayHiddenBackup(sys, folder, aside, kEarlierKept, Failure{});
}

// Keeps the two-line shape of SayReport, but with fixed words, as there is no standard to pass to
// StandardName and no backup to name.
void ReportUnreadable(const Services& sys, const Folder& folder,
                      const std::string& name, const Failure& why,
                      const char* what) {
  Say(sys, ">We. : \"");
  SayName(sys, folder.shown + name);
  Say(sys, "\"\t> Standard we.: NIEROZPOZNANY\n");
  Say(sys, "<Wy. : BRAK\t< Standard wy.: BRAK\n");
  // A null what falls back to the general reason, kCannotRead.
  ReportUnchanged(sys, what == nullptr ? kCannotRead : what, why);
}

}  // namespace przekod
