#include "tables/ppmd/Model.h"

#include <cstring>
#include <utility>

namespace kvt::ppmd {

namespace {

constexpr unsigned kIntBits = 7;
constexpr unsigned kPeriodBits = 7;
constexpr unsigned kTotBits = kIntBits + kPeriodBits;  // binary contexts code with this shift
constexpr unsigned kInterval = 1u << kIntBits;
constexpr unsigned kBinScale = 1u << kTotBits;
constexpr unsigned kMaxFreq = 124;
// A symbol's frequency in the suffix context grows by 2 each time the symbol is coded in a
// longer context, but only while it is below this bound.
constexpr unsigned kSuffixFreqBound = 108;

constexpr std::uint16_t kInitBinEsc[16] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x5FFA, 0x5545, 0x63D1, 0x5D9D,
                                           0x64A1, 0x5ABC, 0x6632, 0x6051, 0x68F6, 0x549B, 0x6BCA, 0x3AB0};
constexpr std::uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

inline unsigned GetMean(unsigned prob) { return (prob + (1u << (kPeriodBits - 2))) >> kPeriodBits; }

}  // namespace

bool Model::Start(unsigned maxOrder, unsigned megabytes, bool longInput) {
  if (maxOrder < kMinOrder || maxOrder > kMaxOrder) return false;
  if (!alloc_.Allocate(megabytes, longInput)) return false;
  maxOrder_ = maxOrder;
  restarts_ = 0;
  initEsc_ = 0;
  // Binary contexts: eight classes by the suffix's last index: one each for 0..5, one for
  // 6..49 and one for 50 and more (the root among them).
  for (unsigned i = 0; i < 256; ++i) ns2BSIndx_[i] = static_cast<std::uint8_t>(i < 6 ? 2 * i : i < 50 ? 12 : 14);
  // Escape estimators: one row each for 1..4 unmasked symbols, then four rows of two
  // symbols, eight rows of four and rows of eight from 45 on; the 43rd row takes the last
  // four (253..256).
  unsigned i = 0;
  for (unsigned row = 0; row < 43 && i < 256; ++row) {
    const unsigned width = row < 4 ? 1 : row < 8 ? 2 : row < 16 ? 4 : 8;
    for (unsigned k = 0; k < width && i < 256; ++k) ns2Indx_[i++] = static_cast<std::uint8_t>(row);
  }
  for (; i < 256; ++i) ns2Indx_[i] = 42;
  RestartModel();
  return true;
}

void Model::RestartModel() {
  ClearMask();
  alloc_.Init();
  prevSuccess_ = 0;
  orderFall_ = 1;

  // The heap always has room for the start, so none of these allocations fails.
  const std::uint32_t rootRef = alloc_.AllocContext();
  Context* root = Ctx(rootRef);
  root->lastIndex = 255;
  root->flag = kRealContext;
  root->total = 256 + 1;
  root->stats = alloc_.AllocUnits(256 / 2);
  root->suffix = 0;
  State* s = Stats(root);
  for (unsigned i = 0; i < 256; ++i) {
    s[i].symbol = static_cast<std::uint8_t>(i);
    s[i].freq = 1;
    s[i].successor = 0;
  }
  // The text is taken to start after maxOrder zero bytes: a chain of one-state contexts for
  // symbol 0 up to order maxOrder - 1, and at maxOrder the placeholder that the first
  // symbol is written into.
  Context* prev = root;
  State* link = &s[0];
  for (unsigned order = 1; order <= maxOrder_; ++order) {
    const std::uint32_t ref = alloc_.AllocContext();
    Context* c = Ctx(ref);
    c->lastIndex = 0;
    c->flag = order < maxOrder_ ? kRealContext : kPlaceholder;
    State* one = OneState(c);
    one->symbol = 0;
    one->freq = order < maxOrder_ ? 1 : 0;
    one->successor = 0;
    c->suffix = Ref(prev);
    link->successor = ref;
    prev = c;
    link = one;
  }
  maxContext_ = prev;
  minContext_ = medContext_ = Ctx(prev->suffix);
  foundState_ = nullptr;

  for (unsigned f = 0; f < 128; ++f)
    for (unsigned k = 0; k < 16; ++k) binSumm_[f][k] = static_cast<std::uint16_t>(kBinScale - kInitBinEsc[k] / (f + 2));
  for (unsigned r = 0; r < 43; ++r)
    for (unsigned k = 0; k < 8; ++k) {
      see_[r][k].shift = kPeriodBits - 4;
      see_[r][k].summ = static_cast<std::uint16_t>((4 * r + 10) << see_[r][k].shift);
      see_[r][k].count = 3;
    }
}

