#include "tables/ppmd/Model.h"

#include <algorithm>
#include <cstring>
#include <iterator>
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

// A successor that is not yet a context points into the coded text instead; the flag keeps
// the two kinds of link apart.
constexpr std::uint32_t kRawFlag = 0x80000000u;

constexpr std::uint16_t kInitBinEsc[16] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x5FFA, 0x5545, 0x63D1, 0x5D9D,
                                           0x64A1, 0x5ABC, 0x6632, 0x6051, 0x68F6, 0x549B, 0x6BCA, 0x3AB0};
constexpr std::uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

inline std::uint32_t Successor(const State* s) {
  return s->successorLow | (std::uint32_t{s->successorHigh} << 16);
}
inline void SetSuccessor(State* s, std::uint32_t v) {
  s->successorLow = static_cast<std::uint16_t>(v);
  s->successorHigh = static_cast<std::uint16_t>(v >> 16);
}
inline bool IsContext(std::uint32_t ref) { return ref != 0 && (ref & kRawFlag) == 0; }

inline unsigned GetMean(unsigned prob) { return (prob + (1u << (kPeriodBits - 2))) >> kPeriodBits; }

}  // namespace

bool Model::Start(unsigned maxOrder, unsigned megabytes) {
  if (maxOrder < kMinOrder || maxOrder > kMaxOrder) return false;
  if (!alloc_.Allocate(megabytes)) return false;
  maxOrder_ = maxOrder;
  restarts_ = 0;
  symbol_ = ~std::uint64_t{0};
  nextForced_ = 0;
  escCount_ = 1;
  RestartModel();
  // Binary contexts: eight classes by the size of the suffix context: one each for 1..6
  // symbols, one for 7..50, and one for 51 and more (the root among them).
  for (unsigned n = 1; n <= 256; ++n) {
    const unsigned cls = n <= 6 ? n - 1 : n <= 50 ? 6 : 7;
    ns2BSIndx_[n - 1] = static_cast<std::uint8_t>(2 * cls);
  }
  // Escape estimators: one row each for 1..4 unmasked symbols, then four rows of two
  // symbols, eight rows of four and rows of eight from 45 on; the 43rd row takes the last
  // four (253..256), which makes the 43 rows exactly.
  unsigned i = 0;
  for (unsigned row = 0; row < 43 && i < 256; ++row) {
    const unsigned width = row < 4 ? 1 : row < 8 ? 2 : row < 16 ? 4 : 8;
    for (unsigned k = 0; k < width && i < 256; ++k) ns2Indx_[i++] = static_cast<std::uint8_t>(row);
  }
  for (; i < 256; ++i) ns2Indx_[i] = 42;
  dummySee_.shift = kPeriodBits;
  dummySee_.summ = 0;
  dummySee_.count = 64;
  return true;
}

void Model::RestartModel() {
  std::memset(charMask_, 0, sizeof charMask_);
  alloc_.Init();
  textPos_ = 0;
  initRL_ = -static_cast<int>(std::min(maxOrder_, 12u)) - 1;
  const std::uint32_t root = alloc_.AllocContext();
  minContext_ = maxContext_ = Ctx(root);
  minContext_->suffix = 0;
  orderFall_ = maxOrder_;
  minContext_->numStats = 256;
  minContext_->summFreq = 256 + 1;
  minContext_->stats = alloc_.AllocUnits(256 / 2);
  State* s = Stats(minContext_);
  foundState_ = s;
  runLength_ = initRL_;
  prevSuccess_ = 0;
  for (unsigned i = 0; i < 256; ++i) {
    s[i].symbol = static_cast<std::uint8_t>(i);
    s[i].freq = 1;
    SetSuccessor(&s[i], 0);
  }
  // The model starts as if the text were preceded by maxOrder zero bytes: a chain of
  // one-state contexts for symbol 0 from order 1 up to the maximum order.
  for (unsigned k = 0; k < maxOrder_; ++k) {
    const std::uint32_t c = alloc_.AllocContext();
    Context* child = Ctx(c);
    child->numStats = 1;
    State* one = OneState(child);
    one->symbol = 0;
    one->freq = 1;
    SetSuccessor(one, 0);
    child->suffix = CtxRef(minContext_);
    SetSuccessor(minContext_->numStats == 1 ? OneState(minContext_) : Stats(minContext_), c);
    minContext_ = maxContext_ = child;
  }
  orderFall_ = 0;  // the model stands at its maximum order from the start
  for (unsigned i = 0; i < 128; ++i)
    for (unsigned k = 0; k < 16; ++k) binSumm_[i][k] = static_cast<std::uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
  for (unsigned i = 0; i < 43; ++i)
    for (unsigned k = 0; k < 8; ++k) {
      see_[i][k].shift = kPeriodBits - 4;
      see_[i][k].summ = static_cast<std::uint16_t>((4 * i + 10) << see_[i][k].shift);
      see_[i][k].count = 3;
    }
}

