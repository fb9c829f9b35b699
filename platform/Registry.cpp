#include "platform/Registry.h"

#include <algorithm>
#include <cstdlib>
#include <memory_resource>
#include <unordered_map>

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

// Keys are found by their folded path without building a string for the lookup.
struct PathHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

}  // namespace

// A system.reg holds tens of thousands of keys with a few values each. Their nodes, paths,
// value lists and value names come from one monotonic arena: loading costs a pointer bump per
// piece instead of an allocation, and the whole registry is released at once. Memory of
// deleted keys and replaced values stays in the arena until then (exports delete little).
struct Registry::Store {
  using Alloc = std::pmr::polymorphic_allocator<std::byte>;
  using Values = std::pmr::vector<std::pair<std::pmr::string, RegistryValue>>;
  struct Key {
    using allocator_type = Alloc;
    explicit Key(const allocator_type& a) : values(a) {}
    Key(Key&& other, const allocator_type& a) : values(std::move(other.values), a), index(std::move(other.index)) {}
    Values values;
    // Folded value name -> position, built once a key has many values; small keys (nearly
    // all) are searched in order, which spares a table per key.
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;
  };

  std::pmr::monotonic_buffer_resource arena;
  std::pmr::unordered_map<std::pmr::string, Key, PathHash, std::equal_to<>> keys{&arena};
  // Parsers set many values on one key in a row: the last key asked for is remembered (map
  // nodes never move).
  Key* lastKey = nullptr;
  std::string lastKeyPath;
  std::string lastFolded;  // the last key's folded path: it and its parents exist
  std::string folded;      // scratch for Obtain

  static std::string Fold(std::string_view key) { return AsciiUpper(StripSeparators(key)); }

  const Key* Find(std::string_view key) const {
    auto it = keys.find(std::string_view(Fold(key)));
    return it == keys.end() ? nullptr : &it->second;
  }

  // The key, created with its parents when missing. Files list keys in order, so a new key
  // mostly shares its leading folders with the key before it: those exist already and are
  // not looked up again.
  Key& Obtain(std::string_view key) {
    if (lastKey && key == lastKeyPath) return *lastKey;
    folded.assign(StripSeparators(key));
    for (char& c : folded) c = AsciiUpper(c);
    const auto [it, created] = keys.try_emplace(std::pmr::string(folded, keys.get_allocator()));
    if (created) {
      const std::size_t known = lastKey ? SharedFolders(folded, lastFolded) : 0;
      for (std::size_t sep = folded.rfind('\\'); sep != std::string::npos && sep > known;
           sep = folded.rfind('\\', sep - 1)) {
        const std::string_view parent = std::string_view(folded).substr(0, sep);
        if (!keys.try_emplace(std::pmr::string(parent, keys.get_allocator())).second) break;
      }
    }
    lastKey = &it->second;
    lastKeyPath.assign(key);
    lastFolded.swap(folded);
    return it->second;
  }

  // Length of the longest leading run of whole folders two folded paths share.
  static std::size_t SharedFolders(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t shared = 0;
    for (std::size_t i = 0; i < n && a[i] == b[i]; ++i)
      if (a[i] == '\\') shared = i;
    if (n > 0 && a.substr(0, n) == b.substr(0, n) && (a.size() == n || a[n] == '\\') &&
        (b.size() == n || b[n] == '\\'))
      shared = n;
    return shared;
  }

  static std::ptrdiff_t FindIn(const Key& k, std::string_view name) {
    if (k.index) {
      auto it = k.index->find(AsciiUpper(name));
      return it == k.index->end() ? -1 : std::ptrdiff_t(it->second);
    }
    for (std::size_t i = 0; i < k.values.size(); ++i)
      if (SameTextAscii(k.values[i].first, name)) return std::ptrdiff_t(i);
    return -1;
  }

  static void Reindex(Key& k) {
    k.index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
    for (std::size_t i = 0; i < k.values.size(); ++i)
      k.index->emplace(AsciiUpper(std::string_view(k.values[i].first)), i);
  }
};

Registry::Registry() : store_(std::make_unique<Store>()) {}
Registry::~Registry() = default;
Registry::Registry(Registry&&) noexcept = default;
Registry& Registry::operator=(Registry&&) noexcept = default;

bool Registry::Empty() const { return !store_ || store_->keys.empty(); }

std::size_t Registry::KeyCount() const { return store_ ? store_->keys.size() : 0; }

bool Registry::KeyExists(std::string_view key) const {
  return store_ && store_->Find(key) != nullptr;
}

const RegistryValue* Registry::FindValue(std::string_view key, std::string_view name) const {
  const Store::Key* k = store_ ? store_->Find(key) : nullptr;
  if (!k) return nullptr;
  const std::ptrdiff_t at = Store::FindIn(*k, name);
  return at < 0 ? nullptr : &k->values[std::size_t(at)].second;
}

std::vector<std::string> Registry::ValueNames(std::string_view key) const {
  std::vector<std::string> out;
  if (const Store::Key* k = store_ ? store_->Find(key) : nullptr)
    for (const auto& [n, v] : k->values) out.emplace_back(n);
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

void Registry::CreateKey(std::string_view key) {
  if (!store_) store_ = std::make_unique<Store>();
  if (!StripSeparators(key).empty()) store_->Obtain(key);
}

void Registry::SetValue(std::string_view key, std::string_view name, RegistryValue value) {
  if (!store_) store_ = std::make_unique<Store>();
  Store::Key& k = store_->Obtain(key);
  const std::ptrdiff_t at = Store::FindIn(k, name);
  if (at >= 0) {
    k.values[std::size_t(at)].second = std::move(value);
    return;
  }
  // Most keys hold a handful of values: room for them at once instead of growing 1, 2, 4.
  if (k.values.empty()) k.values.reserve(4);
  k.values.emplace_back(std::piecewise_construct, std::forward_as_tuple(name), std::forward_as_tuple(std::move(value)));
  if (k.index)
    k.index->emplace(AsciiUpper(name), k.values.size() - 1);
  else if (k.values.size() > kLinearValues)
    Store::Reindex(k);
}

void Registry::DeleteKey(std::string_view key) {
  if (!store_) return;
  store_->lastKey = nullptr;
  const std::string folded = Store::Fold(key);
  const std::string below = folded + "\\";
  auto& keys = store_->keys;
  for (auto it = keys.begin(); it != keys.end();) {
    if (std::string_view(it->first) == folded || std::string_view(it->first).substr(0, below.size()) == below)
      it = keys.erase(it);
    else
      ++it;
  }
}

void Registry::DeleteValue(std::string_view key, std::string_view name) {
  if (!store_) return;
  auto it = store_->keys.find(std::string_view(Store::Fold(key)));
  if (it == store_->keys.end()) return;
  Store::Key& k = it->second;
  const std::ptrdiff_t at = Store::FindIn(k, name);
  if (at < 0) return;
  k.values.erase(k.values.begin() + at);
  if (k.index) Store::Reindex(k);
}

void Registry::ReserveKeys(std::size_t count) {
  if (!store_) store_ = std::make_unique<Store>();
  store_->keys.reserve(count);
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
