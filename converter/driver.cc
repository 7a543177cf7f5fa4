#include "converter/driver.h"

#include "converter/console.h"
#include "converter/conversion.h"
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

void RejectStandards(const Services& sys) {
  Say(sys, "Nieprawidlowy standard !!!\n");
  Say(sys, "Pozadane standardy: od 1 do ");
  SayNumber(sys, kStandardCount);
  Say(sys, "\n");
  Say(sys, "Plik zostanie pominiety!\nNacisnij jakis klawisz\n");
  sys.wait_for_key();
}

void ReportUnrecognised(const Services& sys, const std::string& path) {
  Say(sys, ">We. : \"");
  Say(sys, path);
  Say(sys, "\"\t> Standard we.: NIEROZPOZNANY\n");
  Say(sys, "<Wy. : BRAK\t< Standard wy.: BRAK\n");
}

}  // namespace

int RunPrzekod(const Services& sys, const std::vector<std::string>& args) {
  if (args.size() < 3 || args.size() > 4) {
    SayUsage(sys);
    return 0;
  }
  const bool short_form = args.size() == 3;
  const std::string& mask = args[1];
  // The whole list is made before any file is touched, so backups made during
  // the run never join it.
  const std::vector<std::string> names = sys.find_files(mask);
  const std::string directory = sys.directory_part(mask);

  int converted = 0;
  bool any_failed = false;
  for (const std::string& name : names) {
    const std::string path = directory + name;
    int from;
    int to;
    if (short_form) {
      // Detection comes first, before the output number is looked at.
      from = DetectStandard(sys, path);
      to = ParseStandardNumber(args[2]);
      if (from == 0) {
        ReportUnrecognised(sys, path);
        continue;
      }
    } else {
      from = ParseStandardNumber(args[2]);
      to = ParseStandardNumber(args[3]);
    }
    if (!InRange(from) || !InRange(to)) {
      RejectStandards(sys);
      continue;
    }
    if (ConvertFile(sys, directory, name, from, to) ==
        ConvertResult::kConverted) {
      ++converted;
    } else {
      any_failed = true;
    }
  }

  Say(sys, "\nPrzekonwertowalem ");
  SayNumber(sys, converted);
  Say(sys, " plikow.\n");
  SayCredit(sys);
  return any_failed ? 1 : 0;
}

}  // namespace przekod