void Model::ClearMask() {
  escCount_ = 1;
  std::memset(charMask_, 0, sizeof charMask_);
}

std::uint8_t Model::TextAt(std::uint32_t rawRef) const {
  const std::uint32_t pos = rawRef & ~kRawFlag;
  return pos < text_.size() ? text_[pos] : 0;
}

unsigned Model::SeeMean(See* see) {
  unsigned r = see->summ >> see->shift;
  see->summ = static_cast<std::uint16_t>(see->summ - r);
  return r + (r == 0);
}

void Model::SeeUpdate(See* see) {
  if (see->shift < kPeriodBits && --see->count == 0) {
    see->summ = static_cast<std::uint16_t>(see->summ + see->summ);
    see->count = static_cast<std::uint8_t>(3 << see->shift++);
  }
}

void Model::Rescale() {
  State* stats = Stats(minContext_);
  const unsigned oldNS = minContext_->numStats;
  unsigned i = oldNS - 1;
  State* p = foundState_;
  for (; p != stats; --p) std::swap(p[0], p[-1]);
  stats->freq = static_cast<std::uint8_t>(stats->freq + 4);
  minContext_->summFreq = static_cast<std::uint16_t>(minContext_->summFreq + 4);
  unsigned escFreq = minContext_->summFreq - p->freq;
  const unsigned adder = (orderFall_ != 0);
  p->freq = static_cast<std::uint8_t>((p->freq + adder) >> 1);
  unsigned summ = p->freq;
  do {
    ++p;
    escFreq -= p->freq;
    p->freq = static_cast<std::uint8_t>((p->freq + adder) >> 1);
    summ += p->freq;
    if (p[0].freq > p[-1].freq) {
      State tmp = *p;
      State* p1 = p;
      do {
        p1[0] = p1[-1];
      } while (--p1 != stats && tmp.freq > p1[-1].freq);
      *p1 = tmp;
    }
  } while (--i);
  if (p->freq == 0) {
    do {
      ++i;
    } while ((--p)->freq == 0);
    escFreq += i;
    minContext_->numStats = static_cast<std::uint16_t>(minContext_->numStats - i);
    if (minContext_->numStats == 1) {
      State tmp = *stats;
      do {
        tmp.freq = static_cast<std::uint8_t>(tmp.freq - (tmp.freq >> 1));
        escFreq >>= 1;
      } while (escFreq > 1);
      alloc_.FreeUnits(minContext_->stats, (oldNS + 1) >> 1);
      *(foundState_ = OneState(minContext_)) = tmp;
      return;
    }
  }
  escFreq -= escFreq >> 1;
  minContext_->summFreq = static_cast<std::uint16_t>(summ + escFreq);
  const unsigned n0 = (oldNS + 1) >> 1, n1 = (minContext_->numStats + 1) >> 1;
  if (n0 != n1) minContext_->stats = alloc_.ShrinkUnits(minContext_->stats, n0, n1);
  foundState_ = Stats(minContext_);
}

