#include "platform/Registry.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "platform/File.h"
#include "platform/Text.h"

namespace platform {
namespace {

// Keys with more values than this get a lookup table.
constexpr std::size_t kLinearValues = 16;
// Loading a file: a key with its values takes a few hundred bytes of text, so the table gets
// room for a key per this many bytes; the records, paths and value nodes take about this
// many times the text.
constexpr std::size_t kTextBytesPerKeyAtLeast = 128;
constexpr std::size_t kArenaBytesPerTextByte = 2;

std::string_view StripSeparators(std::string_view key) {
  while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
  while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  return key;
}

// Memory handed out by bumping a pointer through large chunks, all released together. The
// first chunk can be sized from what is about to be loaded, so that a whole file usually
// fits one chunk.
class RegistryArena {
 public:
  // The next chunk is at least this large.
  void Expect(std::size_t bytes) { next_ = std::max(next_, bytes); }

  void* Allocate(std::size_t n, std::size_t align) {
    std::uintptr_t at = (top_ + align - 1) & ~std::uintptr_t(align - 1);
    if (at + n > end_) {
      const std::size_t size = std::max(n + align, next_);
      chunks_.push_back(std::make_unique_for_overwrite<char[]>(size));
      top_ = reinterpret_cast<std::uintptr_t>(chunks_.back().get());
      end_ = top_ + size;
      next_ = std::min(2 * next_, kLargestGrowth);
      at = (top_ + align - 1) & ~std::uintptr_t(align - 1);
    }
    top_ = at + n;
    return reinterpret_cast<void*>(at);
  }
  std::string_view Copy(std::string_view text) {
    if (text.empty()) return {};
    char* p = static_cast<char*>(Allocate(text.size(), 1));
    std::memcpy(p, text.data(), text.size());
    return {p, text.size()};
  }
  template <class T, class... Args>
  T* New(Args&&... args) {
    return std::construct_at(static_cast<T*>(Allocate(sizeof(T), alignof(T))), std::forward<Args>(args)...);
  }

 private:
  static constexpr std::size_t kLargestGrowth = std::size_t(1) << 24;
  std::vector<std::unique_ptr<char[]>> chunks_;
  std::uintptr_t top_ = 0, end_ = 0;
  std::size_t next_ = 4096;
};

}  // namespace

// A system.reg holds tens of thousands of keys with a few values each. Their records, paths,
// value names and value nodes come from one arena: loading costs a pointer bump per piece
// instead of an allocation, and the whole registry is released at once. Keys are found
// through an open-addressing table of (hash, record) slots, so that looking up a key that
// does not exist yet touches one slot and no record. A deleted key stays behind as a dead
// record, and a deleted value's node stays unused, until the registry goes (exports delete
// little).
struct Registry::Store {
  struct Value {
    Value(std::string_view n, RegistryValue&& v) : name(n), value(std::move(v)) {}
    Value* next = nullptr;
    std::string_view name;  // in the arena
    RegistryValue value;
  };
  struct Key {
    explicit Key(std::string_view folded) : path(folded) {}
    std::string_view path;  // folded, in the arena
    Value* first = nullptr;  // in the order they were set
    Value* last = nullptr;
    std::size_t count = 0;
    bool dead = false;
    // Folded value name -> value, built once a key has many values; small keys (nearly all)
    // are searched in order, which spares a table per key.
    std::unique_ptr<std::unordered_map<std::string, Value*>> index;
  };
  // Eight bytes, so that the table stays small enough to be mostly in cache.
  struct Slot {
    std::uint32_t tag = 0;     // high half of the path's hash
    std::uint32_t record = 0;  // index in records plus one; 0: empty
  };

  static constexpr std::size_t kMaxKeys = 0xFFFFFFFE;  // records are numbered in 32 bits
  RegistryArena arena;
  std::vector<Key*> records;  // in creation order, dead ones included
  std::vector<Slot> slots = std::vector<Slot>(16);
  std::size_t used = 0;  // slots holding a record, dead or alive
  std::size_t alive = 0;
  // Parsers set many values on one key in a row: the last key asked for is remembered.
  Key* lastKey = nullptr;
  std::string lastKeyPath;
  std::string lastFolded;  // the last key's folded path: it and its parents exist
  std::string folded;      // scratch for Obtain

  Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store() {
    for (Key* k : records) Clear(*k);
    for (Key* k : records) std::destroy_at(k);
  }

