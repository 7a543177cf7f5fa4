// The built program end to end, in a fresh directory per case. The same cases
// run against the Linux program and, under wine, against the Windows one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "converter/backup_name.h"
#include "converter/standards.h"
#include "tests/run_tool.h"
#include "tests/sample_text.h"
#include "tests/test_util.h"

namespace {

using testutil::Bytes;
using testutil::ConsoleText;
using testutil::ReadFile;
using testutil::RunTool;
using testutil::ScopedTempDir;
using testutil::SetAsideOf;
using testutil::TemporaryOf;
using testutil::WriteFile;
using Files = std::map<std::string, std::string>;

const std::string kCredit = "\t\t\t\t\t\tprzekod " PRZEKOD_VERSION "\n";

const std::string kUsage =
    "Program do zmiany standardu polskich znakow.\n\n"
    "Uzycie:\n"
    " przekod \"MaskaPlikow\" NrStdWejsciowego NrStdWyjsciowego\n\tlub\n"
    " przekod \"MaskaPlikow\" NrStdWyjsciowego\n"
    "\t(NrStdWejsciowego bedzie znaleziony automatycznie)\n\n"
    "Dostepne standardy:\n"
    "\t1 Mazovia\n"
    "\t2 CodePage 852 (Latin-2)\n"
    "\t3 CodePage 1250 (Windows)\n"
    "\t4 ISO 8859-2 (HTML)\n"
    "\t5 DHN\n"
    "\t6 CSK\n"
    "\t7 Cyfromat\n"
    "\t8 Microvex\n"
    "\t9 Ploter Mera\n"
    "\t10 Amiga Pikul\n"
    "\t11 Herkules\n"
    "\t12 Bez polskich znakow\n" +
    kCredit;

// A file refused for its standards; given: the lines naming each value.
std::string Invalid(const std::string& given) {
  return "Nieprawidlowy standard !!!\n" + given +
         "Pozadane standardy: od 1 do 12\n"
         "Plik zostanie pominiety!\nNacisnij jakis klawisz\n";
}
std::string GivenInput(const std::string& value) {
  return "Podany standard wejsciowy: \"" + value + "\"\n";
}
std::string GivenOutput(const std::string& value) {
  return "Podany standard wyjsciowy: \"" + value + "\"\n";
}
// After a value that names an existing file, where the shell expands masks.
const std::string kQuoteTheMask =
    "To nazwa pliku: jesli powloka rozwinela maske, ujmij ja w cudzyslow, "
    "np. \"*.txt\"\n";
const std::string kSame =
    "\t\tUWAGA!: Standard wejsciowy i wyjsciowy sa takie same!\n";
// A file the short form would leave alone, converted by the full form.
const std::string kOfToday =
    "\tUWAGA: plik wyglada na UTF-8 lub binarny - przekodowany mimo to, "
    "oryginal jest w kopii zapasowej!\n";

std::string Report(const std::string& path, const std::string& backup, int from,
                   int to) {
  return ">We. : \"" + path +
         "\"\t> Standard we.: " + przekod::StandardName(from) + "\n<Wy. : \"" +
         backup + "\"\t< Standard wy.: " + przekod::StandardName(to) + "\n";
}
std::string Replaced(int n) {
  return "\tzamienilem " + std::to_string(n) + " znakow!\n";
}
// A file whose text would come out byte for byte as it is: not rewritten;
// only where it has a backup is that said to be unchanged.
const std::string kLeftAsItWas =
    "\tplik pozostal bez zmian - nie ma w nim nic do zamiany.\n";
const std::string kLeftWithBackup =
    "\tplik pozostal bez zmian - nie ma w nim nic do zamiany, kopia zapasowa "
    "nie zostala zmieniona.\n";
// The program's own backup, matched by the mask: no failure.
const std::string kIsABackup =
    "\tplik nosi nazwe kopii zapasowej - pozostal bez zmian.\n";
// Run again: the file is what the program made of its backup.
const std::string kAlreadyDone =
    "\tplik byl juz przekonwertowany z kopii zapasowej - pozostal bez "
    "zmian.\n";
std::string KeptOriginal(const std::string& backup) {
  return "\tUWAGA: plik byl przekonwertowany z kopii zapasowej - oryginal "
         "pozostaje w \"" +
         backup + "\"!\n";
}
std::string Unchanged(const std::string& reason) {
  return "\tBLAD: " + reason + " - plik pozostal bez zmian!\n";
}
std::string Unrecognised(const std::string& path) {
  return ">We. : \"" + path +
         "\"\t> Standard we.: NIEROZPOZNANY\n"
         "<Wy. : BRAK\t< Standard wy.: BRAK\n";
}
std::string Summary(int n) {
  return "\nPrzekonwertowalem " + std::to_string(n) + " plikow.\n" + kCredit;
}

// Zażółć in CP1250 and in Mazovia, CR LF.
const std::string kZazolc3 =
    Bytes({0x5A, 0x61, 0xBF, 0xF3, 0xB3, 0xE6, 0x0D, 0x0A});
const std::string kZazolc1 =
    Bytes({0x5A, 0x61, 0xA7, 0xA2, 0x92, 0x8D, 0x0D, 0x0A});

// Run as a Polish user would: the Windows build as a Polish Windows.
testutil::RunOptions Polish() {
  testutil::RunOptions options;
  options.environment = {testutil::kPolishLocale};
  return options;
}

struct Case {
  const char* what;
  Files before;
  std::vector<std::string> args;
  std::string out;  // with \n line ends
  Files after;      // the whole directory afterwards
  int status;
};

class EndToEndTest : public testing::Test {
 protected:
  void Check(const Case& c, const testutil::RunOptions& options = {}) {
    ScopedTempDir dir;
    for (const auto& [name, bytes] : c.before) WriteFile(dir / name, bytes);
    const testutil::ToolRun run = RunTool(dir.path(), c.args, options);
    EXPECT_EQ(run.out, ConsoleText(c.out)) << c.what;
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_TRUE(
        testutil::SameFiles(testutil::DirectoryContent(dir.path()), c.after))
        << c.what;
  }
};

TEST_F(EndToEndTest, UsageAndPlainRuns) {
  const Files two = {{"a.txt", kZazolc3}, {"b.txt", "plain\r\n"}};
  const Case cases[] = {
      {"no arguments", two, {}, kUsage, two, 0},
      {"mask only", two, {"*.txt"}, kUsage, two, 0},
      {"too many", two, {"*.txt", "3", "1", "2"}, kUsage, two, 0},
      {"nothing matches", two, {"*.doc", "3", "1"}, Summary(0), two, 0},
      // b.txt would come out byte for byte as it is: it is left alone, with
      // no backup made.
      {"two files",
       two,
       {"*.txt", "3", "1"},
       Report("a.txt", "a.~xt", 3, 1) + Replaced(4) +
           Report("b.txt", "b.~xt", 3, 1) + kLeftAsItWas + Summary(2),
       {{"a.txt", kZazolc1}, {"a.~xt", kZazolc3}, {"b.txt", "plain\r\n"}},
       0},
      {"same standard twice still rewrites, LF becomes CR LF",
       {{"n.txt", "abc\ndef"}},
       {"n.txt", "2", "2"},
       Report("n.txt", "n.~xt", 2, 2) + kSame + Replaced(0) + Summary(1),
       {{"n.txt", "abc\r\ndef\r\n"}, {"n.~xt", "abc\ndef"}},
       0},
      {"a stale backup is replaced",
       {{"a.txt", kZazolc3}, {"a.~xt", "old backup"}},
       {"a.txt", "3", "1"},
       Report("a.txt", "a.~xt", 3, 1) + Replaced(4) + Summary(1),
       {{"a.txt", kZazolc1}, {"a.~xt", kZazolc3}},
       0},
      {"names without a dot and with a leading dot",
       {{"notes", kZazolc3}},
       {"notes", "3", "1"},
       Report("notes", "notes.~", 3, 1) + Replaced(4) + Summary(1),
       {{"notes", kZazolc1}, {"notes.~", kZazolc3}},
       0},
      {"an empty file stays empty",
       {{"e.txt", ""}},
       {"e.txt", "1", "2"},
       Report("e.txt", "e.~xt", 1, 2) + kLeftAsItWas + Summary(1),
       {{"e.txt", ""}},
       0},
  };
  for (const Case& c : cases) Check(c);
}

TEST_F(EndToEndTest, InvalidStandardsSkipEveryFile) {
  const Files two = {{"a.txt", kZazolc3}, {"b.txt", kZazolc3}};
  for (const char* bad : {"0", "13", "x", "-1", "4294967309"}) {
    // Each file refused: a failure of the run.
    const std::string output = Invalid(GivenOutput(bad));
    Check({bad, two, {"*.txt", "3", bad}, output + output + Summary(0), two, 1});
    const std::string input = Invalid(GivenInput(bad));
    Check({bad, two, {"*.txt", bad, "1"}, input + input + Summary(0), two, 1});
    Check({bad, {}, {"*.txt", bad, "1"}, Summary(0), {}, 0});
  }
  Check({"both",
         two,
         {"a.txt", "x", "0"},
         Invalid(GivenInput("x") + GivenOutput("0")) + Summary(0),
         two,
         1});
  // Read as numbers the way they are typed: 4294967308 wraps to 12.
  Check({"wrapping number",
         {{"a.txt", kZazolc3}},
         {"a.txt", "3abc", "4294967308"},
         Report("a.txt", "a.~xt", 3, 12) + Replaced(4) + Summary(1),
         {{"a.txt", "Zazolc\r\n"}, {"a.~xt", kZazolc3}},
         0});
}

// An unquoted mask over two files, as a shell expands it: the value taken
// for a standard is named, and where the shell expands masks (Linux) and
// it names an existing file, the line after it says to quote the mask.
TEST_F(EndToEndTest, AMaskTheShellExpandedIsNamed) {
  const Files two = {{"a.txt", kZazolc3}, {"b.txt", kZazolc3}};
  const std::string quote =
      testutil::TestingWindowsBuild() ? "" : kQuoteTheMask;
  const Case cases[] = {
      {"*.txt 4 as a.txt b.txt 4",
       two,
       {"a.txt", "b.txt", "4"},
       Invalid(GivenInput("b.txt") + quote) + Summary(0),
       two,
       1},
      {"*.txt as a.txt b.txt",
       two,
       {"a.txt", "b.txt"},
       Invalid(GivenOutput("b.txt") + quote) + Summary(0),
       two,
       1},
      {"three files as the arguments",
       {{"a.txt", kZazolc3}, {"b.txt", kZazolc3}, {"c.txt", kZazolc3}},
       {"a.txt", "b.txt", "c.txt"},
       Invalid(GivenInput("b.txt") + quote + GivenOutput("c.txt") + quote) +
           Summary(0),
       {{"a.txt", kZazolc3}, {"b.txt", kZazolc3}, {"c.txt", kZazolc3}},
       1},
      {"a name that is no file",
       two,
       {"a.txt", "c.txt", "4"},
       Invalid(GivenInput("c.txt")) + Summary(0),
       two,
       1},
  };
  for (const Case& c : cases) Check(c);
  // In a folder: the names the shell gives have its path.
  ScopedTempDir dir;
  ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
  WriteFile(dir / "d/a.txt", kZazolc3);
  WriteFile(dir / "d/b.txt", kZazolc3);
  EXPECT_EQ(RunTool(dir.path(), {"d/a.txt", "d/b.txt", "4"}).out,
            ConsoleText(Invalid(GivenInput("d/b.txt") + quote) + Summary(0)));
  // A folder is no file.
  EXPECT_EQ(RunTool(dir.path(), {"d/a.txt", "d", "4"}).out,
            ConsoleText(Invalid(GivenInput("d")) + Summary(0)));
  EXPECT_EQ(ReadFile(dir / "d/b.txt"), kZazolc3);
}

// The short form on plain ASCII files touches nothing and names each file it
// found, so it shows what a mask matches.
TEST_F(EndToEndTest, MaskMatching) {
  const std::string t = "plain\r\n";
  const Files files = {{"a.txt", t}, {"B.TXT", t}, {"ab.txt", t},
                       {"notes", t}, {"c.doc", t}, {".hidden.txt", t}};
  const auto found = [](std::vector<std::string> names) {
    std::string out;
    for (const std::string& n : names) out += Unrecognised(n);
    return out + Summary(0);
  };
  const Case cases[] = {
      {"star",
       files,
       {"*.txt", "1"},
       found({"B.TXT", "a.txt", "ab.txt"}),
       files,
       0},
      {"either case",
       files,
       {"*.Txt", "1"},
       found({"B.TXT", "a.txt", "ab.txt"}),
       files,
       0},
      {"question mark",
       files,
       {"?.txt", "1"},
       found({"B.TXT", "a.txt"}),
       files,
       0},
      {"star dot star takes names without a dot",
       files,
       {"*.*", "1"},
       found({"B.TXT", "a.txt", "ab.txt", "c.doc", "notes"}),
       files,
       0},
      {"a name", files, {"notes", "1"}, found({"notes"}), files, 0},
      {"dot star", files, {"notes.*", "1"}, found({"notes"}), files, 0},
      {"star inside",
       files,
       {"a*t", "1"},
       found({"a.txt", "ab.txt"}),
       files,
       0},
  };
  for (const Case& c : cases) Check(c);
}

// A folder that cannot be searched is no empty folder: it says so, with the
// system's cause, and the run ends with 2; an empty one is no failure.
TEST_F(EndToEndTest, FoldersThatCannotBeSearched) {
  const Files files = {{"a.txt", kZazolc3}};
  // In words, on both builds: ENOENT and ENOTDIR; ERROR_FILE_NOT_FOUND, and
  // a file given as the folder (ERROR_INVALID_NAME as the system answers).
  const std::string missing = "nie ma takiego pliku ani katalogu";
  const std::string not_folder = "to nie jest katalog";
  const auto cannot = [](const std::string& folder, const std::string& why) {
    return "\tBLAD: nie mozna przeszukac katalogu \"" + folder +
           "\"!\n\t\tprzyczyna: " + why + "\n" + Summary(0);
  };
  const Case cases[] = {
      {"missing folder",
       files,
       {"nowhere/*.txt", "3", "1"},
       cannot("nowhere/", missing),
       files,
       2},
      {"missing folder, short form",
       files,
       {"nowhere/*.txt", "1"},
       cannot("nowhere/", missing),
       files,
       2},
      {"a file as the folder",
       files,
       {"a.txt/*.txt", "3", "1"},
       cannot("a.txt/", not_folder),
       files,
       2},
      {"an existing folder with no match",
       files,
       {"./*.doc", "3", "1"},
       Summary(0),
       files,
       0},
  };
  for (const Case& c : cases) Check(c);
}

// Masks by letter, as people type them, the same on both builds: which of
// the files each mask converted (those that got a backup).
TEST_F(EndToEndTest, MasksByLetterAndExtension) {
  const std::vector<std::string> names = {"\u017C\u00F3\u0142w.txt",
                                          "\u017BABA.TXT",
                                          "notes",
                                          "ab.c",
                                          "\u0436\u0443\u043A.txt",
                                          "\u03A3\u039F\u03A6\u039F\u03A3",
                                          "zolw.txt"};
  const struct {
    const char* mask;
    std::vector<std::string> converted;
  } cases[] = {
      {"?\u00F3\u0142w.txt", {"\u017C\u00F3\u0142w.txt"}},
      {"\u017B\u00D3\u0141W.TXT", {"\u017C\u00F3\u0142w.txt"}},
      {"\u017Caba.*", {"\u017BABA.TXT"}},
      {"*.", {"notes", "\u03A3\u039F\u03A6\u039F\u03A3"}},
      {"???.txt", {"\u0436\u0443\u043A.txt"}},
      {"\u0416\u0423\u041A.TXT", {"\u0436\u0443\u043A.txt"}},
      {"\u03C3\u03BF\u03C6\u03BF\u03C2", {"\u03A3\u039F\u03A6\u039F\u03A3"}},
  };
  for (const auto& c : cases) {
    ScopedTempDir dir;
    for (const std::string& name : names) WriteFile(dir / name, kZazolc3);
    const testutil::ToolRun run =
        RunTool(dir.path(), {c.mask, "3", "1"}, Polish());
    std::vector<std::string> converted;
    for (const std::string& name : names) {
      if (testutil::Exists(dir / przekod::MakeBackupName(name))) {
        converted.push_back(name);
        EXPECT_EQ(ReadFile(dir / name), kZazolc1) << name;
      }
    }
    EXPECT_EQ(converted, c.converted) << c.mask << "\n" << run.out;
    EXPECT_EQ(run.status, 0) << c.mask << "\n" << run.out;
  }
}

TEST_F(EndToEndTest, DirectoriesAreNotFiles) {
  ScopedTempDir dir;
  ASSERT_EQ(mkdir((dir / "d.txt").c_str(), 0755), 0);
  EXPECT_EQ(RunTool(dir.path(), {"*.txt", "3", "1"}).out,
            ConsoleText(Summary(0)));
}

TEST_F(EndToEndTest, MaskWithADirectoryWorksInThatDirectory) {
  ScopedTempDir dir;
  ASSERT_EQ(mkdir((dir / "old").c_str(), 0755), 0);
  WriteFile(dir / "old/a.txt", kZazolc3);
  WriteFile(dir / "old/a.~xt", "stale");
  WriteFile(dir / "a.txt", "same name, other directory\r\n");
  const testutil::ToolRun run = RunTool(dir.path(), {"old/*.txt", "3", "1"});
  EXPECT_EQ(run.out, ConsoleText(Report("old/a.txt", "old/a.~xt", 3, 1) +
                                 Replaced(4) + Summary(1)));
  EXPECT_EQ(ReadFile(dir / "old/a.txt"), kZazolc1);
  EXPECT_EQ(ReadFile(dir / "old/a.~xt"), kZazolc3);
  EXPECT_EQ(ReadFile(dir / "a.txt"), "same name, other directory\r\n");
  EXPECT_FALSE(testutil::Exists(dir / "a.~xt"));

  // Detection looks in the same place.
  WriteFile(dir / "old/b.txt", "plain");
  EXPECT_EQ(RunTool(dir.path(), {"old/b.txt", "1"}).out,
            ConsoleText(Unrecognised("old/b.txt") + Summary(0)));
}

// A run killed between the two renames of a swap left a name missing, its
// original at the backup and the conversion in a hidden temporary: the next
// run puts the backup back before its search (and then converts the file
// as any other), never over a name that is there, and removes the
// temporaries whose original is still there: at the name or the backup.
TEST_F(EndToEndTest, ARunHealsWhatAKilledRunLeft) {
  ScopedTempDir dir;
  ASSERT_EQ(mkdir((dir / "old").c_str(), 0755), 0);
  const Files before = {
      {"a.~xt", kZazolc3},                   // a.txt is missing
      {TemporaryOf("a.txt", 1), kZazolc1},   // its conversion
      {TemporaryOf("a.txt", 2), "earlier"},  // another temporary
      {"b.txt", kZazolc3},                   // there: its backup stays
      {"b.~xt", "earlier b"},
      {TemporaryOf("b.txt"), kZazolc1},
      {TemporaryOf("c.txt"), kZazolc1},      // neither c.txt nor c.~xt
      {".d.txt.przekod-12345", "not ours"},  // names of other programs
      {".e.txt.przekod-12345G", "not ours"},
      {"e.~xt", "a backup alone"},
  };
  for (const auto& [name, bytes] : before)
    WriteFile(dir / ("old/" + name), bytes);
  const testutil::ToolRun run = RunTool(dir.path(), {"old/*.txt", "3", "1"});
  EXPECT_EQ(
      run.out,
      ConsoleText("\tUWAGA: przywrocono plik \"old/a.txt\" z kopii zapasowej "
                  "po przerwanym przebiegu!\n" +
                  Report("old/a.txt", "old/a.~xt", 3, 1) + Replaced(4) +
                  Report("old/b.txt", "old/b.~xt", 3, 1) + Replaced(4) +
                  Summary(2)));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(testutil::DirectoryContent(dir / "old"),
            (Files{{"a.txt", kZazolc1},
                   {"a.~xt", kZazolc3},
                   {"b.txt", kZazolc1},
                   {"b.~xt", kZazolc3},
                   {TemporaryOf("c.txt"), kZazolc1},
                   {".d.txt.przekod-12345", "not ours"},
                   {".e.txt.przekod-12345G", "not ours"},
                   {"e.~xt", "a backup alone"}}));
}

// The swap with an earlier backup at a.~xt: a.~xt is set aside, then a.~xt
// is linked to a.txt and the conversion renamed over a.txt (or, with no
// hard links, a.txt renamed to a.~xt and the conversion to a.txt; on
// Windows ReplaceFileW does the same), then the set-aside file is removed.
// A run killed at any point of it leaves a state the next run heals before
// its search: a.txt holds its original (a.~xt the earlier backup) or its
// conversion (a.~xt the original), and no temporary is left. An earlier
// backup that cannot go back is kept where it is, and said: once the
// conversion is at a.txt it was to go, but the file at a.~xt may as well be
// one put there since, and it may be the only copy of an earlier original.
TEST_F(EndToEndTest, ARunHealsAKillAtEveryPointOfTheSwap) {
  const std::string temporary = TemporaryOf("a.txt");
  const std::string aside = SetAsideOf("a.txt");
  const std::string put_back =
      "\tUWAGA: przywrocono kopie zapasowa \"a.~xt\" po przerwanym "
      "przebiegu!\n";
  const std::string name_back =
      "\tUWAGA: przywrocono plik \"a.txt\" z kopii zapasowej po przerwanym "
      "przebiegu!\n";
  const std::string kept =
      "\tUWAGA: poprzednia kopia zapasowa jest w \"" + aside + "\"!\n";
  const Files unstarted = {{"a.txt", kZazolc3}, {"a.~xt", "earlier"}};
  const Files finished = {{"a.txt", kZazolc1}, {"a.~xt", kZazolc3}};
  struct State {
    const char* what;
    Files before;
    bool backup_linked_to_name;  // a.~xt is made a second name of a.txt
    std::string out;
    Files after;
    // The temporary is made a second name of a.~xt: what came out of the
    // name in the exchange.
    bool temporary_linked_to_backup = false;
  };
  const State states[] = {
      {"before the set-aside",
       {{"a.txt", kZazolc3}, {"a.~xt", "earlier"}, {temporary, kZazolc1}},
       false,
       "",
       unstarted},
      {"earlier backup set aside",
       {{"a.txt", kZazolc3}, {aside, "earlier"}, {temporary, kZazolc1}},
       false,
       put_back,
       unstarted},
      {"backup linked to the name",
       {{"a.txt", kZazolc3}, {aside, "earlier"}, {temporary, kZazolc1}},
       true,
       put_back,
       unstarted},
      {"name moved to the backup",
       {{"a.~xt", kZazolc3}, {aside, "earlier"}, {temporary, kZazolc1}},
       false,
       name_back + put_back,
       unstarted},
      {"conversion at the name",
       {{"a.txt", kZazolc1}, {"a.~xt", kZazolc3}, {aside, "earlier"}},
       false,
       kept,
       {{"a.txt", kZazolc1}, {"a.~xt", kZazolc3}, {aside, "earlier"}}},
      {"set-aside backup removed", finished, false, "", finished},
      {"the original's second name out of the name, under the temporary's",
       {{"a.txt", kZazolc1}, {"a.~xt", kZazolc3}},
       false,
       "",
       finished,
       true},
      // The swap that keeps no backup (for a conversion of its backup),
      // killed once the file it replaced came out under the temporary's
      // name, and inside ReplaceFileW (the file replaced under a hidden
      // name of the temporary's kind, the new file not yet at the name).
      {"a conversion replaced, under the temporary's name",
       {{"a.txt", kZazolc1}, {"a.~xt", kZazolc3}, {temporary, "first try"}},
       false,
       "",
       finished},
      {"a conversion replaced, the name missing",
       {{"a.~xt", kZazolc3},
        {temporary, kZazolc1},
        {testutil::TemporaryOf("a.txt", 2), "first try"}},
       false,
       name_back,
       {{"a.txt", kZazolc3}}},
      // With no earlier backup: killed between the link and the rename.
      {"backup linked to the name, no earlier backup",
       {{"a.txt", kZazolc3}, {temporary, kZazolc1}},
       true,
       "",
       {{"a.txt", kZazolc3}}},
      // Not left by a swap: whose it is, no file tells.
      {"earlier backup alone",
       {{aside, "earlier"}},
       false,
       kept,
       {{aside, "earlier"}}},
  };
  for (const State& state : states) {
    ScopedTempDir dir;
    for (const auto& [name, bytes] : state.before) WriteFile(dir / name, bytes);
    if (state.backup_linked_to_name) {
      ASSERT_EQ(link((dir / "a.txt").c_str(), (dir / "a.~xt").c_str()), 0);
    }
    if (state.temporary_linked_to_backup) {
      ASSERT_EQ(link((dir / "a.~xt").c_str(), (dir / temporary).c_str()), 0);
    }
    const testutil::ToolRun run = RunTool(dir.path(), {"none.xyz", "3", "1"});
    EXPECT_EQ(run.out, ConsoleText(state.out + Summary(0))) << state.what;
    EXPECT_EQ(run.status, 0) << state.what;
    EXPECT_EQ(testutil::DirectoryContent(dir.path()), state.after)
        << state.what;
  }
}

// A user's own hidden files that look like the program's, and those of
// the forms of earlier versions, which no form tells from a user's: a run
// with any mask leaves every one of them as it is, in the folder and in
// directories named like a run's of temporaries, whatever files are beside
// them (the name each was taken for is there, its backup name free).
TEST_F(EndToEndTest, LookAlikesOfTheProgramsFilesAreLeftAlone) {
  std::string bad_check = TemporaryOf("list.txt");
  bad_check.back() = bad_check.back() == 'a' ? 'b' : 'a';
  std::string other_name = SetAsideOf("lost.txt");
  other_name.replace(1, 8, "list.txt");  // the check is lost.txt's
  const Files hidden = {
      {".config.przekod-backup", "my copy"},
      {".list.txt.przekod-kopia-backup", "my backup"},
      {".list.txt.przekod-backup", "mine"},
      {".list.txt.przekod-0a1b2c", "an earlier form"},
      {".list.txt.przekod-kopia-0a1b2c", "an earlier form too"},
      {".list.txt.przekod~backup", "words where digits go"},
      {".list.txt.przekod~kopia~backup", "words again"},
      {bad_check, "a check that fails"},
      {other_name, "a set-aside name for another file"},
  };
  // Directories, and what is in them.
  const std::map<std::string, Files> folders = {
      {".przekod-robocze-abc123", {}},
      {".przekod-robocze-backup", {{".list.txt.przekod-backup", "mine"}}},
      {".przekod-robocze-0a1b2c", {{".list.txt.przekod-0a1b2c", "old"}}},
      {".przekod~robocze~12345678abc", {{TemporaryOf("list.txt"), "inside"}}},
  };
  const Files mine = {{"list.txt", kZazolc3}, {"config", "x = 1\r\n"}};
  const Files converted = {
      {"list.txt", kZazolc1}, {"list.~xt", kZazolc3}, {"config", "x = 1\r\n"}};
  const struct {
    std::vector<std::string> args;
    std::string out;
    const Files& after;
  } runs[] = {
      {{"none.xyz", "3", "1"}, Summary(0), mine},
      {{"*.txt", "3", "1"},
       Report("list.txt", "list.~xt", 3, 1) + Replaced(4) + Summary(1),
       converted},
      {{"*", "3", "1"},
       Report("config", "config.~", 3, 1) + kLeftAsItWas +
           Report("list.txt", "list.~xt", 3, 1) + Replaced(4) + Summary(2),
       converted},
      {{".*", "3", "1"}, Summary(0), mine},
  };
  for (const auto& run : runs) {
    ScopedTempDir dir;
    Files expected = run.after;
    for (const Files* files : {&mine, &hidden}) {
      for (const auto& [name, bytes] : *files) WriteFile(dir / name, bytes);
    }
    expected.insert(hidden.begin(), hidden.end());
    for (const auto& [folder, files] : folders) {
      ASSERT_EQ(mkdir((dir / folder).c_str(), 0755), 0);
      for (const auto& [name, bytes] : files) {
        WriteFile(dir / (folder + "/" + name), bytes);
      }
    }
    const testutil::ToolRun done = RunTool(dir.path(), run.args);
    const std::string where = "mask " + run.args[0];
    EXPECT_EQ(done.out, ConsoleText(run.out)) << where;
    EXPECT_EQ(done.status, 0) << where;
    Files after = testutil::DirectoryContent(dir.path());
    for (const auto& [folder, files] : folders) {
      EXPECT_EQ(after.erase(folder), 1u) << where << ": " << folder;
      EXPECT_EQ(testutil::DirectoryContent(dir / folder), files)
          << where << ", in " << folder;
    }
    EXPECT_EQ(after, expected) << where;
  }
}

// Names of one file (hard links) beside other files, with the workers
// preparing files ahead: the swap of one name moves the file's change time
// on for the others prepared before it, which is no change by another
// program. Every name is converted, each backup the original.
TEST_F(EndToEndTest, EveryNameOfAHardLinkedFileIsConverted) {
  ScopedTempDir dir;
  Files expected;
  for (int i = 0; i < 8; ++i) {
    const std::string n = std::to_string(i);
    WriteFile(dir / ("a" + n + ".txt"), kZazolc3);
    ASSERT_EQ(link((dir / ("a" + n + ".txt")).c_str(),
                   (dir / ("b" + n + ".txt")).c_str()),
              0);
    WriteFile(dir / ("c" + n + ".txt"), kZazolc3);
    for (const char* first : {"a", "b", "c"}) {
      expected[first + n + ".txt"] = kZazolc1;
      expected[first + n + ".~xt"] = kZazolc3;
    }
  }
  const testutil::ToolRun run = RunTool(dir.path(), {"*.txt", "3", "1"});
  EXPECT_EQ(run.out.find("zmienil sie"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Przekonwertowalem 24 plikow."), std::string::npos)
      << run.out;
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(testutil::SameFiles(testutil::DirectoryContent(dir.path()),
                                  expected));
}

// A name too long for its set-aside name to hold it whole: the healing
// keeps that earlier backup, and no mask takes it (on Windows, where it
// keeps the backup's attributes, by its name; wine hides every dot name
// anyway).
TEST_F(EndToEndTest, AnEarlierBackupSetAsideIsNeverMatched) {
  const std::string aside = SetAsideOf(std::string(300, 'x'));
  Check({"a cut name",
         {{aside, kZazolc3}, {"b.txt", kZazolc3}},
         {"*", "3", "1"},
         "\tUWAGA: poprzednia kopia zapasowa jest w \"" + aside + "\"!\n" +
             Report("b.txt", "b.~xt", 3, 1) + Replaced(4) + Summary(1),
         {{aside, kZazolc3}, {"b.txt", kZazolc1}, {"b.~xt", kZazolc3}},
         0});
}

TEST_F(EndToEndTest, FilesThatCannotBeConvertedStayAsTheyWere) {
  // A backup from an earlier run matched by the mask is its own backup name.
  // It is said, but left alone as it should be: no failure.
  Check({"name is its backup's",
         {{"a.~xt", kZazolc3}},
         {"*.~xt", "3", "1"},
         Report("a.~xt", "a.~xt", 3, 1) +
             kIsABackup + Summary(0),
         {{"a.~xt", kZazolc3}},
         0});
  // A second run over "*.*" meets the first run's backups.
  Check({"a second run over *.*",
         {{"a.txt", kZazolc1}, {"a.~xt", kZazolc3}},
         {"*.*", "1", "1"},
         Report("a.txt", "a.~xt", 1, 1) + kSame + kLeftWithBackup +
             Report("a.~xt", "a.~xt", 1, 1) + kSame +
             kIsABackup + Summary(1),
         {{"a.txt", kZazolc1}, {"a.~xt", kZazolc3}},
         0});
  // Refused for another file's backup name: a failure.
  Check({"backup name taken by another file of the run",
         {{"prog.c", kZazolc3}, {"prog.h", kZazolc3}},
         {"prog.*", "3", "1"},
         Report("prog.c", "prog.~", 3, 1) + Replaced(4) +
             Report("prog.h", "prog.~", 3, 1) +
             Unchanged("nazwa kopii zapasowej zajeta przez inny plik") +
             Summary(1),
         {{"prog.c", kZazolc1}, {"prog.h", kZazolc3}, {"prog.~", kZazolc3}},
         1});

  // A directory where the backup would go cannot be replaced.
  ScopedTempDir dir;
  WriteFile(dir / "a.txt", kZazolc3);
  WriteFile(dir / "b.txt", kZazolc3);
  ASSERT_EQ(mkdir((dir / "a.~xt").c_str(), 0755), 0);
  const testutil::ToolRun run = RunTool(dir.path(), {"*.txt", "3", "1"});
  EXPECT_EQ(
      run.out,
      ConsoleText(Report("a.txt", "a.~xt", 3, 1) +
                  Unchanged("nie mozna utworzyc kopii zapasowej") +
                  Report("b.txt", "b.~xt", 3, 1) + Replaced(4) + Summary(1)));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ReadFile(dir / "a.txt"), kZazolc3);
  EXPECT_EQ(ReadFile(dir / "b.txt"), kZazolc1);
}

// A backup name made of whole letters, or none at all when it would be
// longer than a name can be.
TEST_F(EndToEndTest, BackupNamesOfUtf8AndOfLongNames) {
  const std::string zx = "plik.\u017Cx";  // plik.żx
  ScopedTempDir dir;
  WriteFile(dir / zx, kZazolc3);
  const testutil::ToolRun run = RunTool(dir.path(), {zx, "3", "1"}, Polish());
  EXPECT_NE(run.out.find(ConsoleText("<Wy. : \"plik.~x\"\t")),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(testutil::DirectoryContent(dir.path()),
            (Files{{zx, kZazolc1}, {"plik.~x", kZazolc3}}));
  const std::string longest(253, 'n');  // its backup, n...n.~, just fits
  Check({"a backup of the longest name",
         {{longest, kZazolc3}},
         {longest, "3", "1"},
         Report(longest, longest + ".~", 3, 1) + Replaced(4) + Summary(1),
         {{longest, kZazolc1}, {longest + ".~", kZazolc3}},
         0},
        Polish());
  for (std::size_t size : {254, 255}) {
    const std::string name(size, 'n');
    const Files one = {{name, kZazolc3}};
    Check({"no room for the backup's name",
           one,
           {"n*", "3", "1"},
           Report(name, name + ".~", 3, 1) +
               Unchanged("nazwa kopii zapasowej bylaby za dluga") + Summary(0),
           one,
           1},
          Polish());
  }
}

// The report redirected to a file's backup name is not a stale backup: the
// file is refused and the report kept.
// The same command run again (after an interrupt, or by mistake) converts
// nothing twice, and no run destroys an original kept at the backup: a file
// that is a conversion of its backup keeps that backup, whatever pair is
// asked for next. Only a file edited since is a new original.
TEST_F(EndToEndTest, RunAgainKeepsTheOriginal) {
  const std::string text = "Zażółć gęślą jaźń\r\n";
  const std::string in1 = testutil::Encode(text, 1);
  const std::string in2 = testutil::Encode(text, 2);
  const std::string in3 = testutil::Encode(text, 3);
  const std::string lf1 = testutil::Encode("Łódź\nżółw", 1);
  const std::string lf2 = testutil::Encode("Zażółć gęślą jaźń\n", 2);
  const std::string back3 = testutil::ConvertedText(
      testutil::ConvertedText(in3, 3, 12), 12, 3);
  // Some Mazovia codes are CP1250 codes too: the wrong pair changes them.
  const std::string lodz1 = testutil::Encode("Łódź i Śląsk\r\n", 1);
  const std::string wrong = testutil::ConvertedText(lodz1, 3, 2);
  const std::string lodz3 = testutil::Encode("Łódź i Śląsk\r\n", 3);
  std::string many3;
  while (many3.size() <= 300 * 1024) many3 += lodz3;
  // Of the same command again over a file made of its backup's first lines.
  const std::string made_of_start =
      Report("a.txt", "a.~xt", 3, 1) +
      Unchanged("plik jest konwersja poczatku kopii zapasowej") + Summary(0);
  struct Rerun {
    const char* what;
    std::string original;
    std::vector<std::vector<std::string>> runs;
    std::string edit;   // appended to the file before the last run
    std::string out;    // of the last run, from its second line on
    Files after;
    std::string backup_edit = "";  // appended to the backup likewise
    int status = 0;                // of the last run
    std::size_t cut = 0;  // bytes cut off the end of the file likewise
  };
  const Rerun cases[] = {
      {"the same command twice",
       in1,
       {{"a.txt", "1", "2"}, {"a.txt", "1", "2"}},
       "",
       Report("a.txt", "a.~xt", 1, 2) + kAlreadyDone + Summary(1),
       {{"a.txt", in2}, {"a.~xt", in1}}},
      {"the short form twice",
       in1,
       {{"a.txt", "2"}, {"a.txt", "2"}},
       "",
       Report("a.txt", "a.~xt", 1, 2) + kAlreadyDone + Summary(1),
       {{"a.txt", in2}, {"a.~xt", in1}}},
      {"the full form, then the short form",
       in1,
       {{"a.txt", "1", "2"}, {"a.txt", "2"}},
       "",
       Report("a.txt", "a.~xt", 1, 2) + kAlreadyDone + Summary(1),
       {{"a.txt", in2}, {"a.~xt", in1}}},
      {"line ends made CR LF, then the same command",
       lf1,
       {{"a.txt", "1", "1"}, {"a.txt", "1", "1"}},
       "",
       Report("a.txt", "a.~xt", 1, 1) + kSame + kAlreadyDone + Summary(1),
       {{"a.txt", testutil::ConvertedText(lf1, 1, 1)}, {"a.~xt", lf1}}},
      {"a wrong pair, then the right one",
       lodz1,
       {{"a.txt", "3", "2"}, {"a.txt", "1", "2"}},
       "",
       Report("a.txt", "a.~xt", 1, 2) + KeptOriginal("a.~xt") +
           Replaced(testutil::ReplacedLetters(wrong, 1, 2)) + Summary(1),
       {{"a.txt", testutil::ConvertedText(wrong, 1, 2)}, {"a.~xt", lodz1}}},
      {"converted back",
       in3,
       {{"a.txt", "3", "4"}, {"a.txt", "4", "3"}},
       "",
       Report("a.txt", "a.~xt", 4, 3) + KeptOriginal("a.~xt") +
           Replaced(testutil::ReplacedLetters(in3, 3, 4)) + Summary(1),
       {{"a.txt", in3}, {"a.~xt", in3}}},
      // Only its line ends made CR LF: every pair that changes none of its
      // letters makes the file of it, but this run's output does not.
      {"line ends, then another output in the short form",
       lf2,
       {{"a.txt", "2"}, {"a.txt", "4"}},
       "",
       Report("a.txt", "a.~xt", 2, 4) + KeptOriginal("a.~xt") +
           Replaced(testutil::ReplacedLetters(lf2, 2, 4)) + Summary(1),
       {{"a.txt", testutil::ConvertedText(lf2, 2, 4)}, {"a.~xt", lf2}}},
      // Through a standard that loses letters and back: no one pair makes
      // the file of its backup, a chain of them does, and it stays.
      {"a chain through standard 12, then another pair",
       in3,
       {{"a.txt", "3", "12"}, {"a.txt", "12", "3"}, {"a.txt", "3", "4"}},
       "",
       Report("a.txt", "a.~xt", 3, 4) + KeptOriginal("a.~xt") +
           Replaced(testutil::ReplacedLetters(back3, 3, 4)) + Summary(1),
       {{"a.txt", testutil::ConvertedText(back3, 3, 4)}, {"a.~xt", in3}}},
      {"edited since: a new original",
       in1,
       {{"a.txt", "1", "2"}, {"a.txt", "2", "3"}},
       "x\r\n",
       Report("a.txt", "a.~xt", 2, 3) + Replaced(9) + Summary(1),
       {{"a.txt", testutil::ConvertedText(in2 + "x\r\n", 2, 3)},
        {"a.~xt", in2 + "x\r\n"}}},
      // A save that went into the original after its conversion (a writer
      // let into the swap): the backup alone holds it, and the converted
      // file, whose Mazovia "Ł" is a CP1250 letter, must not be taken for
      // a new original that replaces it.
      {"a save in the backup since, then the same command",
       lodz3,
       {{"a.txt", "3", "1"}, {"a.txt", "3", "1"}},
       "",
       made_of_start,
       {{"a.txt", testutil::ConvertedText(lodz3, 3, 1)},
        {"a.~xt", lodz3 + "x\r\n"}},
       "x\r\n",
       1},
      // Its last line deleted by the user: converted already, and the
      // backup the only copy of that line.
      {"its last line deleted since, then the same command",
       lodz3 + in3,
       {{"a.txt", "3", "1"}, {"a.txt", "3", "1"}},
       "",
       made_of_start,
       {{"a.txt", testutil::ConvertedText(lodz3, 3, 1)},
        {"a.~xt", lodz3 + in3}},
       "",
       1,
       testutil::ConvertedText(in3, 3, 1).size()},
      {"a chain through standard 12, a save in the backup since",
       in3,
       {{"a.txt", "3", "12"}, {"a.txt", "12", "3"}, {"a.txt", "3", "1"}},
       "",
       made_of_start,
       {{"a.txt", back3}, {"a.~xt", in3 + "x\r\n"}},
       "x\r\n",
       1},
      {"a save in the backup of a file of more than a block",
       many3,
       {{"a.txt", "3", "1"}, {"a.txt", "3", "1"}},
       "",
       made_of_start,
       {{"a.txt", testutil::ConvertedText(many3, 3, 1)},
        {"a.~xt", many3 + "x\r\n"}},
       "x\r\n",
       1},
  };
  for (const Rerun& c : cases) {
    ScopedTempDir dir;
    WriteFile(dir / "a.txt", c.original);
    testutil::ToolRun run;
    for (std::size_t i = 0; i < c.runs.size(); ++i) {
      if (i + 1 == c.runs.size() && !c.edit.empty()) {
        WriteFile(dir / "a.txt", *ReadFile(dir / "a.txt") + c.edit);
      }
      if (i + 1 == c.runs.size() && c.cut > 0) {
        const std::string whole = *ReadFile(dir / "a.txt");
        WriteFile(dir / "a.txt", whole.substr(0, whole.size() - c.cut));
      }
      if (i + 1 == c.runs.size() && !c.backup_edit.empty()) {
        WriteFile(dir / "a.~xt", *ReadFile(dir / "a.~xt") + c.backup_edit);
      }
      run = RunTool(dir.path(), c.runs[i], Polish());
      EXPECT_EQ(run.status, i + 1 == c.runs.size() ? c.status : 0)
          << c.what << "\n" << run.out;
    }
    EXPECT_EQ(run.out, ConsoleText(c.out)) << c.what;
    EXPECT_TRUE(
        testutil::SameFiles(testutil::DirectoryContent(dir.path()), c.after))
        << c.what;
  }
}

// A file new since the last run whose backup name an earlier file's
// original holds: the same command again never takes that backup.
TEST_F(EndToEndTest, ANewFileNeverTakesAnothersOriginal) {
  ScopedTempDir dir;
  const std::string original = testutil::Encode("Żółw i Źrebak\r\n", 3);
  WriteFile(dir / "rozdzial.2", original);
  EXPECT_EQ(RunTool(dir.path(), {"rozdzial.*", "3", "12"}, Polish()).status,
            0);
  const std::string plain = testutil::ConvertedText(original, 3, 12);
  const std::string added = testutil::Encode("Nowy rozdział\r\n", 3);
  WriteFile(dir / "rozdzial.1", added);
  // The backup as the first run left it; then with lines added to that
  // original since (a save let into its swap), still rozdzial.2's and the
  // only copy of them, where rozdzial.2, with no letter left to convert, is
  // left as it is.
  const struct {
    std::string backup;
    std::string second;  // what is said of rozdzial.2
  } states[] = {{original, kAlreadyDone},
                {original + "x\r\n", kLeftWithBackup}};
  for (const auto& state : states) {
    WriteFile(dir / "rozdzial.~", state.backup);
    const testutil::ToolRun again =
        RunTool(dir.path(), {"rozdzial.*", "3", "12"}, Polish());
    EXPECT_EQ(again.out,
              ConsoleText(Report("rozdzial.1", "rozdzial.~", 3, 12) +
                          Unchanged("nazwa kopii zapasowej zajeta przez "
                                    "inny plik") +
                          Report("rozdzial.2", "rozdzial.~", 3, 12) +
                          state.second +
                          Report("rozdzial.~", "rozdzial.~", 3, 12) +
                          kIsABackup + Summary(1)))
        << state.backup.size();
    EXPECT_EQ(again.status, 1);
    EXPECT_TRUE(testutil::SameFiles(testutil::DirectoryContent(dir.path()),
                                    {{"rozdzial.1", added},
                                     {"rozdzial.2", plain},
                                     {"rozdzial.~", state.backup}}));
  }
}

TEST_F(EndToEndTest, ReportAtABackupNameIsKept) {
  ScopedTempDir dir;
  WriteFile(dir / "c.txt", kZazolc3);
  WriteFile(dir / "d.txt", kZazolc3);
  testutil::RunOptions options = Polish();
  options.stdout_file = dir / "c.~xt";
  const testutil::ToolRun run =
      RunTool(dir.path(), {"*.txt", "3", "1"}, options);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(
      ReadFile(dir / "c.~xt"),
      ConsoleText(Report("c.txt", "c.~xt", 3, 1) +
                  Unchanged("nazwa kopii zapasowej zajeta przez inny "
                            "plik") +
                  Report("d.txt", "d.~xt", 3, 1) + Replaced(4) + Summary(1)));
  EXPECT_EQ(ReadFile(dir / "c.txt"), kZazolc3);
  EXPECT_EQ(ReadFile(dir / "d.txt"), kZazolc1);
  EXPECT_EQ(ReadFile(dir / "d.~xt"), kZazolc3);

  // Nor is a report the mask matches a file to convert.
  options.stdout_file = dir / "raport.txt";
  const testutil::ToolRun again =
      RunTool(dir.path(), {"*.txt", "1", "3"}, options);
  EXPECT_EQ(
      ReadFile(dir / "raport.txt"),
      ConsoleText(Report("c.txt", "c.~xt", 1, 3) + kLeftWithBackup +
                  Report("d.txt", "d.~xt", 1, 3) + KeptOriginal("d.~xt") +
                  Replaced(4) + Summary(2)));
  EXPECT_EQ(again.status, 0);
  // Converted back, from the conversion: its original stays the backup.
  EXPECT_EQ(ReadFile(dir / "d.txt"), kZazolc3);
  EXPECT_EQ(ReadFile(dir / "d.~xt"), kZazolc3);
}

// Names on Windows ignore case, and so may a Linux folder's (FAT, exFAT, a
// share): Prog.c and prog.h share one backup, Prog.~ or prog.~. The second
// must not take the first's fresh backup, the only copy of its original, for
// a stale one.
TEST_F(EndToEndTest, BackupClaimsIgnoreCase) {
  ScopedTempDir dir;
  WriteFile(dir / "Prog.c", "\xB9 c\r\n");
  WriteFile(dir / "prog.h", "\xB9 h\r\n");
  const testutil::ToolRun run = RunTool(dir.path(), {"*", "3", "1"});
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find(ConsoleText("\tBLAD: nazwa kopii zapasowej zajeta "
                                     "przez inny plik - plik pozostal bez "
                                     "zmian!\n")),
            std::string::npos)
      << run.out;
  EXPECT_EQ(testutil::DirectoryContent(dir.path()),
            (std::map<std::string, std::string>{{"Prog.c", "\x86 c\r\n"},
                                                {"Prog.~", "\xB9 c\r\n"},
                                                {"prog.h", "\xB9 h\r\n"}}));
}

TEST_F(EndToEndTest, ShortFormDetectsEachFile) {
  const std::string cp852 = testutil::SampleTextIn(2);
  const std::string dhn = testutil::SampleTextIn(5);
  const Files files = {
      {"a.txt", cp852}, {"b.txt", "plain\r\n"}, {"c.txt", dhn}};
  int a_count = 0;
  int c_count = 0;
  for (unsigned char ch : cp852) a_count += ch >= 0x80;
  for (unsigned char ch : dhn) c_count += ch >= 0x80;
  Check({"detected, unrecognised, detected",
         files,
         {"*.txt", "4"},
         Report("a.txt", "a.~xt", 2, 4) + Replaced(a_count) +
             Unrecognised("b.txt") + Report("c.txt", "c.~xt", 5, 4) +
             Replaced(c_count) + Summary(2),
         {{"a.txt", testutil::ConvertedText(cp852, 2, 4)},
          {"a.~xt", cp852},
          {"b.txt", "plain\r\n"},
          {"c.txt", testutil::ConvertedText(dhn, 5, 4)},
          {"c.~xt", dhn}},
         0});
  // Detection comes before the output number is looked at.
  Check({"invalid output standard",
         files,
         {"*.txt", "13"},
         Invalid(GivenOutput("13")) + Unrecognised("b.txt") +
             Invalid(GivenOutput("13")) + Summary(0),
         files,
         1});
  // Detected as the output standard: the warning, and the file and the
  // backup of an earlier run left as they are.
  Check({"already in the output standard",
         {{"a.txt", cp852}, {"a.~xt", "earlier original"}},
         {"a.txt", "2"},
         Report("a.txt", "a.~xt", 2, 2) + kSame + kLeftWithBackup +
             Summary(1),
         {{"a.txt", cp852}, {"a.~xt", "earlier original"}},
         0});
}

// Every byte value through every pair of standards (on Windows a pair per
// input standard, to keep the runs few), long enough for the 32-byte path,
// against the tests' own model of the table and the line ends.
TEST_F(EndToEndTest, EveryByteThroughEveryPair) {
  std::string text;
  for (int round = 0; round < 3; ++round) {
    // Each round in another order and offset, so every byte meets the
    // vector path at several places of a block.
    for (int i = 0; i < 256; ++i)
      text += static_cast<char>((i * 7 + round) & 0xFF);
    text += "\r\nlf only\n" + std::string(static_cast<std::size_t>(round), 'x');
  }
  // With its 00 bytes, not a text the short form would take.
  for (int from = 1; from <= przekod::kStandardCount; ++from) {
    for (int to = 1; to <= przekod::kStandardCount; ++to) {
      if (testutil::TestingWindowsBuild() && to != from % 12 + 1) continue;
      const int changed =
          static_cast<int>(testutil::ReplacedLetters(text, from, to));
      Check({"every byte",
             {{"b.txt", text}},
             {"b.txt", std::to_string(from), std::to_string(to)},
             Report("b.txt", "b.~xt", from, to) +
                 (from == to ? kSame : std::string()) + kOfToday +
                 Replaced(changed) + Summary(1),
             {{"b.txt", testutil::ConvertedText(text, from, to)},
              {"b.~xt", text}},
             0});
      if (HasFailure()) return;
    }
  }
}

// The short form converts while it detects, on a guess from the file's
// first block: whatever the rest of the file says decides, as if it had
// been read twice.
TEST_F(EndToEndTest, ShortFormDecidesOnTheWholeFile) {
  std::string start;  // longer than the first block, in CP852
  while (start.size() < 300 * 1024) start += testutil::SampleTextIn(2);
  std::string rest;  // more of it in CP1250
  while (rest.size() < 1024 * 1024) rest += testutil::SampleTextIn(3);
  const std::string mixed = start + rest;
  const int changed = static_cast<int>(testutil::ReplacedLetters(mixed, 3, 4));
  Check({"a misleading start",
         {{"m.txt", mixed}},
         {"m.txt", "4"},
         Report("m.txt", "m.~xt", 3, 4) + Replaced(changed) + Summary(1),
         {{"m.txt", testutil::ConvertedText(mixed, 3, 4)}, {"m.~xt", mixed}},
         0});
  const std::string late_zero = rest + std::string(1, '\0');
  Check({"a 00 byte after the first block",
         {{"z.txt", late_zero}},
         {"z.txt", "4"},
         Unrecognised("z.txt") + Summary(0),
         {{"z.txt", late_zero}},
         0});
  std::string late_utf8(300 * 1024, 'a');
  late_utf8 += "Zażółć\r\n";
  Check({"UTF-8 after a block of ASCII",
         {{"u.txt", late_utf8}},
         {"u.txt", "4"},
         Unrecognised("u.txt") + Summary(0),
         {{"u.txt", late_utf8}},
         0});
}

// The full form converts a file the short form would leave alone (UTF-8, a
// byte order mark, a 00 byte, anywhere in the file), as it is told to, and
// says so before the count, its original being in the backup; legacy text
// and plain ASCII get no such line, nor a file that stays as it is.
TEST_F(EndToEndTest, FullFormSaysSoOfTextOfToday) {
  const std::string utf8 = testutil::SampleTextUtf8();
  std::string big_utf8;  // over two blocks
  while (big_utf8.size() < 700 * 1024) big_utf8 += utf8;
  std::string legacy;
  while (legacy.size() < 300 * 1024) legacy += testutil::SampleTextIn(3);
  std::string late_utf8 = legacy;  // UTF-8 after a block of legacy text
  while (late_utf8.size() < 3 * 1024 * 1024) late_utf8 += utf8;
  const struct {
    const char* what;
    std::string bytes;
    bool today;
  } cases[] = {
      {"UTF-8", utf8, true},
      {"UTF-8 over two blocks", big_utf8, true},
      {"UTF-8 after legacy text", late_utf8, true},
      {"a byte order mark", "\xEF\xBB\xBF" + testutil::SampleTextIn(3), true},
      {"a 00 byte", "\xB9 x" + std::string(1, '\0') + "\r\n", true},
      {"a 00 byte after the first block", legacy + std::string(1, '\0'), true},
      {"CP1250", testutil::SampleTextIn(3), false},
      {"CP1250 over a block", legacy, false},
      {"Mazovia", testutil::SampleTextIn(1), false},
      {"ASCII", "plain\n", false},
  };
  for (const auto& c : cases) {
    const int changed =
        static_cast<int>(testutil::ReplacedLetters(c.bytes, 3, 2));
    Check({c.what,
           {{"a.txt", c.bytes}},
           {"a.txt", "3", "2"},
           Report("a.txt", "a.~xt", 3, 2) +
               (c.today ? kOfToday : std::string()) + Replaced(changed) +
               Summary(1),
           {{"a.txt", testutil::ConvertedText(c.bytes, 3, 2)},
            {"a.~xt", c.bytes}},
           0});
    // The line is said of what the short form leaves alone.
    if (c.today) {
      Check({c.what,
             {{"a.txt", c.bytes}},
             {"a.txt", "2"},
             Unrecognised("a.txt") + Summary(0),
             {{"a.txt", c.bytes}},
             0});
    }
  }
  // Nothing to replace and CR LF already: not rewritten, nothing to say.
  const std::string crlf_utf8 = "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87\r\n";
  Check({"UTF-8 left as it is",
         {{"a.txt", crlf_utf8}},
         {"a.txt", "1", "1"},
         Report("a.txt", "a.~xt", 1, 1) + kSame + kLeftAsItWas + Summary(1),
         {{"a.txt", crlf_utf8}},
         0});
}

// Odd arguments crash nothing and mean what they say: a mask is a name, never
// an option, and numbers are read as typed.
TEST_F(EndToEndTest, OddArguments) {
  const std::string odd_names[] = {"-x.txt", "with space.txt", "quote'd.txt",
                                   "\xB9\xEA.txt", "--help"};
  for (const std::string& name : odd_names) {
    // Wine turns Unix names that are not UTF-8 into '?', which no Windows
    // volume would do.
    if (testutil::TestingWindowsBuild() && name[0] == '\xB9') continue;
    Check({name.c_str(),
           {{name, kZazolc3}},
           {name, "3", "1"},
           Report(name, przekod::MakeBackupName(name), 3, 1) + Replaced(4) +
               Summary(1),
           {{name, kZazolc1}, {przekod::MakeBackupName(name), kZazolc3}},
           0});
  }
  const Files one = {{"a.txt", kZazolc3}};
  const std::string long_mask(5000, '*');
  const Case cases[] = {
      {"empty mask", one, {"", "3", "1"}, Summary(0), one, 0},
      {"empty numbers",
       one,
       {"a.txt", "", ""},
       Invalid(GivenInput("") + GivenOutput("")) + Summary(0),
       one,
       1},
      {"a very long mask",
       one,
       {long_mask + "x", "3", "1"},
       Summary(0),
       one,
       0},
      {"a long name that is no file",
       one,
       {std::string(300, 'n'), "3", "1"},
       Summary(0),
       one,
       0},
      {"the most negative number",
       one,
       {"a.txt", "-2147483648", "1"},
       Invalid(GivenInput("-2147483648")) + Summary(0),
       one,
       1},
      {"the largest number",
       one,
       {"a.txt", "3", "2147483647"},
       Invalid(GivenOutput("2147483647")) + Summary(0),
       one,
       1},
      {"2^32 + 1 wraps to 1",
       one,
       {"a.txt", "3", "4294967297"},
       Report("a.txt", "a.~xt", 3, 1) + Replaced(4) + Summary(1),
       {{"a.txt", kZazolc1}, {"a.~xt", kZazolc3}},
       0},
  };
  for (const Case& c : cases) Check(c);
}

}  // namespace
