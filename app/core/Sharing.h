// Passing a record on: the footers added to saved, printed and mailed text, the mail's body,
// the mailed file's name and lines. Texts are Windows-1252 where they go into files, UTF-8
// where they go to the mail client or the file system.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// What sharing needs beyond the web addresses; the program has no configuration file, so
// these are fixed at their defaults unless the caller changes them.
struct ShareSettings {
  // The mail client that plays Simple MAPI (a name on PATH or a path).
  std::string mailClient = "xdg-email";
  // Where the mailed file is written: the program's folder. Empty: the working folder, which
  // the program makes its folder at start.
  std::string programFolder;
};

// Where a browsing page's record comes from when it is passed on: 1 PC cheats, 2
// walkthroughs, 3 console.
enum SourceNumber { kSourcePcCheats = 1, kSourceWalkthroughs = 2, kSourceConsole = 3 };

inline constexpr std::string_view kSaveFooterTitle = "Taken from Marnivale";
inline constexpr std::string_view kMailFooterTitle = "Taken from Marnivale-DataBase 2007";
inline constexpr std::size_t kSaveRuleLength = 27;
inline constexpr std::size_t kMailRuleLength = 34;

// Six lines: " ", the rule, " ", the title, the web address, the rule.
std::vector<std::string> SaveFooterLines(std::string_view webAddress);
std::vector<std::string> MailFooterLines(std::string_view webAddress);

// "Hi i found this Cheat\non Marnivale-DataBase 2007\n" + web address + "\n   \n   ".
std::string MailBody(std::string_view webAddress);

inline constexpr std::string_view kMailSubject = "New Cheat from Marnivale";

// The title with the part after its last "." replaced by "txt" (".txt" appended when it has
// none): "Jedi Knight 2.5" -> "Jedi Knight 2.txt".
std::string TxtName(std::string_view title);

// A title as a file name: path separators, characters no file name may hold (< > : " | ? *)
// and control characters taken out.
std::string FileNameFromTitle(std::string_view title);

// The mailed file's full path: the folder followed by the title's TxtName, made a plain file
// name. A name that would still resolve outside the folder (through a link, say) is refused
// with platform::EFCreateError before anything is created. title is UTF-8.
std::filesystem::path AttachmentPath(const std::filesystem::path& folder, std::string_view title);

// The lines of the mailed file: the memo's text as a rich-text control holds it (rich text by
// its paragraphs and line breaks, plain text by its line ends), then the mail footer; Windows-1252.
std::vector<std::string> MailFileLines(std::string_view memo, std::string_view webAddress);

// Writes each line followed by CR LF; raises the platform's file errors.
void WriteLines(const std::string& path, const std::vector<std::string>& lines);

// The folder the mailed file goes to (see ShareSettings::programFolder).
std::filesystem::path ProgramFolderOf(const ShareSettings& settings);

}  // namespace app
