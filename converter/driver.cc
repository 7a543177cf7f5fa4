// RunPrzekod: arguments, the folder's lock and search, the loop over the
// files, the summary and the exit status.
#include "converter/driver.h"

#include <optional>

#include "converter/cause.h"
#include "converter/console.h"
#include "converter/convert_file.h"
#include "converter/earlier_backups.h"
#include "converter/heal.h"
#include "converter/pipeline.h"
#include "converter/report.h"
#include "converter/standard_number.h"
#include "converter/standards.h"

#ifndef PRZEKOD_VERSION
#define PRZEKOD_VERSION "0"
#endif

namespace przekod {

namespace {

using platform::Services;

void SayCredit(const Services& sys) {
  Say(sys, "\t\t\t\t\t\tprzekod " PRZEKOD_VERSION "\n");
}

void SayUsage(const Services& sys) {
  Say(sys, "Program do zmiany standardu polskich znakow.\n\n");
  Say(sys, "Uzycie:\n");
  Say(sys,
      " przekod \"MaskaPlikow\" NrStdWejsciowego NrStdWyjsciowego\n\tlub\n");
  Say(sys,
      " przekod \"MaskaPlikow\" NrStdWyjsciowego\n\t(NrStdWejsciowego bedzie "
      "znaleziony automatycznie)\n\n");
  Say(sys, "Dostepne standardy:\n");
  for (int n = 1; n <= kStandardCount; ++n) {
    Say(sys, "\t");
    SayNumber(sys, n);
    Say(sys, " ");
    Say(sys, StandardName(n));
    Say(sys, "\n");
  }
  SayCredit(sys);
}

bool InRange(int n) { return n >= 1 && n <= kStandardCount; }

// An argument given where a standard was wanted that names none.
struct Rejected {
  bool input;  // the input standard, else the output one
  std::string value;
  // An existing file, where the shell expands masks: most likely the mask
  // was typed unquoted and these are the names it matched.
  bool names_file;
};

bool NamesFile(const Services& sys, const std::string& value) {
  if (!sys.shell_expands_masks) return false;
  const std::string directory = sys.directory_part(value);
  if (directory.size() == value.size()) return false;
  const platform::DirHandle dir = sys.open_directory(directory).value;
  if (dir == platform::kNoDirectory) return false;
  const bool found = sys.entry_exists(dir, value.substr(directory.size()));
  sys.close_directory(dir);
  return found;
}

void RejectStandards(const Services& sys,
                     const std::vector<Rejected>& rejected) {
  Say(sys, "Nieprawidlowy standard !!!\n");
  // Which value it was: with a mask the shell expanded, a name.
  for (const Rejected& r : rejected) {
    Say(sys, r.input ? "Podany standard wejsciowy: \""
                     : "Podany standard wyjsciowy: \"");
    SayName(sys, r.value);
    Say(sys, "\"\n");
    if (r.names_file) {
      Say(sys,
          "To nazwa pliku: jesli powloka rozwinela maske, ujmij ja w "
          "cudzyslow, np. \"*.txt\"\n");
    }
  }
  Say(sys, "Pozadane standardy: od 1 do ");
  SayNumber(sys, kStandardCount);
  Say(sys, "\n");
  Say(sys, "Plik zostanie pominiety!\nNacisnij jakis klawisz\n");
  SendLines(sys);
  sys.wait_for_key();
}

void ReportUnrecognised(const Services& sys, const std::string& path) {
  Say(sys, ">We. : \"");
  SayName(sys, path);
  Say(sys, "\"\t> Standard we.: NIEROZPOZNANY\n");
  Say(sys, "<Wy. : BRAK\t< Standard wy.: BRAK\n");
}

}  // namespace

int RunPrzekod(const Services& sys, const std::vector<std::string>& args) {
  TakeConsoleFailure();  // only this run's lines count
  CopyErrorsWhereUnseen(sys);
  if (args.size() < 3 || args.size() > 4) {
    SayUsage(sys);
    return TakeConsoleFailure() ? 1 : 0;
  }
  // Each file's lines in one write; sent before anything that may take
  // long and before every swap (see HoldLines).
  struct LinesHeld {
    const Services& sys;
    explicit LinesHeld(const Services& s) : sys(s) { HoldLines(sys); }
    ~LinesHeld() { ReleaseLines(sys); }
  } held(sys);
  const bool short_form = args.size() == 3;
  const std::string& mask = args[1];
  Folder folder;
  folder.shown = sys.directory_part(mask);
  const std::string pattern = mask.substr(folder.shown.size());
  // Opened once: every later step works relative to it, so a directory
  // swapped for a link mid-run changes nothing. Locked before the search,
  // so two runs never work on the same files at once.
  const platform::Result<platform::DirHandle> opened =
      sys.open_directory(folder.shown);
  folder.dir = opened.value;
  std::vector<std::string> names;
  bool searched = folder.dir != platform::kNoDirectory;
  platform::Failure why;
  if (!searched) {
    why = opened.why;
  } else {
    const platform::LockResult lock = sys.lock_directory(folder.dir);
    folder.busy = lock == platform::LockResult::kBusy;
    // What a killed run left is undone only by a run that holds the lock.
    if (lock == platform::LockResult::kLocked) HealFolder(sys, folder);
    SendLines(sys);  // what the healing said, before a long search
    // The whole list is made before any file is touched, so backups made
    // during the run never join it.
    const platform::Result<bool> found =
        sys.find_files(folder.dir, pattern, &names);
    searched = found.value;
    if (!searched) why = found.why;
    // Every backup name has a tilde right after its last dot: the names
    // that may be backups, so that a file without one costs no look.
    std::vector<std::string> backups;
    if (searched && !names.empty() &&
        sys.find_files(folder.dir, "*.~*", &backups).value) {
      ListBackups(sys, backups, &folder);
    }
  }
  // Else a mistyped folder would read as an empty one.
  if (!searched) {
    Say(sys, "\tBLAD: nie mozna przeszukac katalogu \"");
    SayName(sys, folder.shown.empty() ? "." : folder.shown);
    Say(sys, "\"!\n");
    SayCause(sys, why);
  }

  int converted = 0;
  bool any_failed = false;
  // Workers prepare the files ahead only when the standards are valid, so
  // that nothing is made for a file that is then rejected.
  const int run_from = short_form ? 0 : ParseStandardNumber(args[2]);
  const int run_to = ParseStandardNumber(args[short_form ? 2 : 3]);
  const bool valid = InRange(run_to) && (short_form || InRange(run_from));
  std::vector<Rejected> rejected;
  if (!valid && !names.empty()) {
    if (!short_form && !InRange(run_from)) {
      rejected.push_back({true, args[2], NamesFile(sys, args[2])});
    }
    if (!InRange(run_to)) {
      const std::string& value = args[short_form ? 2 : 3];
      rejected.push_back({false, value, NamesFile(sys, value)});
    }
  }
  Pipeline::UnwatchedFiles unwatched;
  const int workers = valid ? WorkersFor(names.size(), sys.processors()) : 0;
  // Where files are prepared ahead and some have backups, removing the
  // earlier backups their swaps replace would hold the main thread up.
  std::optional<EarlierBackups> earlier;
  if (workers > 0 && !folder.busy && !folder.backups.empty()) {
    earlier.emplace(sys, folder.dir);
    if (earlier->started()) folder.earlier_backups = &*earlier;
  }
  {
    // Ended before the flush: what no file took is gone by then.
    Pipeline pipeline(sys, &folder, names, run_from, run_to, workers);
    for (std::size_t index = 0; index < names.size(); ++index) {
      const std::string& name = names[index];
      SendFileLines(sys);  // the last file's
      ReportAbout(folder.shown + name);
      int from;
      int to;
      if (short_form) {
        to = ParseStandardNumber(args[2]);
        if (InRange(to) || folder.busy) {
          const DetectedResult done = pipeline.ConvertDetected(index, to);
          if (done == DetectedResult::kConverted) {
            ++converted;
            continue;
          }
          if (done == DetectedResult::kFailed ||
              done == DetectedResult::kUnreadable) {
            any_failed = true;
            continue;
          }
          if (done == DetectedResult::kUnrecognised) {
            ReportUnrecognised(sys, folder.shown + name);
            continue;
          }
        }
        // Detection comes first, before the output number is looked at.
        SendLines(sys);  // before the file is read
        platform::Failure unread;
        from = pipeline.Detect(index, &unread);
        if (from < 0) {
          ReportUnreadable(sys, folder, name, unread);
          any_failed = true;
          continue;
        }
        if (from == 0) {
          ReportUnrecognised(sys, folder.shown + name);
          continue;
        }
      } else {
        from = ParseStandardNumber(args[2]);
        to = ParseStandardNumber(args[3]);
      }
      if (!InRange(from) || !InRange(to)) {
        RejectStandards(sys, rejected);
        any_failed = true;  // the file was refused
        continue;
      }
      switch (pipeline.Convert(index, from, to)) {
        case ConvertResult::kConverted:
          ++converted;
          break;
        case ConvertResult::kFailed:
          any_failed = true;
          break;
        case ConvertResult::kLeftAlone:
          break;
      }
    }
    ReportAbout("");
    unwatched = pipeline.TakeUnwatched();
  }
  if (folder.earlier_backups != nullptr) {
    // Long after the files' own lines: each names the file in its name.
    for (const EarlierBackups::Left& left : earlier->Finish()) {
      ReportAbout(folder.shown + left.name);
      SayHiddenBackup(sys, folder, left.temporary, kEarlierNotRemoved,
                      left.why);
    }
    ReportAbout("");
    folder.earlier_backups = nullptr;
  }
  // Once for the run, not per file: the renames already order each file's
  // data before its new name on the common file systems.
  SendLines(sys);  // the flush may take long
  if (folder.wrote) {
    const platform::Result<bool> flushed = sys.flush(folder.dir);
    if (!flushed.value) {
      Say(sys, "\tBLAD: nie mozna zapisac danych na dysk!\n");
      SayCause(sys, flushed.why);
      any_failed = true;
    }
  }
  // As late as can be: a writer that held such a file open, unseen, has
  // gone on writing to its backup since the swap, and may still.
  for (const Pipeline::Unwatched& file : unwatched) {
    if (!BackupStillAsRead(sys, folder, names[file.index], file.read)) {
      --converted;  // its latest content is not what was converted
      any_failed = true;
    }
  }
  if (folder.dir != platform::kNoDirectory) {
    const platform::Result<std::string> left = sys.close_directory(folder.dir);
    if (!left.value.empty()) {
      Say(sys, "\tUWAGA: nie mozna usunac katalogu plikow tymczasowych \"");
      SayName(sys, folder.shown + left.value);
      Say(sys, "\"!\n");
      SayCause(sys, left.why);
    }
  }

  Say(sys, "\nPrzekonwertowalem ");
  SayNumber(sys, converted);
  Say(sys, " plikow.\n");
  SayCredit(sys);
  SendLines(sys);
  // A report that never reached its reader is a failure too.
  const bool console_failed = TakeConsoleFailure();
  if (!searched) return 2;
  return any_failed || console_failed ? 1 : 0;
}

}  // namespace przekod