void Model::RestartDroppingUpdate() {
  ++restarts_;
  RestartModel();
}

void Model::ClearMask() { std::memset(charMask_, kUnmasked, sizeof charMask_); }

void Model::Rescale() {
  Context* mc = minContext_;
  State* stats = Stats(mc);
  const unsigned oldNS = mc->lastIndex + 1u;
  foundState_->freq = static_cast<std::uint8_t>(foundState_->freq + 4);
  int escFreq = mc->total + 4;
  const unsigned adder = (orderFall_ != 0);
  unsigned summ = 0;
  for (unsigned i = 0; i < oldNS; ++i) {
    State* p = stats + i;
    escFreq -= p->freq;
    p->freq = static_cast<std::uint8_t>((p->freq + adder) >> 1);
    summ += p->freq;
    if (i != 0 && p[0].freq > p[-1].freq) {
      const State tmp = *p;
      State* p1 = p;
      do {
        p1[0] = p1[-1];
      } while (--p1 != stats && tmp.freq > p1[-1].freq);
      *p1 = tmp;
    }
  }
  unsigned newNS = oldNS;
  if (stats[newNS - 1].freq == 0) {
    unsigned zeros = 0;
    while (newNS > 1 && stats[newNS - 1].freq == 0) {
      --newNS;
      ++zeros;
    }
    escFreq += static_cast<int>(zeros);
    if (newNS == 1) {
      State tmp = *stats;
      do {
        tmp.freq = static_cast<std::uint8_t>(tmp.freq - (tmp.freq >> 1));
        escFreq >>= 1;
      } while (escFreq > 1);
      alloc_.FreeUnits(mc->stats, (oldNS + 1) >> 1);
      mc->lastIndex = 0;
      *(foundState_ = OneState(mc)) = tmp;
      return;
    }
  }
  escFreq -= escFreq >> 1;
  mc->total = static_cast<std::uint16_t>(summ + static_cast<unsigned>(escFreq));
  mc->lastIndex = static_cast<std::uint8_t>(newNS - 1);
  const unsigned n0 = (oldNS + 1) >> 1, n1 = (newNS + 1) >> 1;
  if (n0 != n1) mc->stats = alloc_.ShrinkUnits(mc->stats, n0, n1);
  // Whichever state was found, the first one stands for it from here on.
  foundState_ = Stats(mc);
}

namespace {

// The state for `symbol` in context c, or null. A sound model always finds it; the bound
// keeps a broken one inside the array.
inline State* FindState(State* stats, unsigned n, std::uint8_t symbol) {
  for (State* p = stats; p != stats + n; ++p)
    if (p->symbol == symbol) return p;
  return nullptr;
}

}  // namespace