std::uint32_t Model::CreateSuccessors(bool skip, State* p1) {
  Context* pc = minContext_;
  const std::uint32_t upBranch = Successor(foundState_);
  // One state per order at most; the bound is checked anyway, since a model that broke it
  // would otherwise write past the array.
  State* ps[kMaxOrder + 1];
  unsigned n = 0;
  State* p;
  if (!skip) {
    ps[n++] = foundState_;
    if (pc->suffix == 0) goto noLoop;
  }
  if (p1 != nullptr) {
    p = p1;
    pc = Ctx(pc->suffix);
    goto loopEntry;
  }
  do {
    pc = Ctx(pc->suffix);
    if (pc->numStats != 1) {
      p = Stats(pc);
      while (p->symbol != foundState_->symbol) ++p;
    } else {
      p = OneState(pc);
    }
  loopEntry:
    if (Successor(p) != upBranch) {
      pc = Ctx(Successor(p));
      break;
    }
    if (n == std::size(ps)) return 0;
    ps[n++] = p;
  } while (pc->suffix != 0);
noLoop:
  if (n == 0) return CtxRef(pc);
  State up;
  up.symbol = TextAt(upBranch);
  SetSuccessor(&up, upBranch + 1);
  if (pc->numStats != 1) {
    p = Stats(pc);
    while (p->symbol != up.symbol) ++p;
    const unsigned cf = p->freq - 1u;
    const unsigned s0 = pc->summFreq - pc->numStats - cf;
    up.freq = static_cast<std::uint8_t>(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (2 * s0))));
  } else {
    up.freq = OneState(pc)->freq;
  }
  do {
    const std::uint32_t c1 = alloc_.AllocContext();
    if (c1 == 0) return 0;
    Context* child = Ctx(c1);
    child->numStats = 1;
    *OneState(child) = up;
    child->suffix = CtxRef(pc);
    SetSuccessor(ps[--n], c1);
    pc = child;
  } while (n != 0);
  return CtxRef(pc);
}

