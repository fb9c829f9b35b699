// Rich text written for saved records: read back by the RTF reader as written, special
// characters escaped, and opened by a word processor when one is installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "platform/RtfReader.h"
#include "platform/RtfWriter.h"

using namespace platform;

namespace {

RtfRun TextRun(std::string text, RtfCharFormat f = {}) { return RtfRun{std::move(text), std::move(f)}; }

RtfCharFormat Fmt(bool b, bool i, bool u, int hp, std::string font, bool hasColor = false, std::uint32_t color = 0) {
  RtfCharFormat f;
  f.bold = b;
  f.italic = i;
  f.underline = u;
  f.halfPoints = hp;
  f.fontName = std::move(font);
  f.hasColor = hasColor;
  f.color = color;
  return f;
}

TEST(RtfWriter, ReaderReadsBackWhatWasWritten) {
  RtfDocument doc;
  doc.paragraphs.push_back({RtfAlignment::Left,
                            {TextRun("plain ", Fmt(false, false, false, 20, "Courier New")),
                             TextRun("bold", Fmt(true, false, false, 20, "Courier New")),
                             TextRun(" italic underlined", Fmt(false, true, true, 24, "Arial"))}});
  doc.paragraphs.push_back({RtfAlignment::Center, {TextRun("red {braces} \\ back", Fmt(false, false, false, 20, "Arial", true, 0xFF0000))}});
  doc.paragraphs.push_back({RtfAlignment::Left, {}});  // an empty line in the middle stays
  doc.paragraphs.push_back({RtfAlignment::Right,
                            {TextRun("M\xC3\xBCnze \xE2\x82\xAC tab\there\nnext line", Fmt(false, false, false, 20, "Courier New"))}});
  doc.paragraphs.push_back({RtfAlignment::Justify,
                            {TextRun("\xCE\xA9mega \xF0\x9F\x98\x80 blue", Fmt(false, false, false, 18, "Courier New", true, 0x0000FF))}});
  const std::string rtf = WriteRtf(doc);
  ASSERT_TRUE(LooksLikeRtf(rtf));
  const RtfDocument back = ReadRtf(rtf);
  ASSERT_EQ(back.paragraphs.size(), doc.paragraphs.size()) << rtf;
  for (std::size_t p = 0; p < doc.paragraphs.size(); ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(back.paragraphs[p].alignment, doc.paragraphs[p].alignment);
    ASSERT_EQ(back.paragraphs[p].runs.size(), doc.paragraphs[p].runs.size());
    for (std::size_t r = 0; r < doc.paragraphs[p].runs.size(); ++r) {
      EXPECT_EQ(back.paragraphs[p].runs[r].text, doc.paragraphs[p].runs[r].text);
      EXPECT_EQ(back.paragraphs[p].runs[r].format, doc.paragraphs[p].runs[r].format);
    }
  }
}

TEST(RtfWriter, TextIsEscapedAndWindows1252) {
  struct Case {
    const char* text;  // UTF-8
    const char* written;
  } cases[] = {
      {"a\\b", "a\\\\b"},
      {"{x}", "\\{x\\}"},
      {"\xC3\xBC", "\\'fc"},        // ü
      {"\xE2\x82\xAC", "\\'80"},    // € is 0x80 in Windows-1252
      {"\xCE\xA9", "\\u937?"},      // Ω is not in Windows-1252
      {"\xEF\xBF\xBD", "\\u-3?"},   // U+FFFD as a signed 16-bit unit
      {"x\ty", "x\\tab y"},
  };
  for (const Case& c : cases) {
    RtfDocument doc;
    doc.paragraphs.push_back({RtfAlignment::Left, {TextRun(c.text)}});
    const std::string rtf = WriteRtf(doc);
    EXPECT_NE(rtf.find(std::string(" ") + c.written + "}"), std::string::npos) << c.text << "\n" << rtf;
    EXPECT_EQ(RtfPlainText(ReadRtf(rtf)), c.text);
  }
}

TEST(RtfWriter, RunsWithoutFontOrSizeTakeTheDefaults) {
  RtfDocument doc;
  doc.paragraphs.push_back({RtfAlignment::Left, {TextRun("x")}});
  RtfWriteOptions o;
  o.defaultFont = "Lucida; Sans";  // a ';' would end the font table entry
  o.defaultHalfPoints = 22;
  const RtfDocument back = ReadRtf(WriteRtf(doc, o));
  ASSERT_EQ(back.paragraphs.size(), 1u);
  ASSERT_EQ(back.paragraphs[0].runs.size(), 1u);
  EXPECT_EQ(back.paragraphs[0].runs[0].format.fontName, "Lucida Sans");
  EXPECT_EQ(back.paragraphs[0].runs[0].format.halfPoints, 22);
}

// A word processor (LibreOffice, when installed) opens the written file and shows its text.
// The file is named ".txt" as the save dialog names it; LibreOffice goes by that name unless
// told the file is rich text, so it is told.
TEST(RtfWriter, WordProcessorShowsTheText) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "no soffice installed";
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("rtf_writer_" + std::to_string(::getpid()));
  fs::create_directories(dir / "out");
  RtfDocument doc;
  doc.paragraphs.push_back({RtfAlignment::Left, {TextRun("First "), TextRun("bold {x} \\ M\xC3\xBCnze", Fmt(true, false, false, 0, ""))}});
  doc.paragraphs.push_back({RtfAlignment::Center, {TextRun("___________________________")}});
  std::ofstream(dir / "saved.txt", std::ios::binary) << WriteRtf(doc);
  const std::string cmd = "timeout 120 soffice -env:UserInstallation=file://" + (dir / "profile").string() +
                          " --headless --infilter='Rich Text Format' --convert-to txt:Text --outdir '" + (dir / "out").string() + "' '" +
                          (dir / "saved.txt").string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(dir / "out" / "saved.txt", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  const std::string text = s.str();
  fs::remove_all(dir);
  EXPECT_NE(text.find("First bold {x} \\ M\xC3\xBCnze"), std::string::npos) << text;
  EXPECT_NE(text.find("___________________________"), std::string::npos) << text;
  EXPECT_EQ(text.find("rtf1"), std::string::npos) << "shown as markup:\n" << text;
}

}  // namespace