// Builds the contexts that the found state's successor, a placeholder, stands for: one new
// one-state context per collected state, shortest first, each the suffix of the next.
// skip 0 collects the found state too; skip 2 starts one suffix further down. False when
// memory runs out (or the model is inconsistent), which restarts the model.
bool Model::CreateSuccessors(unsigned skip, State* suffixState) {
  Context* pc = minContext_;
  const std::uint32_t upBranch = foundState_->successor;
  const std::uint8_t symbol = foundState_->symbol;
  State* ps[kMaxOrder + 2];
  unsigned n = 0;
  if (skip == 0) {
    ps[n++] = foundState_;
    if (pc->suffix == 0) goto noLoop;
  } else if (skip == 2) {
    if (pc->suffix == 0) return false;
    pc = Ctx(pc->suffix);
  }
  if (suffixState != nullptr) {
    pc = Ctx(pc->suffix);
    if (suffixState->successor != upBranch) {
      if (suffixState->successor == 0) return false;
      pc = Ctx(suffixState->successor);
      goto noLoop;
    }
    ps[n++] = suffixState;
    if (pc->suffix == 0) goto noLoop;
  }
  do {
    if (pc->suffix == 0) break;
    pc = Ctx(pc->suffix);
    State* p = pc->lastIndex != 0 ? FindState(Stats(pc), pc->lastIndex + 1u, symbol) : OneState(pc);
    if (p == nullptr || p->symbol != symbol) return false;
    if (p->successor != upBranch) {
      if (p->successor == 0) return false;
      pc = Ctx(p->successor);
      break;
    }
    if (n == kMaxOrder + 2) return false;
    ps[n++] = p;
  } while (pc->suffix != 0);
noLoop:
  Context* up = Ctx(upBranch);
  State* upState = OneState(up);
  if (pc->lastIndex != 0) {
    const State* p = FindState(Stats(pc), pc->lastIndex + 1u, upState->symbol);
    if (p == nullptr) return false;
    const std::uint32_t cf = p->freq - 1u;
    const std::uint32_t s0 = pc->total - (pc->lastIndex + 1u) - cf;
    std::uint32_t freq;
    if (2 * cf <= s0)
      freq = 1 + (5 * cf > s0);
    else
      freq = 1 + (2 * cf + 3 * s0 - 1) / (2 * s0);
    upState->freq = static_cast<std::uint8_t>(freq);
  } else {
    upState->freq = OneState(pc)->freq;
  }
  while (n != 0) {
    const std::uint32_t ref = alloc_.AllocContext();
    if (ref == 0) return false;
    Context* c = Ctx(ref);
    c->lastIndex = 0;
    c->flag = kRealContext;
    *OneState(c) = *upState;
    c->suffix = Ref(pc);
    ps[--n]->successor = ref;
    pc = c;
  }
  // At full order the placeholder itself becomes the longest context, where it stands.
  if (orderFall_ == 0) {
    up->lastIndex = 0;
    up->flag = kRealContext;
    up->suffix = Ref(pc);
  }
  return true;
}

void Model::UpdateModel() {
  const State fs = *foundState_;
  // The successor's flag is read at the end; fetching its unit now overlaps the wait with
  // the work before.
  if (fs.successor != 0) __builtin_prefetch(Ctx(fs.successor));
  State* p = nullptr;
  if (fs.freq < kMaxFreq / 4 && minContext_->suffix != 0) {
    Context* pc = Ctx(minContext_->suffix);
    if (pc->lastIndex != 0) {
      State* stats = Stats(pc);
      p = FindState(stats, pc->lastIndex + 1u, fs.symbol);
      if (p != nullptr) {
        if (p != stats && p[0].freq >= p[-1].freq) {
          std::swap(p[0], p[-1]);
          --p;
        }
        if (p->freq < kSuffixFreqBound) {
          p->freq = static_cast<std::uint8_t>(p->freq + 2);
          pc->total = static_cast<std::uint16_t>(pc->total + 2);
        }
      }
    } else {
      p = OneState(pc);
      if (p->symbol != fs.symbol) {
        p = nullptr;
      } else if (p->freq < 32) {
        ++p->freq;
      }
    }
  }

  if (orderFall_ == 0) {
    if (fs.successor == 0 || !CreateSuccessors(2, nullptr)) return RestartDroppingUpdate();
    minContext_ = medContext_ = Ctx(fs.successor);
    return;
  }

  std::uint32_t successor;
  unsigned skip;
  if (--orderFall_ == 0) {
    successor = fs.successor;
    skip = 1;
  } else {
    successor = alloc_.AllocContext();
    if (successor == 0) return RestartDroppingUpdate();
    Context* ph = Ctx(successor);
    ph->lastIndex = 0;
    ph->flag = kPlaceholder;
    ph->total = 0;
    ph->stats = 0;
    ph->suffix = 0;
    skip = 0;
  }
  if (maxContext_ != nullptr && maxContext_->flag == kPlaceholder) {
    State* text = OneState(maxContext_);
    text->symbol = fs.symbol;
    text->successor = successor;
  }

  const unsigned ns = minContext_->lastIndex + 1u;
  // Read as stored: a one-state context has its state where the total would be. The loop
  // below has work only when the coding context has two or more states.
  const std::uint32_t s0 = minContext_->total - ns - (fs.freq - 1u);
  for (Context* pc = medContext_; pc != minContext_; pc = Ctx(pc->suffix)) {
    const unsigned ns1 = pc->lastIndex + 1u;
    if (ns1 == 256) return RestartDroppingUpdate();  // no room for one more symbol
    if (ns1 != 1) {
      if ((ns1 & 1) == 0) {
        const std::uint32_t st = alloc_.ExpandUnits(pc->stats, ns1 >> 1);
        if (st == 0) return RestartDroppingUpdate();
        pc->stats = st;
      }
      pc->total = static_cast<std::uint16_t>(pc->total + (2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (pc->total <= 8 * ns1)));
    } else {
      const std::uint32_t st = alloc_.AllocUnits(1);
      if (st == 0) return RestartDroppingUpdate();
      State* s = alloc_.At<State>(st);
      *s = *OneState(pc);
      pc->stats = st;
      s->freq = static_cast<std::uint8_t>(s->freq < kMaxFreq / 4 - 1 ? s->freq * 2 : kMaxFreq - 4);
      pc->total = static_cast<std::uint16_t>(s->freq + initEsc_ + (ns > 3));
    }
    std::uint32_t cf = 2u * fs.freq * (pc->total + 6u);
    const std::uint32_t sf = s0 + pc->total;
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      pc->total = static_cast<std::uint16_t>(pc->total + 3);
    } else {
      cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      pc->total = static_cast<std::uint16_t>(pc->total + cf);
    }
    State* s = Stats(pc) + ns1;
    s->symbol = fs.symbol;
    s->freq = static_cast<std::uint8_t>(cf);
    s->successor = successor;
    pc->lastIndex = static_cast<std::uint8_t>(ns1);
  }

  if (fs.successor != 0) {
    if (!IsRealContext(fs.successor) && !CreateSuccessors(skip, p)) return RestartDroppingUpdate();
    minContext_ = Ctx(foundState_->successor);
  } else {
    foundState_->successor = successor;
    ++orderFall_;
  }
  medContext_ = minContext_;
  maxContext_ = successor != 0 ? Ctx(successor) : nullptr;
}