void Model::UpdateModel() {
  const State fs = *foundState_;
  State* p = nullptr;
  if (fs.freq < kMaxFreq / 4 && minContext_->suffix != 0) {
    Context* pc = Ctx(minContext_->suffix);
    if (pc->numStats != 1) {
      p = Stats(pc);
      while (p->symbol != fs.symbol) ++p;
    } else {
      p = OneState(pc);
    }
    // At the maximum order the model only gets here when the found symbol has no context to
    // follow yet. If the suffix's state for it already leads to a context, the model steps
    // there unchanged; the suffix is strengthened only when new contexts are built from the
    // text. Below the maximum order it is always strengthened.
    const bool reusesContext = orderFall_ == 0 && IsContext(Successor(p));
    if (!reusesContext && pc->numStats != 1) {
      if (p != Stats(pc) && p[0].freq >= p[-1].freq) {
        std::swap(p[0], p[-1]);
        --p;
      }
      if (p->freq < kSuffixFreqBound) {
        p->freq = static_cast<std::uint8_t>(p->freq + 2);
        pc->summFreq = static_cast<std::uint16_t>(pc->summFreq + 2);
      }
    } else if (!reusesContext) {
      p->freq = static_cast<std::uint8_t>(p->freq + (p->freq < 32));
    }
  }
  if (nextForced_ < forcedRestarts_.size() && forcedRestarts_[nextForced_] == symbol_) {
    ++nextForced_;
    RestartDroppingUpdate();
    return;
  }
  std::uint32_t fSuccessor = Successor(&fs);
  if (orderFall_ == 0) {
    const std::uint32_t c = CreateSuccessors(true, p);
    if (c == 0) goto restart;
    SetSuccessor(foundState_, c);
    minContext_ = maxContext_ = Ctx(c);
    return;
  }
  {
    if (textPos_ + 2 > text_.size()) text_.resize(std::max<std::size_t>(text_.size() * 2, 4096));
    text_[textPos_++] = fs.symbol;
    std::uint32_t successor = kRawFlag | textPos_;
    if (fSuccessor != 0) {
      if (!IsContext(fSuccessor)) {
        const std::uint32_t c = CreateSuccessors(false, p);
        if (c == 0) goto restart;
        fSuccessor = c;
      }
      if (--orderFall_ == 0) {
        successor = fSuccessor;
        textPos_ -= (maxContext_ != minContext_);
      }
    } else {
      SetSuccessor(foundState_, successor);
      fSuccessor = CtxRef(minContext_);
    }
    const unsigned ns = minContext_->numStats;
    const unsigned s0 = minContext_->summFreq - ns - (fs.freq - 1u);
    for (Context* pc = maxContext_; pc != minContext_; pc = Ctx(pc->suffix)) {
      unsigned ns1 = pc->numStats;
      if (ns1 != 1) {
        if ((ns1 & 1) == 0) {
          const std::uint32_t st = alloc_.ExpandUnits(pc->stats, ns1 >> 1);
          if (st == 0) goto restart;
          pc->stats = st;
        }
        pc->summFreq = static_cast<std::uint16_t>(pc->summFreq + (2 * ns1 < ns) +
                                                  2 * ((4 * ns1 <= ns) & (pc->summFreq <= 8 * ns1)));
      } else {
        const std::uint32_t st = alloc_.AllocUnits(1);
        if (st == 0) goto restart;
        State* s = alloc_.At<State>(st);
        *s = *OneState(pc);
        pc->stats = st;
        if (s->freq < kMaxFreq / 4 - 1)
          s->freq = static_cast<std::uint8_t>(s->freq + s->freq);
        else
          s->freq = kMaxFreq - 4;
        pc->summFreq = static_cast<std::uint16_t>(s->freq + initEsc_ + (ns > 3));
      }
      unsigned cf = 2 * fs.freq * (pc->summFreq + 6u);
      const unsigned sf = s0 + pc->summFreq;
      if (cf < 6 * sf) {
        cf = 1 + (cf > sf) + (cf >= 4 * sf);
        pc->summFreq = static_cast<std::uint16_t>(pc->summFreq + 3);
      } else {
        cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
        pc->summFreq = static_cast<std::uint16_t>(pc->summFreq + cf);
      }
      State* s = Stats(pc) + ns1;
      SetSuccessor(s, successor);
      s->symbol = fs.symbol;
      s->freq = static_cast<std::uint8_t>(cf);
      pc->numStats = static_cast<std::uint16_t>(++ns1);
    }
    maxContext_ = minContext_ = Ctx(fSuccessor);
    return;
  }
restart:
  RestartDroppingUpdate();
}

void Model::RestartDroppingUpdate() {
  ++restarts_;
  RestartModel();
  escCount_ = 0;
}

void Model::NextContext() {
  const std::uint32_t succ = Successor(foundState_);
  if (orderFall_ == 0 && IsContext(succ)) {
    minContext_ = maxContext_ = Ctx(succ);
  } else {
    UpdateModel();
    if (escCount_ == 0) ClearMask();
  }
}

std::uint16_t& Model::BinProb() {
  State* rs = OneState(minContext_);
  const unsigned col = prevSuccess_ + ns2BSIndx_[Ctx(minContext_->suffix)->numStats - 1];
  return binSumm_[rs->freq - 1][col];
}

See* Model::MakeEscFreq(unsigned diff, std::uint32_t& escFreq) {
  if (minContext_->numStats != 256) {
    const int spread = int{Ctx(minContext_->suffix)->numStats} - int{minContext_->numStats};
    const unsigned ns = minContext_->numStats;
    const unsigned b0 = static_cast<int>(diff) < spread;
    const unsigned b1 = minContext_->summFreq < 11 * ns;
    const unsigned b2 = numMasked_ > diff;
    See* see = see_[ns2Indx_[diff - 1]] + b0 + 2 * b1 + 4 * b2;
    escFreq = SeeMean(see);
    return see;
  }
  escFreq = 1;
  return &dummySee_;
}

