// The editions of the full database this issue knows how to update, in the fixed order in
// which the program probes, shows and merges them.
#pragma once

#include <array>
#include <string_view>

namespace app {

enum class EditionKind {
  Flat,        // a folder of flat tables
  SingleFile,  // one database file "marnivale.edb" in the folder
};

struct InstalledEdition {
  std::string_view edition;  // "2001", "2002 v1.0", ...
  std::string_view keyName;  // below HKEY_LOCAL_MACHINE\SOFTWARE\marnivale
  EditionKind kind;
  std::string_view caption;       // caption label text in the "[ Database installed ] " box
  std::string_view captionLabel;  // control names on the main window
  std::string_view yesNoLabel;
  std::string_view checkImage;
  // What the update probe opens and closes: a flat table file in the folder, or the table
  // "update" of the folder's database file.
  std::string_view probeFile;
  std::string_view probeTable;
  // Title of the edition's own program window (class "TApplication"); empty when the edition
  // has no program that could hold the database open.
  std::string_view siblingTitle;
};

inline constexpr std::string_view kEditionRegistryRoot = "SOFTWARE\\marnivale";
inline constexpr std::string_view kEditionDatabaseFile = "marnivale.edb";

inline constexpr std::array<InstalledEdition, 9> kInstalledEditions{{
    {"2001", "Base2001", EditionKind::Flat, " Marnivale-Database 2001", "Label7", "Label26", "Image9",
     "new.nwt", "", ""},
    {"2002 v1.0", "Base2002", EditionKind::Flat, " Marnivale-Database 2002 v1.0", "Label25", "Label27",
     "Image10", "konsole.nwt", "", ""},
    {"2002 v2.0", "Base20022", EditionKind::Flat, " Marnivale-Database 2002 v2.0", "Label30", "Label31",
     "Image11", "konsole.nwt", "", ""},
    // The 2003 program's title really ends in the letter "o".
    {"2003", "Base2003", EditionKind::SingleFile, " Marnivale-Database 2003", "Label33", "Label34", "Image13",
     kEditionDatabaseFile, "update", "Marnivale-DataBase 2003 v1.o"},
    {"2004", "Base2004", EditionKind::SingleFile, " Marnivale-Database 2004", "Label37", "Label36", "Image14",
     kEditionDatabaseFile, "update", "Marnivale-DataBase 2004"},
    {"2005", "Base2005", EditionKind::SingleFile, " Marnivale-Database 2005", "Label39", "Label40", "Image15",
     kEditionDatabaseFile, "update", "Marnivale-DataBase 2005"},
    {"2006", "Base2006", EditionKind::SingleFile, " Marnivale-Database 2006", "Label42", "Label43", "Image16",
     kEditionDatabaseFile, "update", "Marnivale-DataBase 2006"},
    {"2007", "Base2007", EditionKind::SingleFile, " Marnivale-Database 2007", "Label45", "Label46", "Image18",
     kEditionDatabaseFile, "update", "Marnivale-DataBase 2007"},
    {"2008", "Base2008", EditionKind::SingleFile, " Marnivale-Database 2008", "Label48", "Label49", "Image19",
     kEditionDatabaseFile, "update", "Marnivale-DataBase 2008"},
}};

// The row with this key name (compared without regard to case), or null.
const InstalledEdition* FindEdition(std::string_view keyName);

}  // namespace app
