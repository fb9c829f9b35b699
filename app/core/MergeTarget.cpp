#include "app/core/MergeTarget.h"

#include <cstring>

#include "platform/Field.h"

namespace app {

namespace {

void Note(std::vector<std::string>& titles, const platform::AnsiString& title) {
  if (titles.size() < kTalliedTitles) titles.emplace_back(title);
}

void SetValues(platform::TDataSet& table, const FieldValues& values) {
  for (const auto& [name, value] : values) table.FieldByName(name).SetAsVariant(value);
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Whether setting the value would leave the field as it is stored. Only the plain cases are
// recognised; anything else counts as a change.
bool Holds(const platform::TField& f, const platform::Variant& v) {
  using platform::VarType;
  if (v.IsNull() || f.IsNull()) return v.IsNull() && f.IsNull();
  const platform::TFieldType type = f.DataType();
  switch (v.Type()) {
    case VarType::String:
      return (type == platform::ftString || type == platform::ftFixedChar || type == platform::ftMemo) &&
             f.AsString() == v.AsString();
    case VarType::Float:
      return type == platform::ftFloat && SameBits(f.AsFloat(), v.AsFloat());
    case VarType::DateTime:
      return type == platform::ftDateTime && SameBits(f.AsDateTime(), v.AsDateTime());
    case VarType::Integer:
      return (type == platform::ftInteger || type == platform::ftSmallint || type == platform::ftLargeint) &&
             f.AsInteger() == v.AsInteger();
    default:
      return false;
  }
}

}  // namespace

MergeTarget::MergeTarget(platform::TDataSet& table, TableTally& tally, bool preview)
    : table_(table), tally_(tally), preview_(preview) {}

std::string_view MergeTarget::CutToWidth(std::string_view text, std::size_t part) const {
  // A key text is cut to its field's width, as it is when Locate puts it into a field.
  const int width = keyFields_[part]->Size();
  return width > 0 && text.size() > std::size_t(width) ? text.substr(0, std::size_t(width)) : text;
}

void MergeTarget::AddFolded(std::string& out, std::string_view text, std::size_t part) const {
  text = CutToWidth(text, part);
  const std::uint32_t size = std::uint32_t(text.size());
  out.append(reinterpret_cast<const char*>(&size), sizeof size);
  const std::size_t at = out.size();
  out.resize(at + text.size());
  const KeyFold& map = *fold_;
  for (std::size_t k = 0; k < text.size(); ++k) out[at + k] = map[std::uint8_t(text[k])];
}

namespace {

// FNV-1a over the bytes of a folded key, for the walk's first check of expected keys.
constexpr std::uint64_t kHashStart = 14695981039346656037ull;
inline std::uint64_t HashByte(std::uint64_t h, std::uint8_t b) { return (h ^ b) * 1099511628211ull; }
inline std::size_t FilterBit(std::uint64_t h) { return std::size_t((h ^ (h >> 31)) & 0xFFFF); }

}  // namespace

std::uint64_t MergeTarget::HashFolded(std::uint64_t h, std::string_view text, std::size_t part) const {
  // The same bytes AddFolded appends.
  text = CutToWidth(text, part);
  const std::uint32_t size = std::uint32_t(text.size());
  const auto* sizeBytes = reinterpret_cast<const std::uint8_t*>(&size);
  for (std::size_t k = 0; k < sizeof size; ++k) h = HashByte(h, sizeBytes[k]);
  const KeyFold& map = *fold_;
  for (const char ch : text) h = HashByte(h, std::uint8_t(map[std::uint8_t(ch)]));
  return h;
}

void MergeTarget::FoldKey(const std::vector<platform::AnsiString>& key, std::string& out) const {
  out.clear();
  for (std::size_t i = 0; i < key.size(); ++i) AddFolded(out, key[i], i);
}

void MergeTarget::BuildKeyIndex(std::string_view keyFields, bool onlyExpected) {
  keyFields_ = table_.GetFieldList(keyFields);
  onlyExpected_ = onlyExpected;
  expectedFolded_.clear();
  // A bit per hash of the expected keys: most records of a big table are passed over on it
  // without their key being built and looked up.
  std::vector<bool> filter;
  if (onlyExpected) {
    filter.assign(0x10000, false);
    for (const auto& key : expected_) {
      bool emptyPart = key.size() != keyFields_.size();
      for (const platform::AnsiString& k : key) emptyPart = emptyPart || k.empty();
      if (emptyPart) continue;
      FoldKey(key, scratch_);
      expectedFolded_.insert(scratch_);
      std::uint64_t h = kHashStart;
      for (const char ch : scratch_) h = HashByte(h, std::uint8_t(ch));
      filter[FilterBit(h)] = true;
    }
  }
  keyIndex_.emplace();
  keyIndex_->reserve(onlyExpected ? expectedFolded_.size() * 2 : std::size_t(table_.RecordCount()) * 2);
  // Text fields are read straight from the record buffer, as AsString reads them, without a
  // string per record; other types go through AsString.
  const std::size_t parts = keyFields_.size();
  std::vector<std::vector<std::uint8_t>> data(parts);
  std::vector<std::string> other(parts);
  std::vector<std::string_view> text(parts);
  for (table_.First(); !table_.Eof(); table_.Next()) {
    bool null = false;
    for (std::size_t i = 0; i < parts && !null; ++i) {
      platform::TField& f = *keyFields_[i];
      const platform::TFieldType type = f.DataType();
      if (type == platform::ftString || type == platform::ftFixedChar) {
        const std::size_t size = std::size_t(f.DataSize());
        data[i].assign(size + 1, 0);
        null = !f.GetData(data[i].data());
        const char* chars = reinterpret_cast<const char*>(data[i].data());
        if (!null) text[i] = std::string_view(chars, ::strnlen(chars, size));
      } else {
        null = f.IsNull();
        if (!null) {
          other[i] = f.AsString();
          text[i] = other[i];
        }
      }
    }
    if (null) continue;
    if (onlyExpected) {
      std::uint64_t h = kHashStart;
      for (std::size_t i = 0; i < parts; ++i) h = HashFolded(h, text[i], i);
      if (!filter[FilterBit(h)]) continue;
    }
    scratch_.clear();
    for (std::size_t i = 0; i < parts; ++i) AddFolded(scratch_, text[i], i);
    if (onlyExpected && !expectedFolded_.contains(scratch_)) continue;
    if (!keyIndex_->contains(scratch_)) keyIndex_->emplace(scratch_, table_.GetBookmark());
  }
}

bool MergeTarget::Find(std::string_view keyFields, const std::vector<platform::AnsiString>& key,
                       platform::TLocateOptions options, KeyEquals equals) {
  found_ = nullptr;
  bool emptyPart = false;
  for (const platform::AnsiString& k : key) emptyPart = emptyPart || k.empty();
  if (fold_ && !emptyPart) {
    if (!keyIndex_) BuildKeyIndex(keyFields, !expected_.empty());
    FoldKey(key, scratch_);
    auto at = keyIndex_->find(scratch_);
    if (at == keyIndex_->end() && onlyExpected_ && !expectedFolded_.contains(scratch_)) {
      BuildKeyIndex(keyFields, false);
      FoldKey(key, scratch_);
      at = keyIndex_->find(scratch_);
    }
    if (at != keyIndex_->end()) {
      table_.GotoBookmark(at->second);
      return true;
    }
  } else {
    std::vector<platform::Variant> values(key.begin(), key.end());
    const platform::Variant search = values.size() == 1 ? values.front() : platform::Variant(values);
    if (table_.Locate(keyFields, search, options)) return true;
  }
  if (!preview_) return false;
  for (const Pending& p : pending_) {
    bool all = p.key.size() == key.size();
    for (std::size_t i = 0; all && i < key.size(); ++i) all = equals(p.key[i], key[i]);
    if (all) {
      found_ = &p;
      return true;
    }
  }
  return false;
}

const platform::Variant* MergeTarget::PendingValue(std::string_view field) const {
  static const platform::Variant null = platform::Variant::Null();
  for (const auto& [name, value] : found_->values)
    if (SameName(name, field)) return &value;
  return &null;
}

bool MergeTarget::IsNull(std::string_view field) const {
  if (found_) return PendingValue(field)->IsNull();
  return table_.FieldByName(field).IsNull();
}

double MergeTarget::Number(std::string_view field) const {
  if (found_) {
    const platform::Variant* v = PendingValue(field);
    return v->IsNull() ? 0 : v->AsFloat();
  }
  return table_.FieldByName(field).AsFloat();
}

platform::AnsiString MergeTarget::Text(std::string_view field) const {
  if (found_) return PendingValue(field)->AsString();
  return table_.FieldByName(field).AsString();
}

void MergeTarget::Update(const platform::AnsiString& title, const FieldValues& values) {
  ++tally_.updated;
  Note(tally_.updatedTitles, title);
  if (preview_) return;
  // A record that already holds every value is left as it is (a run of an issue merged
  // before writes the same texts and dates again): the records come out the same without
  // rewriting the record and its memo. Memos are compared last, and only while nothing was
  // written to the table: reading a memo after a write makes the table settle its blob writes.
  bool same = true;
  for (int memos = 0; memos < 2 && same; ++memos) {
    for (const auto& [name, value] : values) {
      const platform::TField& f = table_.FieldByName(name);
      if (f.IsBlob() != (memos == 1)) continue;
      if ((memos == 1 && wrote_) || !Holds(f, value)) {
        same = false;
        break;
      }
    }
  }
  if (same) return;
  wrote_ = true;
  table_.Edit();
  SetValues(table_, values);
  table_.Post();
}

void MergeTarget::Append(const platform::AnsiString& title, const std::vector<platform::AnsiString>& key,
                         const FieldValues& values) {
  ++tally_.appended;
  Note(tally_.appendedTitles, title);
  if (preview_) {
    pending_.push_back({key, values});
    return;
  }
  wrote_ = true;
  table_.Append();
  SetValues(table_, values);
  table_.Post();
  // The new record is the last the table shows: it is found only when no earlier one is.
  if (keyIndex_ && !key.empty()) {
    bool emptyPart = false;
    for (const platform::AnsiString& k : key) emptyPart = emptyPart || k.empty();
    if (!emptyPart) {
      FoldKey(key, scratch_);
      if (!keyIndex_->contains(scratch_)) keyIndex_->emplace(scratch_, table_.GetBookmark());
    }
  }
}

double IssueDate(const platform::TDataSet& issue) { return issue.FieldByName("Date").AsDateTime(); }

}  // namespace app