void Model::NextContext() {
  if (orderFall_ == 0 && IsRealContext(foundState_->successor)) {
    minContext_ = medContext_ = Ctx(foundState_->successor);
    return;
  }
  UpdateModel();
}

std::uint16_t& Model::BinProb() {
  const State* rs = OneState(minContext_);
  const unsigned col = prevSuccess_ + ns2BSIndx_[Ctx(minContext_->suffix)->lastIndex];
  return binSumm_[rs->freq - 1][col];
}

See* Model::MakeEscFreq(unsigned diff, unsigned& escFreq) {
  const Context* mc = minContext_;
  if (mc->lastIndex != 255 && mc->suffix != 0) {
    const unsigned ns = mc->lastIndex + 1u;
    const int spread = int{Ctx(mc->suffix)->lastIndex} - int{mc->lastIndex};
    const unsigned col = (static_cast<int>(diff) < spread) + 2 * (mc->total < 11 * ns) + 4 * (numMasked_ > diff);
    See* see = &see_[ns2Indx_[diff - 1]][col];
    const unsigned r = see->summ >> see->shift;
    see->summ = static_cast<std::uint16_t>(see->summ - r);
    escFreq = (r & 0x3FF) + ((r & 0x3FF) == 0);
    return see;
  }
  // A context holding every symbol escapes with a fixed weight.
  escFreq = 1;
  return nullptr;
}

void Model::FoundAfterFirst(State* s) {
  foundState_ = s;
  prevSuccess_ = 0;
  s->freq = static_cast<std::uint8_t>(s->freq + 4);
  minContext_->total = static_cast<std::uint16_t>(minContext_->total + 4);
  if (s[0].freq > s[-1].freq) {
    std::swap(s[0], s[-1]);
    foundState_ = --s;
    if (s->freq > kMaxFreq) Rescale();
  }
}

void Model::FoundMasked(State* s, See* see) {
  if (see != nullptr && see->shift < kPeriodBits && --see->count == 0) {
    see->summ = static_cast<std::uint16_t>(see->summ + see->summ);
    see->count = static_cast<std::uint8_t>(3 << see->shift++);
  }
  foundState_ = s;
  s->freq = static_cast<std::uint8_t>(s->freq + 4);
  minContext_->total = static_cast<std::uint16_t>(minContext_->total + 4);
  if (s->freq > kMaxFreq) Rescale();
  // Masks only ever hold within one symbol.
  ClearMask();
}

