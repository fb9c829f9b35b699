// Rich text as the issue's memos and the usual writers store it, read into paragraphs of
// formatted runs.
#include <gtest/gtest.h>

#include <string>

#include "platform/RtfReader.h"

using namespace platform;

namespace {

// The run holding `needle`, or null.
const RtfRun* RunWith(const RtfDocument& doc, const std::string& needle) {
  // Takes the first match in document order and looks within single runs only, so text that a
  // format change splits is not found. The result points into `doc`, which must outlive it.
  for (const RtfParagraph& p : doc.paragraphs)
    for (const RtfRun& r : p.runs)
      if (r.text.find(needle) != std::string::npos) return &r;
  return nullptr;
}

TEST(RtfReader, RichEditControlOutput) {
  // What a rich-edit control writes: font and colour tables, \viewkind, \uc1, \pard, font
  // switches, a colour, \'hh escapes, and the empty paragraph behind the last \par.
  const std::string rtf =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1031{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}"
      "{\\f1\\fmodern\\fprq1\\fcharset0 Courier New;}}\r\n"
      "{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue0;}\r\n"
      "\\viewkind4\\uc1\\pard\\f0\\fs20 Hallo \\b fett\\b0  und \\i kursiv\\i0\\par\r\n"
      "\\cf1\\f1\\fs24 rot M\\'fcnze\\cf2  schwarz\\cf0  auto\\par\r\n"
      "}\r\n";
  const RtfDocument doc = ReadRtf(rtf);
  // Two \par end two paragraphs; the line break and closing brace after the second add no third.
  ASSERT_EQ(doc.paragraphs.size(), 2u);
  // One space after a control word only ends that word, so of the two after \b0 one stays as text.
  // \'fc is byte 0xFC of code page 1252, which is C3 BC in UTF-8.
  EXPECT_EQ(RtfPlainText(doc), "Hallo fett und kursiv\nrot M\xC3\xBCnze schwarz auto");

  const RtfRun* plain = RunWith(doc, "Hallo");
  const RtfRun* bold = RunWith(doc, "fett");
  const RtfRun* italic = RunWith(doc, "kursiv");
  const RtfRun* red = RunWith(doc, "rot");
  const RtfRun* black = RunWith(doc, "schwarz");
  const RtfRun* autoColour = RunWith(doc, "auto");
  // Stops here when a run is missing, since the checks below dereference all six pointers.
  ASSERT_TRUE(plain && bold && italic && red && black && autoColour);
  EXPECT_FALSE(plain->format.bold);
  EXPECT_EQ(plain->format.fontName, "Arial");
  // \fs counts half-points, so \fs20 is 10 pt and is kept as 20.
  EXPECT_EQ(plain->format.halfPoints, 20);
  EXPECT_TRUE(bold->format.bold);
  EXPECT_FALSE(bold->format.italic);
  EXPECT_TRUE(italic->format.italic);
  EXPECT_FALSE(italic->format.bold);
  EXPECT_EQ(red->format.fontName, "Courier New");
  EXPECT_EQ(red->format.halfPoints, 24);
  EXPECT_TRUE(red->format.hasColor);
  // Colours are packed as 0xRRGGBB. \cf1 picks the entry after the table's first semicolon, red
  // 255, hence 0xFF0000.
  EXPECT_EQ(red->format.color, 0xFF0000u);
  // An explicit black is a colour; the table's empty first entry is the view's own.
  EXPECT_TRUE(black->format.hasColor);
  EXPECT_EQ(black->format.color, 0u);
  EXPECT_FALSE(autoColour->format.hasColor);
}

TEST(RtfReader, IssueMemoShape) {
  const std::string rtf =
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fmodern Courier New;}}\\f0\\fs20 {\\b Lost Harbor - Cheats}"
      "\\par\\par alle Level: im Pausemen\\'fc B, Unten dr\\'fccken.\\par }";
  const RtfDocument doc = ReadRtf(rtf);
  ASSERT_EQ(doc.paragraphs.size(), 3u);
  // The second of two adjacent \par closes a paragraph that has no runs at all, not one with an
  // empty run. The plain text still gives it a line.
  EXPECT_TRUE(doc.paragraphs[1].runs.empty());
  EXPECT_EQ(RtfPlainText(doc), "Lost Harbor - Cheats\n\nalle Level: im Pausemen\xC3\xBC B, Unten dr\xC3\xBC"
                               "cken.");
  // The group's bold ends with the group.
  EXPECT_TRUE(RunWith(doc, "Lost Harbor")->format.bold);
  EXPECT_FALSE(RunWith(doc, "alle Level")->format.bold);
  // \f0 stood before the bold group opened, so it still holds after that group closes.
  EXPECT_EQ(RunWith(doc, "alle Level")->format.fontName, "Courier New");
}

