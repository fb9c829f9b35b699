// The typed value stack on which a filter tree is checked and evaluated bottom-up.
#pragma once

#include <utility>
#include <vector>

#include "flat/filter/FilterValue.h"
#include "platform/Exception.h"

namespace flat {

struct TStackEntry {
  enum Kind : int { kField = 0, kConstant = 1, kResult = 2 };
  Kind kind = kConstant;
  TFilterValue value;
};

class TStack {
 public:
  void Push(TStackEntry::Kind kind, TFilterValue value) { items_.push_back({kind, std::move(value)}); }
  // An operator that finds fewer operands than it needs means a malformed tree.
  TStackEntry Pop() {
    if (items_.empty()) throw EDatabaseError("Error in filter expression evaluation");
    TStackEntry e = std::move(items_.back());
    items_.pop_back();
    return e;
  }
  std::size_t Count() const { return items_.size(); }
  const TStackEntry& Top() const { return items_.back(); }
  void Clear() { items_.clear(); }

 private:
  std::vector<TStackEntry> items_;
};

}  // namespace flat