void Model::MaskContext() {
  const State* s = Stats(minContext_);
  const unsigned n = minContext_->lastIndex + 1u;
  for (unsigned k = 0; k < n; ++k) charMask_[s[k].symbol] = kMasked;
  numMasked_ = n;
}

// Sums the first `diff` unmasked states (at least one is there) and tells where they end.
State* Model::LimitedScan(State* p, State* end, unsigned diff, unsigned& hiCnt) const {
  hiCnt = 0;
  do {
    const unsigned m = charMask_[p->symbol];
    hiCnt += p->freq & m;
    diff -= m & 1;
  } while (++p != end && diff != 0);
  return p;
}

// After an escape: on to the first shorter context with a symbol not yet masked. False
// when the root was left, which is the end of the data.
bool Model::StepToSuffix() {
  do {
    ++orderFall_;
    if (minContext_->suffix == 0) return false;
    minContext_ = Ctx(minContext_->suffix);
  } while (minContext_->lastIndex + 1u <= numMasked_);
  return true;
}

void Model::Encode(int symbol, RangeEncoder& rc) {
  if (minContext_->lastIndex != 0) {
    State* p = Stats(minContext_);
    const unsigned scale = minContext_->total;
    if (p->symbol == symbol) {
      const unsigned hi = p->freq;
      prevSuccess_ = (2 * hi > scale);
      foundState_ = p;
      p->freq = static_cast<std::uint8_t>(hi + 4);
      minContext_->total = static_cast<std::uint16_t>(scale + 4);
      rc.Encode(0, hi, scale);
      if (p->freq > kMaxFreq) Rescale();
      NextContext();
      return;
    }
    unsigned lo = p->freq;
    for (unsigned i = minContext_->lastIndex; i != 0; --i) {
      ++p;
      if (p->symbol == symbol) {
        rc.Encode(lo, lo + p->freq, scale);
        FoundAfterFirst(p);
        NextContext();
        return;
      }
      lo += p->freq;
    }
    prevSuccess_ = 0;
    MaskContext();
    rc.Encode(lo, scale, scale);
  } else {
    std::uint16_t& bs = BinProb();
    State* rs = OneState(minContext_);
    if (rs->symbol == symbol) {
      foundState_ = rs;
      rs->freq = static_cast<std::uint8_t>(rs->freq + (rs->freq < 128));
      rc.EncodeShift(0, bs, kTotBits);
      bs = static_cast<std::uint16_t>(bs + kInterval - GetMean(bs));
      prevSuccess_ = 1;
      NextContext();
      return;
    }
    rc.EncodeShift(bs, kBinScale, kTotBits);
    bs = static_cast<std::uint16_t>(bs - GetMean(bs));
    initEsc_ = kExpEscape[bs >> 10];
    numMasked_ = 1;
    charMask_[rs->symbol] = kMasked;
    prevSuccess_ = 0;
  }
  for (;;) {
    if (!StepToSuffix()) {  // escaped out of the root: end of data
      ClearMask();
      return;
    }
    const unsigned ns = minContext_->lastIndex + 1u;
    const unsigned diff = ns - numMasked_;
    unsigned escFreq;
    See* see = MakeEscFreq(diff, escFreq);
    State* const stats = Stats(minContext_);
    State* end = stats + ns;
    State* p = stats;
    State* hit = nullptr;
    unsigned hiCnt = 0, low = 0, unmasked = 0;
    // Up to the symbol the loop also looks for it; from there on it only sums.
    for (; p != end; ++p) {
      const unsigned m = charMask_[p->symbol];
      if (p->symbol == symbol && m != kMasked) {
        hit = p;
        low = hiCnt;
        break;
      }
      hiCnt += p->freq & m;
      unmasked += m & 1;
    }
    for (; p != end; ++p) {
      const unsigned m = charMask_[p->symbol];
      hiCnt += p->freq & m;
      unmasked += m & 1;
    }
    if (unmasked > diff) {
      // More unmasked states than the count says: only the first `diff` take part.
      hit = nullptr;
      end = LimitedScan(stats, end, diff, hiCnt);
      for (p = stats, low = 0; p != end; ++p) {
        if (charMask_[p->symbol] == kMasked) continue;
        if (p->symbol == symbol) {
          hit = p;
          break;
        }
        low += p->freq;
      }
    }
    const unsigned scale = escFreq + hiCnt;
    if (hit != nullptr) {
      rc.Encode(low, low + hit->freq, scale);
      FoundMasked(hit, see);
      NextContext();
      return;
    }
    rc.Encode(hiCnt, scale, scale);
    if (see != nullptr) see->summ = static_cast<std::uint16_t>(see->summ + scale);
    for (p = stats; p != end; ++p) charMask_[p->symbol] = kMasked;
    numMasked_ = ns;
  }
}