TEST(RtfReader, WordProcessorOutputSkipsWhatIsNotText) {
  const std::string rtf =
      "{\\rtf1\\adeflang1025\\ansi\\ansicpg1252\\uc1\\deff0{\\fonttbl{\\f0\\froman\\fcharset0\\fprq2"
      "{\\*\\panose 02020603050405020304}Times New Roman{\\*\\falt Times};}}"
      "{\\*\\generator Writer 1.0;}{\\stylesheet{\\ql \\f0\\fs24 Normal;}{\\*\\cs10 Default Font;}}"
      "{\\info{\\title Secret title}{\\author Someone}}"
      "{\\*\\rsidtbl \\rsid123}\\pard\\plain \\qc\\f0\\fs24 Euro \\u8364?, smile \\u-10179?\\u-8704?"
      "{\\pict\\pngblip 89504e47}{\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt link}}"
      "\\par}";
  const RtfDocument doc = ReadRtf(rtf);
  ASSERT_EQ(doc.paragraphs.size(), 1u);
  EXPECT_EQ(doc.paragraphs[0].alignment, RtfAlignment::Center);
  EXPECT_EQ(RtfPlainText(doc), "Euro \xE2\x82\xAC, smile \xF0\x9F\x98\x80link");
  // The font entry has nested groups before and after its name; neither may leak into it.
  EXPECT_EQ(RunWith(doc, "Euro")->format.fontName, "Times New Roman");
}

TEST(RtfReader, ControlsAndSymbols) {
  struct Case {
    const char* body;  // inside "{\rtf1\ansi ...}"
    const char* text;
  } cases[] = {
      {"a\\line b\\tab c", "a\nb\tc"},
      {"\\{braces\\} and \\\\", "{braces} and \\"},
      {"\\ldblquote q\\rdblquote  \\emdash  \\bullet", "\xE2\x80\x9Cq\xE2\x80\x9D \xE2\x80\x94 \xE2\x80\xA2"},
      {"non\\~break soft\\-hyphen", "non\xC2\xA0" "break softhyphen"},
      {"\\uc2 two\\u252\\'75\\'65 fallbacks", "two\xC3\xBC fallbacks"},
      {"\\uc0 none\\u252 x", "none\xC3\xBCx"},
      {"raw \xE4 byte\r\nsplit", "raw \xC3\xA4 bytesplit"},
      {"line\\\nbreak", "line\nbreak"},
      {"bin\\bin4 {}\\x after", "bin after"},
  };
  for (const Case& c : cases) {
    // The space after \ansi ends that control word, so the body's own first character is kept.
    const RtfDocument doc = ReadRtf(std::string("{\\rtf1\\ansi ") + c.body + "}");
    EXPECT_EQ(RtfPlainText(doc), c.text) << c.body;
  }
}

