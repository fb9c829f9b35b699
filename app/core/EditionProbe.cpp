/*
 * Decides whether editions are installed, from the registry alone or, before an update, by opening
 * a table as well. ProbeRegistry is the base of both ways: ProbeAllEditions runs it over the whole
 * edition table, and ProbeForUpdate runs it first and touches the disk only when it succeeds.
 * LastInstalledFolder works on results already gathered.
 */
#include "app/core/EditionProbe.h"

namespace app {

RegistryProbeResult ProbeRegistry(const platform::Registry& registry, std::string_view keyName) {
  const std::string plain = std::string(kEditionRegistryRoot) + "\\" + std::string(keyName);
  const std::string key = registry.KeyFor32BitProgram(plain);
  RegistryProbeResult result;
  try {
    // The three strings are read first, as the editions' own setup expects; a value of the
    // wrong type fails the probe like a missing "Zahl".
    registry.ReadString(key, "Tabelle");
    registry.ReadString(key, "Pfad");
    result.folder = registry.ReadString(key, "Cheat");
    registry.ReadInteger(key, "Zahl");
    result.installed = true;
  } catch (const Exception&) {
    // The folder may have been read before "Zahl" failed; clearing everything keeps a folder from
    // coming with installed false.
    result = {};
  }
  return result;
}

std::vector<EditionStatus> ProbeAllEditions(const platform::Registry& registry) {
  std::vector<EditionStatus> out;
  for (const InstalledEdition& e : kInstalledEditions)
    out.push_back({&e, ProbeRegistry(registry, e.keyName)});
  return out;
}

std::optional<std::string> LastInstalledFolder(const std::vector<EditionStatus>& statuses) {
  // Each installed edition overwrites the one before: with 2003 and 2007 installed, the 2007
  // folder is returned.
  std::optional<std::string> folder;
  for (const EditionStatus& s : statuses)
    if (s.probe.installed) folder = s.probe.folder;
  return folder;
}

UpdateProbeResult ProbeForUpdate(const platform::Registry& registry, const platform::PathMapper& paths,
                                 const InstalledEdition& edition, EditionTableOpener& opener) {
  const RegistryProbeResult reg = ProbeRegistry(registry, edition.keyName);
  if (!reg.installed) return {};
  const std::string file = paths.Map(reg.folder + std::string(edition.probeFile));
  try {
    if (edition.kind == EditionKind::Flat)
      opener.OpenAndCloseFlatTable(file);
    else
      opener.OpenAndCloseDatabaseTable(file, edition.probeTable);
  } catch (const std::exception&) {
    return {};
  }
  return {true, reg.folder};
}

}  // namespace app
