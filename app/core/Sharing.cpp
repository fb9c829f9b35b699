/*
 * Prepares what is passed on when a record is saved or mailed: footers, mail body, and the name
 * and lines of the mailed file. For a mailed file, the title goes through TxtName and
 * FileNameFromTitle inside AttachmentPath, the memo goes through MailFileLines, and WriteLines
 * puts the lines on disk. The functions share no state, so the caller sets the order.
 */
#include "app/core/Sharing.h"

#include "platform/FileStream.h"
#include "platform/RtfReader.h"
#include "platform/Text.h"

namespace app {

namespace {

std::vector<std::string> Footer(std::string_view title, std::string_view webAddress, std::size_t ruleLength) {
  const std::string rule(ruleLength, '_');
  return {" ", rule, " ", std::string(title), std::string(webAddress), rule};
}

// Lines split at CR LF, CR or LF; a break at the very end ends the last line, it does not
// start another.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      // CR LF counts as one break: "a\r\n\r\nb" gives "a", "" and "b", with the empty line kept.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.push_back(std::move(line));
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

}  // namespace

std::vector<std::string> SaveFooterLines(std::string_view webAddress) {
  return Footer(kSaveFooterTitle, webAddress, kSaveRuleLength);
}

std::vector<std::string> MailFooterLines(std::string_view webAddress) {
  return Footer(kMailFooterTitle, webAddress, kMailRuleLength);
}

std::string MailBody(std::string_view webAddress) {
  return "Hi i found this Cheat\non Marnivale-DataBase 2007\n" + std::string(webAddress) + "\n   \n   ";
}

std::string TxtName(std::string_view title) {
  // Without a dot, rfind gives npos and substr(0, npos) is the whole title.
  const std::size_t dot = title.rfind('.');
  return std::string(title.substr(0, dot)) + ".txt";
}

std::string FileNameFromTitle(std::string_view title) {
  static constexpr std::string_view kNotInNames = "/\\<>:\"|?*";
  std::string out;
  for (const char c : title) {
    // Compared as unsigned, the bytes of UTF-8 letters (0x80 and up) are not taken for control
    // characters where char is signed.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || kNotInNames.find(c) != std::string_view::npos) continue;
    out += c;
  }
  return out;
}

std::filesystem::path AttachmentPath(const std::filesystem::path& folder, std::string_view title) {
  namespace fs = std::filesystem;
  // The title is the record's, not the program's: it names a file in the program's folder and
  // nowhere else.
  const std::string name = FileNameFromTitle(TxtName(title));
  const fs::path path = folder / name;
  std::error_code ec;
  const fs::path home = fs::weakly_canonical(folder, ec);
  // Links are followed as creating the file would follow them, dangling ones included.
  fs::path resolved = path;
  std::error_code missing;  // a name that is not there yet is no error
  // weakly_canonical resolves only the part of a path that exists, so a dangling link would pass
  // as a plain name in the folder. The links are therefore followed by hand, at most 40 of them,
  // so that a loop of links ends.
  for (int hops = 0; !ec && hops < 40 && fs::is_symlink(fs::symlink_status(resolved, missing)); ++hops) {
    const fs::path target = fs::read_symlink(resolved, ec);
    // A relative link target counts from the folder that holds the link.
    resolved = target.is_absolute() ? target : resolved.parent_path() / target;
  }
  if (!ec) resolved = fs::weakly_canonical(resolved, ec);
  // Both sides are resolved by now, so comparing the parent with home also works when the folder
  // itself is reached through a link.
  if (ec || name.empty() || name == "." || name == ".." || resolved.parent_path() != home)
    throw platform::EFCreateError("Cannot create file \"" + path.string() + "\". The name leaves the program's folder");
  return path;
}

std::vector<std::string> MailFileLines(std::string_view memo, std::string_view webAddress) {
  std::vector<std::string> lines;
  if (platform::LooksLikeRtf(memo)) {
    // Rich text is split while still UTF-8, where CR and LF bytes are never part of another
    // character, and then converted. A plain memo keeps its bytes.
    for (std::string& l : SplitLines(platform::RtfPlainText(platform::ReadRtf(memo))))
      lines.push_back(platform::Utf8ToCp1252(l));
  } else {
    lines = SplitLines(memo);
  }
  for (std::string& l : MailFooterLines(webAddress)) lines.push_back(platform::Utf8ToCp1252(l));
  return lines;
}

void WriteLines(const std::string& path, const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& l : lines) bytes += l + "\r\n";
  platform::SaveToFile(path, bytes);
}

std::filesystem::path ProgramFolderOf(const ShareSettings& settings) {
  if (!settings.programFolder.empty()) return settings.programFolder;
  std::error_code ec;
  // When the working folder can't be read, the error code form returns an empty path instead of
  // throwing.
  return std::filesystem::current_path(ec);
}

}  // namespace app