  static std::size_t Hash(std::string_view s) { return std::hash<std::string_view>()(s); }
  static std::string Fold(std::string_view key) { return AsciiUpper(StripSeparators(key)); }

  static std::uint32_t Tag(std::size_t hash) { return std::uint32_t(std::uint64_t(hash) >> 32); }
  Key* At(const Slot& s) const { return s.record ? records[s.record - 1] : nullptr; }

  // The slot holding the live key with this folded path, or the empty slot ending its probe.
  std::size_t Probe(std::string_view path, std::size_t hash) const {
    const std::size_t mask = slots.size() - 1;
    const std::uint32_t tag = Tag(hash);
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& s = slots[i];
      if (!s.record) return i;
      if (s.tag == tag) {
        const Key* k = records[s.record - 1];
        if (!k->dead && k->path == path) return i;
      }
    }
  }
  Key* FindFolded(std::string_view path) const { return At(slots[Probe(path, Hash(path))]); }
  const Key* Find(std::string_view key) const { return FindFolded(Fold(key)); }

  // A table of size slots (a power of two) holding the live keys.
  void Rebuild(std::size_t size) {
    std::vector<Slot> old(size);
    old.swap(slots);
    used = 0;
    for (const Slot& s : old)
      if (const Key* k = At(s); k && !k->dead) {
        slots[Probe(k->path, Hash(k->path))] = s;
        ++used;
      }
  }
  // Room for this many live keys with the table at most half full.
  static std::size_t SlotsFor(std::size_t keys) {
    std::size_t size = 16;
    while (size < 2 * keys) size *= 2;
    return size;
  }
  void Reserve(std::size_t keys) {
    if (SlotsFor(keys) > slots.size()) Rebuild(SlotsFor(keys));
  }

  // The live key with this folded path; created when missing (created tells which).
  Key& Insert(std::string_view path, bool& created) { return Insert(path, Hash(path), created); }
  Key& Insert(std::string_view path, std::size_t hash, bool& created) {
    std::size_t at = Probe(path, hash);
    created = !slots[at].record;
    if (!created) return *records[slots[at].record - 1];
    if (2 * (used + 1) > slots.size()) {
      // Dead records leave the table here; the live ones get room to double.
      Rebuild(SlotsFor(2 * (alive + 1)));
      at = Probe(path, hash);
    }
    if (records.size() >= kMaxKeys) throw ERegistryError("too many keys");
    Key* k = arena.New<Key>(arena.Copy(path));
    records.push_back(k);
    slots[at] = {Tag(hash), std::uint32_t(records.size())};
    ++used;
    ++alive;
    return *k;
  }