void Model::Update1(State* s) {
  foundState_ = s;
  s->freq = static_cast<std::uint8_t>(s->freq + 4);
  minContext_->summFreq = static_cast<std::uint16_t>(minContext_->summFreq + 4);
  if (s[0].freq > s[-1].freq) {
    std::swap(s[0], s[-1]);
    foundState_ = --s;
    if (s->freq > kMaxFreq) Rescale();
  }
}

void Model::Update2(State* s) {
  foundState_ = s;
  s->freq = static_cast<std::uint8_t>(s->freq + 4);
  minContext_->summFreq = static_cast<std::uint16_t>(minContext_->summFreq + 4);
  if (s->freq > kMaxFreq) Rescale();
  ++escCount_;
  runLength_ = initRL_;
}

void Model::ForceRestartsAt(std::vector<std::uint64_t> symbols) {
  forcedRestarts_ = std::move(symbols);
  nextForced_ = 0;
}

void Model::Encode(int symbol, RangeEncoder& rc) {
  ++symbol_;
  if (minContext_->numStats != 1) {
    State* p = Stats(minContext_);
    const unsigned scale = minContext_->summFreq;
    if (p->symbol == symbol) {
      const unsigned hi = p->freq;
      prevSuccess_ = (2 * hi > scale);
      runLength_ += prevSuccess_;
      foundState_ = p;
      p->freq = static_cast<std::uint8_t>(p->freq + 4);
      minContext_->summFreq = static_cast<std::uint16_t>(minContext_->summFreq + 4);
      rc.Encode(0, hi, scale);
      if (p->freq > kMaxFreq) Rescale();
      NextContext();
      return;
    }
    prevSuccess_ = 0;
    unsigned lo = p->freq;
    unsigned i = minContext_->numStats - 1;
    bool found = false;
    while (i--) {
      ++p;
      if (p->symbol == symbol) {
        found = true;
        break;
      }
      lo += p->freq;
    }
    if (found) {
      rc.Encode(lo, lo + p->freq, scale);
      Update1(p);
      NextContext();
      return;
    }
    State* s = Stats(minContext_);
    for (unsigned k = 0; k < minContext_->numStats; ++k) charMask_[s[k].symbol] = escCount_;
    numMasked_ = minContext_->numStats;
    foundState_ = nullptr;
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
      ++runLength_;
      NextContext();
      return;
    }
    rc.EncodeShift(bs, kBinScale, kTotBits);
    bs = static_cast<std::uint16_t>(bs - GetMean(bs));
    initEsc_ = kExpEscape[bs >> 10];
    numMasked_ = 1;
    charMask_[rs->symbol] = escCount_;
    prevSuccess_ = 0;
    foundState_ = nullptr;
  }
  for (;;) {
    do {
      ++orderFall_;
      if (minContext_->suffix == 0) return;  // escaped out of the root: end of data
      minContext_ = Ctx(minContext_->suffix);
    } while (minContext_->numStats == numMasked_);
    unsigned diff = minContext_->numStats - numMasked_;
    std::uint32_t escFreq;
    See* see = MakeEscFreq(diff, escFreq);
    State* p = Stats(minContext_);
    unsigned hiCnt = 0;
    State* hit = nullptr;
    unsigned low = 0;
    for (unsigned i = diff; i != 0; ++p) {
      if (charMask_[p->symbol] == escCount_) continue;
      --i;
      hiCnt += p->freq;
      if (p->symbol == symbol && hit == nullptr) {
        hit = p;
        low = hiCnt - p->freq;
      }
    }
    if (hit != nullptr) {
      rc.Encode(low, low + hit->freq, escFreq + hiCnt);
      SeeUpdate(see);
      Update2(hit);
      UpdateModel();
      if (escCount_ == 0) ClearMask();
      return;
    }
    const unsigned scale = escFreq + hiCnt;
    rc.Encode(hiCnt, scale, scale);
    see->summ = static_cast<std::uint16_t>(see->summ + scale);
    State* s = Stats(minContext_);
    for (unsigned k = 0; k < minContext_->numStats; ++k) charMask_[s[k].symbol] = escCount_;
    numMasked_ = minContext_->numStats;
  }
}