TEST(RtfReader, FormattingResetsAndToggles) {
  const RtfDocument doc = ReadRtf(
      "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}{\\f1 Courier New;}}\\f1\\b\\ul\\fs28 one\\ulnone  two\\plain  three"
      "\\ul four\\ul0  five\\par\\qr right\\par\\pard left\\qc  centred}");
  const RtfRun* one = RunWith(doc, "one");
  const RtfRun* two = RunWith(doc, "two");
  const RtfRun* three = RunWith(doc, "three");
  const RtfRun* four = RunWith(doc, "four");
  const RtfRun* five = RunWith(doc, "five");
  ASSERT_TRUE(one && two && three && four && five);
  EXPECT_TRUE(one->format.bold && one->format.underline);
  EXPECT_EQ(one->format.halfPoints, 28);
  EXPECT_EQ(one->format.fontName, "Courier New");
  EXPECT_TRUE(two->format.bold);
  EXPECT_FALSE(two->format.underline);
  // \plain goes back to the default font (\deff, 0 when not given) and size.
  EXPECT_FALSE(three->format.bold);
  // Zero stands for no size given: \plain drops the 28 and nothing sets another.
  EXPECT_EQ(three->format.halfPoints, 0);
  EXPECT_EQ(three->format.fontName, "Arial");
  EXPECT_TRUE(four->format.underline);
  EXPECT_FALSE(five->format.underline);
  // The third paragraph has no \par and counts because it holds text. Its \qc comes after the word
  // "left" and still applies to the whole paragraph.
  ASSERT_EQ(doc.paragraphs.size(), 3u);
  EXPECT_EQ(doc.paragraphs[0].alignment, RtfAlignment::Left);
  EXPECT_EQ(doc.paragraphs[1].alignment, RtfAlignment::Right);
  // A last paragraph without \par keeps the alignment it was written with.
  EXPECT_EQ(doc.paragraphs[2].alignment, RtfAlignment::Center);
}

TEST(RtfReader, DamagedInputGivesWhatCouldBeRead) {
  struct Case {
    // A std::string, because the deeply nested case is joined together at run time.
    std::string rtf;
    const char* text;
  } cases[] = {
      {"{\\rtf1 open groups {\\b never {closed", "open groups never closed"},
      {"{\\rtf1 extra}}} braces}", "extra braces"},
      {"{\\rtf1 cut \\'4", "cut "},
      {"{\\rtf1 cut \\'zz", "cut zz"},
      {"{\\rtf1 cut\\", "cut"},
      {"{\\rtf1 \\fs99999999999999999 big\\u99999999999?\\cf-5  x}", "big\xEF\xBF\xBF x"},
      {"{\\rtf1 \\bin999999 gone}", ""},
      {"{\\rtf1 \\bin-5 kept}", "kept"},
      {"{\\rtf1 " + std::string(5000, '{') + "deep" + std::string(5000, '}') + " after}", "deep after"},
      {"{\\rtf1\\uc0 \\u-10179 lone high \\u-8704 lone low}", "lone high lone low"},
      {"{\\rtf1 {\\colortbl ;\\red300\\green-1;}\\cf1 c\\cf7 d}", "cd"},
  };
  for (const Case& c : cases) {
    const RtfDocument doc = ReadRtf(c.rtf);
    // The message is cut to 60 characters because the nested case is over 10000 long.
    EXPECT_EQ(RtfPlainText(doc), c.text) << c.rtf.substr(0, 60);
  }
  // The clamped colour: red saturates at 255, a negative green reads as 0.
  const RtfDocument colours = ReadRtf("{\\rtf1 {\\colortbl ;\\red300\\green-1;}\\cf1 c}");
  ASSERT_NE(RunWith(colours, "c"), nullptr);
  EXPECT_EQ(RunWith(colours, "c")->format.color, 0xFF0000u);
}

TEST(RtfReader, TellsRichTextFromPlain) {
  struct Case {
    const char* text;
    bool rtf;
  } cases[] = {
      {"{\\rtf1\\ansi x}", true}, {"  \r\n{\\rtf1 x}", true}, {"{\\rtf", true},
      {"Plain text", false},      {"{\\rt", false},            {"", false},
      {"x{\\rtf1}", false},
  };
  // Leading white space is allowed but no other text, and `{\rtf` must be complete; the version
  // digit may be absent.
  for (const Case& c : cases) EXPECT_EQ(LooksLikeRtf(c.text), c.rtf) << c.text;
}

}  // namespace