  // The key, created with its parents when missing. Files list keys in order, so a new key
  // mostly shares its leading folders with the key before it: those exist already and are
  // not looked up again.
  Key& Obtain(std::string_view key) {
    if (lastKey && key == lastKeyPath) return *lastKey;
    folded.assign(StripSeparators(key));
    for (char& c : folded) c = AsciiUpper(c);
    // The slots of the key and of its nearest parent not known to exist are fetched together:
    // in a large table both are usually cache misses.
    const std::size_t known = lastKey ? SharedFolders(folded, lastFolded) : 0;
    const std::size_t hash = Hash(folded);
    __builtin_prefetch(&slots[hash & (slots.size() - 1)]);
    const std::size_t parentSep = folded.rfind('\\');
    const bool parentUnknown = parentSep != std::string::npos && parentSep > known;
    const std::size_t parentHash = parentUnknown ? Hash(std::string_view(folded).substr(0, parentSep)) : 0;
    if (parentUnknown) __builtin_prefetch(&slots[parentHash & (slots.size() - 1)]);
    bool created = false;
    Key& k = Insert(folded, hash, created);
    if (created && parentUnknown) {
      bool parentCreated = false;
      Insert(std::string_view(folded).substr(0, parentSep), parentHash, parentCreated);
      for (std::size_t sep = parentSep; parentCreated && sep > 0 && (sep = folded.rfind('\\', sep - 1)) != std::string::npos &&
                                        sep > known;)
        Insert(std::string_view(folded).substr(0, sep), parentCreated);
    }
    lastKey = &k;
    lastKeyPath.assign(key);
    lastFolded.swap(folded);
    return k;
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

  // Releases what the values hold outside the arena.
  static void Clear(Key& k) {
    for (Value* v = k.first; v; v = v->next) std::destroy_at(v);
    k.first = k.last = nullptr;
    k.count = 0;
    k.index.reset();
  }
  void Kill(Key& k) {
    Clear(k);
    k.dead = true;
    --alive;
  }

  static Value* FindIn(const Key& k, std::string_view name) {
    if (k.index) {
      auto it = k.index->find(AsciiUpper(name));
      return it == k.index->end() ? nullptr : it->second;
    }
    for (Value* v = k.first; v; v = v->next)
      if (SameTextAscii(v->name, name)) return v;
    return nullptr;
  }

  void Add(Key& k, std::string_view name, RegistryValue&& value) {
    Value* v = arena.New<Value>(arena.Copy(name), std::move(value));
    (k.last ? k.last->next : k.first) = v;
    k.last = v;
    ++k.count;
    if (k.index) {
      k.index->emplace(AsciiUpper(name), v);
    } else if (k.count > kLinearValues) {
      k.index = std::make_unique<std::unordered_map<std::string, Value*>>();
      for (Value* w = k.first; w; w = w->next) k.index->emplace(AsciiUpper(w->name), w);
    }
  }

  void Remove(Key& k, Value* v) {
    Value* prev = nullptr;
    for (Value* w = k.first; w != v; w = w->next) prev = w;
    (prev ? prev->next : k.first) = v->next;
    if (k.last == v) k.last = prev;
    --k.count;
    if (k.index) k.index->erase(AsciiUpper(v->name));
    std::destroy_at(v);
  }
};

Registry::Registry() : store_(std::make_unique<Store>()) {}
Registry::~Registry() = default;
Registry::Registry(Registry&&) noexcept = default;
Registry& Registry::operator=(Registry&&) noexcept = default;

bool Registry::Empty() const { return !store_ || store_->alive == 0; }

std::size_t Registry::KeyCount() const { return store_ ? store_->alive : 0; }

bool Registry::KeyExists(std::string_view key) const {
  return store_ && store_->Find(key) != nullptr;
}

const RegistryValue* Registry::FindValue(std::string_view key, std::string_view name) const {
  const Store::Key* k = store_ ? store_->Find(key) : nullptr;
  const Store::Value* v = k ? Store::FindIn(*k, name) : nullptr;
  return v ? &v->value : nullptr;
}

std::vector<std::string> Registry::ValueNames(std::string_view key) const {
  std::vector<std::string> out;
  if (const Store::Key* k = store_ ? store_->Find(key) : nullptr)
    for (const Store::Value* v = k->first; v; v = v->next) out.emplace_back(v->name);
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
  if (Store::Value* v = Store::FindIn(k, name))
    v->value = std::move(value);
  else
    store_->Add(k, name, std::move(value));
}

void Registry::DeleteKey(std::string_view key) {
  if (!store_) return;
  store_->lastKey = nullptr;
  const std::string folded = Store::Fold(key);
  for (Store::Key* k : store_->records) {
    if (k->dead || k->path.substr(0, folded.size()) != folded) continue;
    if (k->path.size() == folded.size() || k->path[folded.size()] == '\\') store_->Kill(*k);
  }
}

void Registry::DeleteValue(std::string_view key, std::string_view name) {
  if (!store_) return;
  Store::Key* k = store_->FindFolded(Store::Fold(key));
  if (Store::Value* v = k ? Store::FindIn(*k, name) : nullptr) store_->Remove(*k, v);
}

void Registry::ReserveForText(std::size_t bytes) {
  if (!store_) store_ = std::make_unique<Store>();
  store_->Reserve(bytes / kTextBytesPerKeyAtLeast);
  store_->arena.Expect(bytes * kArenaBytesPerTextByte);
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
