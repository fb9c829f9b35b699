// The web addresses behind the program's link buttons. The program has no configuration file:
// these are its settings, fixed at these defaults unless the caller changes them.
#pragma once

#include <array>
#include <string>

namespace app {

struct LinkSettings {
  // The product's site; the start screen's frame and the main window's header show it.
  std::string productSite = "http://www.marnivale.example/";
  // Where the newest edition is offered ("New version of Marnivale-DataBase 2008").
  std::string newVersion = "http://www.marnivale.example/database2008/";
  std::string server1 = "http://download1.marnivale.example/issue/";
  std::string server2 = "http://download2.marnivale.example/issue/";
  std::string newsletter = "http://www.marnivale.example/newsletter/";
  std::string forum = "http://forum.marnivale.example/";
  std::string download2008 = "http://www.marnivale.example/database2008/download/";
  // The info page's "-[ Submit ]-" mails here.
  std::string submissionAddress = "hints@marnivale.example";
  // The links page.
  std::string sisterSite1 = "http://www.hintarchive.example/";
  std::string sisterSite2 = "http://www.cheatcorner.example/";
  std::string winsite = "http://www.shareware-site.example/";
  std::string chipOnline = "http://www.computer-magazine.example/";
  std::array<std::string, 11> hintSites{
      "www.gamehints.example",  "www.cheatplanet.example", "www.walkthroughs.example", "www.codebase.example",
      "www.consolecodes.example", "www.hintbook.example",  "www.savegames.example",    "www.trainerworld.example",
      "www.levelmaps.example",  "www.gamefaq.example",     "www.secretzone.example"};

  // An address as the windows show it: without scheme and trailing slashes.
  static std::string Shown(const std::string& address);
  std::string ProductSiteShown() const { return Shown(productSite); }
  // "mailto:" + address + "?subject=" + subject, the subject passed on as the user chose it.
  std::string SubmissionMail(const std::string& subject) const;
  std::string SubmitLinkMail() const { return SubmissionMail("Submit a link.."); }
};

}  // namespace app
