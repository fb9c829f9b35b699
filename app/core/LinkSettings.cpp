/*
 * Derives display text and mail links from the stored addresses by plain string work.
 */
#include "app/core/LinkSettings.h"

namespace app {

std::string LinkSettings::Shown(const std::string& address) {
  std::string s = address;
  // Text without "://" keeps its start and loses only trailing slashes.
  if (const auto p = s.find("://"); p != std::string::npos) s.erase(0, p + 3);
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string LinkSettings::SubmissionMail(const std::string& subject) const {
  return "mailto:" + submissionAddress + "?subject=" + subject;
}

}  // namespace app