int Model::Decode(RangeDecoder& rc) {
  if (minContext_->lastIndex != 0) {
    State* p = Stats(minContext_);
    const unsigned scale = minContext_->total;
    const std::uint32_t count = rc.GetCount(scale);
    if (count >= scale) return -2;
    unsigned hi = p->freq;
    if (count < hi) {
      prevSuccess_ = (2 * hi > scale);
      foundState_ = p;
      p->freq = static_cast<std::uint8_t>(hi + 4);
      minContext_->total = static_cast<std::uint16_t>(scale + 4);
      rc.Remove(0, hi);
      const int sym = p->symbol;
      if (p->freq > kMaxFreq) Rescale();
      NextContext();
      return sym;
    }
    for (unsigned i = minContext_->lastIndex; i != 0; --i) {
      ++p;
      if ((hi += p->freq) > count) {
        rc.Remove(hi - p->freq, hi);
        const int sym = p->symbol;
        FoundAfterFirst(p);
        NextContext();
        return sym;
      }
    }
    prevSuccess_ = 0;
    MaskContext();
    rc.Remove(hi, scale);
  } else {
    std::uint16_t& bs = BinProb();
    State* rs = OneState(minContext_);
    const std::uint32_t count = rc.GetCountShift(kTotBits);
    if (count >= kBinScale) return -2;
    if (count < bs) {
      foundState_ = rs;
      rs->freq = static_cast<std::uint8_t>(rs->freq + (rs->freq < 128));
      rc.Remove(0, bs);
      bs = static_cast<std::uint16_t>(bs + kInterval - GetMean(bs));
      prevSuccess_ = 1;
      const int sym = rs->symbol;
      NextContext();
      return sym;
    }
    rc.Remove(bs, kBinScale);
    bs = static_cast<std::uint16_t>(bs - GetMean(bs));
    initEsc_ = kExpEscape[bs >> 10];
    numMasked_ = 1;
    charMask_[rs->symbol] = kMasked;
    prevSuccess_ = 0;
  }
  if (rc.Damaged()) return -2;
  for (;;) {
    if (!StepToSuffix()) {
      ClearMask();
      return -1;
    }
    const unsigned ns = minContext_->lastIndex + 1u;
    const unsigned diff = ns - numMasked_;
    unsigned escFreq;
    See* see = MakeEscFreq(diff, escFreq);
    State* const stats = Stats(minContext_);
    State* end = stats + ns;
    unsigned hiCnt = 0, unmasked = 0;
    for (const State* p = stats; p != end; ++p) {
      const unsigned m = charMask_[p->symbol];
      hiCnt += p->freq & m;
      unmasked += m & 1;
    }
    // More unmasked states than the count says: only the first `diff` take part.
    if (unmasked > diff) end = LimitedScan(stats, end, diff, hiCnt);
    const unsigned scale = escFreq + hiCnt;
    const std::uint32_t count = rc.GetCount(scale);
    if (count >= scale) return -2;
    if (count < hiCnt) {
      State* s = stats;
      unsigned acc = s->freq & charMask_[s->symbol];
      while (acc <= count) {
        ++s;
        acc += s->freq & charMask_[s->symbol];
      }
      rc.Remove(acc - s->freq, acc);
      if (rc.Damaged()) return -2;
      const int sym = s->symbol;
      FoundMasked(s, see);
      NextContext();
      return sym;
    }
    rc.Remove(hiCnt, scale);
    if (rc.Damaged()) return -2;
    if (see != nullptr) see->summ = static_cast<std::uint16_t>(see->summ + scale);
    for (State* p = stats; p != end; ++p) charMask_[p->symbol] = kMasked;
    numMasked_ = ns;
  }
}

}  // namespace kvt::ppmd
