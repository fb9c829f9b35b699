#include "platform/Registry.h"

#include <algorithm>
#include <cstdlib>

#include "platform/File.h"
#include "platform/Text.h"

namespace platform {
namespace {

// Keys with more values than this get a lookup table.
constexpr std::size_t kLinearValues = 16;

std::string_view StripSeparators(std::string_view key) {
  while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
  while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  return key;
}

}  // namespace

std::string Registry::Fold(std::string_view key) {
  return AsciiUpper(StripSeparators(key));
}

const Registry::Key* Registry::Find(std::string_view key) const {
  auto it = keys_.find(Fold(key));
  return it == keys_.end() ? nullptr : &it->second;
}

bool Registry::KeyExists(std::string_view key) const {
  return Find(key) != nullptr;
}

const RegistryValue* Registry::FindValue(std::string_view key, std::string_view name) const {
  const Key* k = Find(key);
  if (!k) return nullptr;
  const std::ptrdiff_t at = FindIn(*k, name);
  return at < 0 ? nullptr : &k->values[std::size_t(at)].second;
}

std::vector<std::string> Registry::ValueNames(std::string_view key) const {
  std::vector<std::string> out;
  if (const Key* k = Find(key))
    for (const auto& [n, v] : k->values) out.push_back(n);
  return out;
}

std::string Registry::ReadString(std::string_view key, std::string_view name) const {
  const RegistryValue* v = FindValue(key, name);
  if (!v) return {};
  if (v->type != REG_SZ && v->type != REG_EXPAND_SZ)
    throw ERegistryError("Invalid data type for '" + std::string(name) + "'");
  return v->data;
}

std::int32_t Registry::ReadInteger(std::string_view key, std::string_view name) const {
  const RegistryValue* v = FindValue(key, name);
  if (!v || v->type != REG_DWORD || v->data.size() != 4)
    throw ERegistryError("Invalid data type for '" + std::string(name) + "'");
  std::uint32_t u = 0;
  for (int i = 3; i >= 0; --i) u = u << 8 | std::uint8_t(v->data[std::size_t(i)]);
  return std::int32_t(u);
}

std::string Registry::KeyFor32BitProgram(std::string_view key) const {
  const std::string_view k = StripSeparators(key);
  constexpr std::string_view kSoftware = "SOFTWARE\\";
  if (k.size() <= kSoftware.size() || !SameTextAscii(k.substr(0, kSoftware.size()), kSoftware))
    return std::string(k);
  const std::string_view rest = k.substr(kSoftware.size());
  constexpr std::string_view kWow = "Wow6432Node";
  if (rest.size() >= kWow.size() && SameTextAscii(rest.substr(0, kWow.size()), kWow) &&
      (rest.size() == kWow.size() || rest[kWow.size()] == '\\'))
    return std::string(k);
  std::string redirected =
      std::string(k.substr(0, kSoftware.size())) + std::string(kWow) + "\\" + std::string(rest);
  return KeyExists(redirected) ? redirected : std::string(k);
}

std::ptrdiff_t Registry::FindIn(const Key& k, std::string_view name) {
  if (k.index) {
    auto it = k.index->find(AsciiUpper(name));
    return it == k.index->end() ? -1 : std::ptrdiff_t(it->second);
  }
  for (std::size_t i = 0; i < k.values.size(); ++i)
    if (SameTextAscii(k.values[i].first, name)) return std::ptrdiff_t(i);
  return -1;
}

void Registry::Reindex(Key& k) {
  k.index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
  for (std::size_t i = 0; i < k.values.size(); ++i) k.index->emplace(AsciiUpper(k.values[i].first), i);
}

Registry::Key& Registry::Obtain(std::string_view key) {
  if (lastKey_ && key == lastKeyPath_) return *lastKey_;
  const std::string folded = Fold(key);
  auto it = keys_.find(folded);
  if (it == keys_.end()) {
    if (folded.empty())
      it = keys_.try_emplace(folded, Key{}).first;
    else
      CreateKey(key), it = keys_.find(folded);
  }
  lastKey_ = &it->second;
  lastKeyPath_.assign(key);
  return it->second;
}

void Registry::CreateKey(std::string_view key) {
  const std::string_view k = StripSeparators(key);
  if (k.empty()) return;
  if (keys_.count(AsciiUpper(k))) return;  // its parents exist too
  std::size_t at = 0;
  while (true) {
    const std::size_t sep = k.find('\\', at);
    const std::string_view path = k.substr(0, sep);
    keys_.try_emplace(AsciiUpper(path), Key{std::string(path), {}, nullptr});
    if (sep == std::string_view::npos) break;
    at = sep + 1;
  }
}

void Registry::SetValue(std::string_view key, std::string_view name, RegistryValue value) {
  Key& k = Obtain(key);
  const std::ptrdiff_t at = FindIn(k, name);
  if (at >= 0) {
    k.values[std::size_t(at)].second = std::move(value);
    return;
  }
  k.values.emplace_back(std::string(name), std::move(value));
  if (k.index)
    k.index->emplace(AsciiUpper(name), k.values.size() - 1);
  else if (k.values.size() > kLinearValues)
    Reindex(k);
}

void Registry::DeleteKey(std::string_view key) {
  lastKey_ = nullptr;
  const std::string folded = Fold(key);
  const std::string below = folded + "\\";
  for (auto it = keys_.begin(); it != keys_.end();) {
    if (it->first == folded || it->first.compare(0, below.size(), below) == 0)
      it = keys_.erase(it);
    else
      ++it;
  }
}

void Registry::DeleteValue(std::string_view key, std::string_view name) {
  auto it = keys_.find(Fold(key));
  if (it == keys_.end()) return;
  Key& k = it->second;
  const std::ptrdiff_t at = FindIn(k, name);
  if (at < 0) return;
  k.values.erase(k.values.begin() + at);
  if (k.index) Reindex(k);
}

Registry Registry::LoadFile(const std::string& path) {
  std::string bytes;
  if (!ReadWholeFile(path, bytes)) throw ERegistryError(path + ": cannot be read");
  return Parse(bytes, path);
}

std::string WinePrefix() {
  if (const char* p = std::getenv("WINEPREFIX"); p && *p)
    return DirectoryExists(p) ? std::string(p) : std::string();
  if (const char* home = std::getenv("HOME"); home && *home) {
    std::string p = std::string(home) + "/.wine";
    if (DirectoryExists(p)) return p;
  }
  return {};
}

RegistrySource LoadRegistry(const std::optional<std::string>& optionFile) {
  std::string path;
  if (optionFile) {
    path = *optionFile;
  } else if (const char* env = std::getenv("MARNIVALE_REGISTRY"); env && *env) {
    path = env;
  } else if (std::string prefix = WinePrefix(); !prefix.empty() && FileExists(prefix + "/system.reg")) {
    path = prefix + "/system.reg";
  } else {
    return {};
  }
  return {Registry::LoadFile(path), path};
}

}  // namespace platform
