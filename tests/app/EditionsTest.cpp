/*
 * Checks how installed editions are found, from the fixed edition table through the registry to
 * the files on disk. Each test that probes fills its own in-memory Registry, mostly through Sz and
 * Dword, and passes it to the probe functions. The registry probe yields an installed flag and a
 * folder; the update probe then maps that folder to a local path and has an EditionTableOpener
 * open the edition's probe file there. The openers here either record the calls or open real
 * files, and they report failure by throwing. The report test needs no opener, as its lines follow
 * from the registry and the path mapping.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/core/EditionProbe.h"
#include "app/core/EditionsReport.h"
#include "platform/File.h"

using namespace app;
using platform::Registry;

namespace {

TEST(InstalledEditions, TheNineRowsInOrder) {
  struct Row {
    const char* key;
    EditionKind kind;
    const char* caption;
    const char* labels;  // caption label, Yes/No label, check image
    const char* probe;
    const char* sibling;
  } expected[] = {
      {"Base2001", EditionKind::Flat, " Marnivale-Database 2001", "Label7 Label26 Image9", "new.nwt", ""},
      {"Base2002", EditionKind::Flat, " Marnivale-Database 2002 v1.0", "Label25 Label27 Image10",
       "konsole.nwt", ""},
      {"Base20022", EditionKind::Flat, " Marnivale-Database 2002 v2.0", "Label30 Label31 Image11",
       "konsole.nwt", ""},
      {"Base2003", EditionKind::SingleFile, " Marnivale-Database 2003", "Label33 Label34 Image13",
       "marnivale.edb", "Marnivale-DataBase 2003 v1.o"},
      {"Base2004", EditionKind::SingleFile, " Marnivale-Database 2004", "Label37 Label36 Image14",
       "marnivale.edb", "Marnivale-DataBase 2004"},
      {"Base2005", EditionKind::SingleFile, " Marnivale-Database 2005", "Label39 Label40 Image15",
       "marnivale.edb", "Marnivale-DataBase 2005"},
      {"Base2006", EditionKind::SingleFile, " Marnivale-Database 2006", "Label42 Label43 Image16",
       "marnivale.edb", "Marnivale-DataBase 2006"},
      {"Base2007", EditionKind::SingleFile, " Marnivale-Database 2007", "Label45 Label46 Image18",
       "marnivale.edb", "Marnivale-DataBase 2007"},
      {"Base2008", EditionKind::SingleFile, " Marnivale-Database 2008", "Label48 Label49 Image19",
       "marnivale.edb", "Marnivale-DataBase 2008"},
  };
  // The loop indexes both tables with one counter, so a difference in length has to stop the test
  // first.
  ASSERT_EQ(kInstalledEditions.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const InstalledEdition& e = kInstalledEditions[i];
    const Row& r = expected[i];
    EXPECT_EQ(e.keyName, r.key);
    EXPECT_EQ(e.kind, r.kind) << r.key;
    EXPECT_EQ(e.caption, r.caption);
    EXPECT_EQ(std::string(e.captionLabel) + " " + std::string(e.yesNoLabel) + " " + std::string(e.checkImage),
              r.labels);
    EXPECT_EQ(e.probeFile, r.probe);
    // Flat editions name no probe table, as the file itself is the table; single-file editions are
    // probed through their "update" table.
    EXPECT_EQ(e.probeTable, e.kind == EditionKind::Flat ? "" : "update");
    EXPECT_EQ(e.siblingTitle, r.sibling);
  }
  // The lookup ignores letter case but compares the whole name: "base20022" must give row 2, not
  // Base2002 in row 1. It returns a pointer into the table itself, or null for an unknown name.
  EXPECT_EQ(FindEdition("base20022"), &kInstalledEditions[2]);
  EXPECT_EQ(FindEdition("Base2009"), nullptr);
}

const platform::RegistryValue Sz(const char* s) {
  return {platform::REG_SZ, s};
}
// Stores the number as four bytes, lowest first: Dword(7) becomes 07 00 00 00. The braced list of
// chars keeps the zero bytes, which a conversion from a C string would stop at.
const platform::RegistryValue Dword(std::uint32_t v) {
  return {platform::REG_DWORD, std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}};
}

// Each edition's key holds a different mix of values. An edition counts as installed when Zahl is
// there as a DWORD, whatever its number, and no value of a wrong type spoils the entry. A missing
// Cheat only leaves the folder empty.
TEST(RegistryProbe, EdgeCases) {
  const std::string k = "SOFTWARE\\marnivale\\";
  Registry r;
  r.SetValue(k + "Base2001", "Cheat", Sz("C:\\Ed2001\\"));  // no Zahl
  r.SetValue(k + "Base2002", "Zahl", Dword(0));             // Zahl, no Cheat (its number is not used)
  r.SetValue(k + "Base20022", "Cheat", Sz("C:\\Ed20022\\"));
  r.SetValue(k + "Base20022", "Zahl", Sz("1"));  // Zahl as a string
  r.SetValue(k + "Base2003", "Cheat", Sz("C:\\Plain2003\\"));
  r.SetValue(k + "Base2003", "Zahl", Dword(1));
  // Both places hold a complete entry with different folders, so the folder returned tells which
  // one was used.
  r.SetValue("SOFTWARE\\Wow6432Node\\marnivale\\Base2003", "Cheat", Sz("C:\\Wow2003\\"));
  r.SetValue("SOFTWARE\\Wow6432Node\\marnivale\\Base2003", "Zahl", Dword(1));
  r.SetValue(k + "Base2004", "Cheat", Dword(5));  // Cheat of the wrong type
  r.SetValue(k + "Base2004", "Zahl", Dword(1));
  // Like Base2002 this key has no Cheat, which alone would be fine; the binary Tabelle is what
  // turns the edition down.
  r.SetValue(k + "Base2005", "Tabelle", {platform::REG_BINARY, "x"});
  r.SetValue(k + "Base2005", "Zahl", Dword(1));
  // Four bytes long, just as a DWORD is, so the refusal rests on the type and not on the length.
  r.SetValue(k + "Base2006", "Zahl", {platform::REG_BINARY, std::string(4, '\1')});
  r.CreateKey(k + "Base2007");  // an empty key
  r.SetValue(k + "Base2008", "Cheat", Sz("C:\\Ed2008\\"));
  r.SetValue(k + "Base2008", "Zahl", Dword(7));

  struct Case {
    const char* key;
    bool installed;
    const char* folder;
  } cases[] = {
      {"Base2001", false, ""},
      {"Base2002", true, ""},
      {"Base20022", false, ""},
      {"Base2003", true, "C:\\Wow2003\\"},  // the redirected key wins
      {"Base2004", false, ""},
      {"Base2005", false, ""},
      {"Base2006", false, ""},
      {"Base2007", false, ""},
      {"Base2008", true, "C:\\Ed2008\\"},
  };
  const std::vector<EditionStatus> all = ProbeAllEditions(r);
  ASSERT_EQ(all.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(all[i].edition->keyName, cases[i].key);
    EXPECT_EQ(all[i].probe.installed, cases[i].installed) << cases[i].key;
    EXPECT_EQ(all[i].probe.folder, cases[i].folder) << cases[i].key;
  }
  // The work field shows the last installed edition's folder in table order.
  EXPECT_EQ(LastInstalledFolder(all), "C:\\Ed2008\\");
  // Base2002 and Base2003 remain installed, and the later one in the table supplies the folder.
  r.DeleteKey(k + "Base2008");
  EXPECT_EQ(LastInstalledFolder(ProbeAllEditions(r)), "C:\\Wow2003\\");
  // With nothing installed the result is nullopt, not an empty string, which could also be the
  // folder of an installed edition such as Base2002.
  EXPECT_EQ(LastInstalledFolder(ProbeAllEditions(Registry())), std::nullopt);
  EXPECT_FALSE(ProbeRegistry(Registry(), "Base2001").installed);
}

// Notes each request before it may throw, so a failed opening is recorded as well. Nothing on disk
// is touched.
struct RecordingOpener : EditionTableOpener {
  std::vector<std::string> calls;
  bool fail = false;
  void OpenAndCloseFlatTable(const std::string& path) override {
    calls.push_back("flat " + path);
    if (fail) throw Exception("cannot open");
  }
  void OpenAndCloseDatabaseTable(const std::string& file, std::string_view table) override {
    calls.push_back("db " + file + " " + std::string(table));
    if (fail) throw Exception("cannot open");
  }
};

TEST(UpdateProbe, OpensTheProbeTableInTheFolder) {
  Registry r;
  r.SetValue("SOFTWARE\\marnivale\\Base2001", "Cheat", Sz("editions\\2001\\"));
  r.SetValue("SOFTWARE\\marnivale\\Base2001", "Zahl", Dword(1));
  r.SetValue("SOFTWARE\\marnivale\\Base2002", "Zahl", Dword(1));  // empty folder: the working folder
  r.SetValue("SOFTWARE\\marnivale\\Base2005", "Cheat", Sz("/opt/m/"));
  r.SetValue("SOFTWARE\\marnivale\\Base2005", "Zahl", Dword(1));
  RecordingOpener opener;
  const platform::PathMapper paths;
  // All editions share one opener, so the exact list checked below also proves that editions
  // without a registry entry never reach it, and that the calls follow the table order.
  for (const InstalledEdition& e : kInstalledEditions) {
    const UpdateProbeResult got = ProbeForUpdate(r, paths, e, opener);
    const bool expected = e.keyName == "Base2001" || e.keyName == "Base2002" || e.keyName == "Base2005";
    EXPECT_EQ(got.present, expected) << e.keyName;
  }
  EXPECT_EQ(opener.calls, (std::vector<std::string>{"flat editions/2001/new.nwt", "flat konsole.nwt",
                                                    "db /opt/m/marnivale.edb update"}));
  // The registry entry is still in place. The opener's exception has to be caught inside
  // ProbeForUpdate, which then reports the edition as absent and drops the folder.
  opener.fail = true;
  const UpdateProbeResult failed = ProbeForUpdate(r, paths, kInstalledEditions[0], opener);
  EXPECT_FALSE(failed.present);
  EXPECT_EQ(failed.folder, "");
}

// Opens the probe file as the engines do, through the platform's files.
struct FileOpener : EditionTableOpener {
  // Turns a failed File::Open into the exception by which the probe recognises a missing edition.
  void Open(const std::string& path) {
    if (!platform::File::Open(path, platform::FileAccess::Read, platform::FileShare::DenyNone,
                              platform::FileDisposition::OpenExisting))
      throw Exception("cannot open " + path);
  }
  void OpenAndCloseFlatTable(const std::string& path) override { Open(path); }
  // The table name is ignored: finding the file is enough here, so the test can work with empty
  // files.
  void OpenAndCloseDatabaseTable(const std::string& file, std::string_view) override { Open(file); }
};

// Folders registered in other letter cases than the prefix's folders on disk still hold the
// edition; a missing folder or a drive whose link leads nowhere does not.
TEST(UpdateProbe, FindsTheFolderInTheWinePrefixWhateverItsCase) {
  namespace fs = std::filesystem;
  // The process id keeps parallel runs apart; remove_all clears what an earlier run with the same
  // id may have left behind.
  const fs::path dir = fs::temp_directory_path() / ("mv-probe-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "pfx/drive_c/Games/M2004");
  fs::create_directories(dir / "pfx/drive_c/Spiele/2001");
  fs::create_directories(dir / "pfx/dosdevices");
  // A relative link resolves from the folder that holds it, so "../drive_c" leads to pfx/drive_c.
  // The link for e: can be made although its target does not exist.
  fs::create_directory_symlink("../drive_c", dir / "pfx/dosdevices/c:");
  fs::create_directory_symlink(dir / "unplugged", dir / "pfx/dosdevices/e:");
  // The file names differ in case too: the edition table says "marnivale.edb" and "new.nwt". So
  // "C:\games\m2004\" has to lead to drive_c/Games/M2004/Marnivale.EDB, with folders and file all
  // matched regardless of case.
  for (const char* file : {"pfx/drive_c/Games/M2004/Marnivale.EDB", "pfx/drive_c/Spiele/2001/New.nwt"})
    platform::File::Open((dir / file).string(), platform::FileAccess::Write, platform::FileShare::DenyNone,
                         platform::FileDisposition::CreateAlways);
  Registry r;
  struct Case {
    const char* key;
    const char* folder;
    bool present;
  } cases[] = {
      {"Base2004", "C:\\games\\m2004\\", true},
      {"Base2001", "c:\\SPIELE\\2001\\", true},
      {"Base2005", "C:\\Games\\M2005\\", false},  // no such folder
      {"Base2006", "E:\\Games\\M2004\\", false},  // the drive's link leads nowhere
  };
  for (const Case& c : cases) {
    r.SetValue(std::string("SOFTWARE\\marnivale\\") + c.key, "Cheat", Sz(c.folder));
    r.SetValue(std::string("SOFTWARE\\marnivale\\") + c.key, "Zahl", Dword(1));
  }
  const platform::PathMapper paths((dir / "pfx").string());
  FileOpener opener;
  for (const Case& c : cases) {
    const UpdateProbeResult got = ProbeForUpdate(r, paths, *FindEdition(c.key), opener);
    EXPECT_EQ(got.present, c.present) << c.key;
    // The folder comes back as the registry spells it, not as the path found on disk.
    EXPECT_EQ(got.folder, c.present ? c.folder : "") << c.key;
  }
  fs::remove_all(dir);
}

// Fields are separated by tabs, and a "No" line ends without one. Base2007 has only a Zahl under
// the redirected key, so it reads "Yes" followed by a tab and an empty folder.
TEST(EditionsReport, OneLinePerEditionWithTheMappedFolder) {
  Registry r;
  r.SetValue("SOFTWARE\\marnivale\\Base2002", "Cheat", Sz("demo\\Base2002\\"));
  r.SetValue("SOFTWARE\\marnivale\\Base2002", "Zahl", Dword(1));
  r.SetValue("SOFTWARE\\Wow6432Node\\marnivale\\Base2007", "Zahl", Dword(1));
  const std::string report = EditionsReport(r, platform::PathMapper());
  EXPECT_EQ(report,
            "Base2001\tNo\nBase2002\tYes\tdemo/Base2002/\nBase20022\tNo\nBase2003\tNo\nBase2004\tNo\n"
            "Base2005\tNo\nBase2006\tNo\nBase2007\tYes\t\nBase2008\tNo\n");
}

}  // namespace