int Model::Decode(RangeDecoder& rc) {
  ++symbol_;
  if (minContext_->numStats != 1) {
    State* p = Stats(minContext_);
    const unsigned scale = minContext_->summFreq;
    const std::uint32_t count = rc.GetCount(scale);
    if (count >= scale) return -2;
    unsigned hi = p->freq;
    if (count < hi) {
      prevSuccess_ = (2 * hi > scale);
      runLength_ += prevSuccess_;
      foundState_ = p;
      p->freq = static_cast<std::uint8_t>(p->freq + 4);
      minContext_->summFreq = static_cast<std::uint16_t>(minContext_->summFreq + 4);
      rc.Remove(0, hi);
      const int sym = p->symbol;
      if (p->freq > kMaxFreq) Rescale();
      NextContext();
      return sym;
    }
    prevSuccess_ = 0;
    unsigned i = minContext_->numStats - 1;
    bool found = false;
    while (i--) {
      ++p;
      if ((hi += p->freq) > count) {
        found = true;
        break;
      }
    }
    if (found) {
      rc.Remove(hi - p->freq, hi);
      const int sym = p->symbol;
      Update1(p);
      NextContext();
      return sym;
    }
    State* s = Stats(minContext_);
    for (unsigned k = 0; k < minContext_->numStats; ++k) charMask_[s[k].symbol] = escCount_;
    numMasked_ = minContext_->numStats;
    foundState_ = nullptr;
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
      ++runLength_;
      const int sym = rs->symbol;
      NextContext();
      return sym;
    }
    rc.Remove(bs, kBinScale);
    bs = static_cast<std::uint16_t>(bs - GetMean(bs));
    initEsc_ = kExpEscape[bs >> 10];
    numMasked_ = 1;
    charMask_[rs->symbol] = escCount_;
    prevSuccess_ = 0;
    foundState_ = nullptr;
  }
  if (rc.Damaged()) return -2;
  for (;;) {
    do {
      ++orderFall_;
      if (minContext_->suffix == 0) return -1;
      minContext_ = Ctx(minContext_->suffix);
    } while (minContext_->numStats == numMasked_);
    unsigned diff = minContext_->numStats - numMasked_;
    std::uint32_t escFreq;
    See* see = MakeEscFreq(diff, escFreq);
    State* ps[256];
    State* p = Stats(minContext_);
    unsigned hiCnt = 0, n = 0;
    for (unsigned i = diff; i != 0; ++p) {
      if (charMask_[p->symbol] == escCount_) continue;
      --i;
      hiCnt += p->freq;
      ps[n++] = p;
    }
    const unsigned scale = escFreq + hiCnt;
    const std::uint32_t count = rc.GetCount(scale);
    if (count >= scale) return -2;
    if (count < hiCnt) {
      unsigned acc = 0, k = 0;
      while ((acc += ps[k]->freq) <= count) ++k;
      p = ps[k];
      rc.Remove(acc - p->freq, acc);
      if (rc.Damaged()) return -2;
      SeeUpdate(see);
      const int sym = p->symbol;
      Update2(p);
      UpdateModel();
      if (escCount_ == 0) ClearMask();
      return sym;
    }
    rc.Remove(hiCnt, scale);
    if (rc.Damaged()) return -2;
    see->summ = static_cast<std::uint16_t>(see->summ + scale);
    for (unsigned k = 0; k < n; ++k) charMask_[ps[k]->symbol] = escCount_;
    numMasked_ = minContext_->numStats;
  }
}

}  // namespace kvt::ppmd
