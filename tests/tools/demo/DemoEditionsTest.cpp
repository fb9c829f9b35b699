// The demo editions' sources must keep giving a merge every case to handle: issue titles
// that an edition holds older and newer, in another letter case, with a later UDate, and
// console records under "Playstation 1" where the issue says "Playstation".
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "tools/nwt/NwtFormat.h"

namespace {

using Rows = std::vector<nlohmann::json>;

Rows Read(const std::string& path) {
  Rows rows;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) rows.push_back(nlohmann::json::parse(line));
  return rows;
}

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

double IssueDate(const nlohmann::json& r) { return *nwt::ParseIsoDateTime(r["Date"].get<std::string>()); }

struct Counts {
  int older = 0, newer = 0, otherCase = 0, laterUDate = 0;
};

// Installed rows against issue rows by title: dates are date-time numbers in dateKey (or ISO
// texts), UDate likewise.
Counts Compare(const Rows& issue, const Rows& installed, const char* dateKey) {
  std::map<std::string, const nlohmann::json*> exact;
  std::map<std::string, std::string> byLower;
  for (const auto& r : issue) {
    exact[r["Titel"]] = &r;
    byLower[Lower(r["Titel"])] = r["Titel"];
  }
  auto number = [](const nlohmann::json& v) {
    return v.is_number() ? v.get<double>() : *nwt::ParseIsoDateTime(v.get<std::string>());
  };
  Counts c;
  for (const auto& r : installed) {
    const std::string t = r["Titel"];
    auto it = exact.find(t);
    if (it == exact.end()) {
      if (byLower.count(Lower(t))) ++c.otherCase;
      continue;
    }
    const double issueDate = IssueDate(*it->second);
    const double date = number(r[dateKey]);
    if (date < issueDate) ++c.older;
    if (date > issueDate) ++c.newer;
    if (r.contains("UDate") && !r["UDate"].is_null() && number(r["UDate"]) >= issueDate && date < issueDate)
      ++c.laterUDate;
  }
  return c;
}

const std::string kIssue = MARNIVALE_DEMO_ISSUE;
const std::string kEditions = MARNIVALE_DEMO_EDITIONS;

TEST(DemoEditions, SingleFileEditionsOverlapTheIssueInEveryWay) {
  struct Case {
    const char* issue;
    const char* table;
    bool uDate;
  } cases[] = {{"News", "cheat", true}, {"walks", "walk", true}, {"kons", "konsole", true}};
  for (const Case& k : cases) {
    const Counts c = Compare(Read(kIssue + "/" + k.issue + ".jsonl"),
                             Read(kEditions + "/single/" + k.table + ".jsonl"), "ADate");
    EXPECT_GE(c.older, 5) << k.table;
    EXPECT_GE(c.newer, 5) << k.table;
    EXPECT_GE(c.otherCase, 5) << k.table;
    if (k.uDate) EXPECT_GE(c.laterUDate, 3) << k.table;
  }
  // Console records stored under "Playstation 1" for titles the issue has under "Playstation".
  std::set<std::string> playstation;
  for (const auto& r : Read(kIssue + "/kons.jsonl"))
    if (r["System"] == "Playstation") playstation.insert(r["Titel"]);
  int found = 0;
  for (const auto& r : Read(kEditions + "/single/konsole.jsonl")) {
    EXPECT_NE(r["System"], "Playstation");  // the sibling programs never store the bare name
    if (r["System"] == "Playstation 1" && playstation.count(r["Titel"])) ++found;
  }
  EXPECT_GE(found, 3);
  const Rows update = Read(kEditions + "/single/update.jsonl");
  ASSERT_FALSE(update.empty());
  for (const auto& r : update) EXPECT_NE(r["Issue"], "Marnivale 09/2008");  // this issue is new to them
}

TEST(DemoEditions, FlatEditionsOverlapTheIssue) {
  for (const char* edition : {"Base2002", "Base20022"}) {
    const Counts c = Compare(Read(kIssue + "/News.jsonl"), Read(kEditions + "/" + edition + "/cheat.jsonl"), "Date");
    EXPECT_GE(c.older, 5) << edition;
    EXPECT_GE(c.newer, 5) << edition;
    EXPECT_GE(c.otherCase, 5) << edition;
    EXPECT_GE(c.laterUDate, 3) << edition;
  }
  // 2001 stores its dates as text ("dd.mm.yyyy hh:nn:ss") and marks with "1" and "2".
  const Rows cheats = Read(kEditions + "/Base2001/cheat.jsonl");
  std::set<std::string> flags;
  for (const auto& r : cheats) {
    flags.insert(r["Flag"]);
    const std::string d = r["Date"];
    ASSERT_EQ(d.size(), 19u) << d;
    EXPECT_EQ(d[2], '.');
    EXPECT_EQ(d[5], '.');
  }
  EXPECT_EQ(flags, (std::set<std::string>{"1", "2"}));
  EXPECT_FALSE(Read(kEditions + "/Base2001/new.jsonl").empty());
}

}  // namespace
