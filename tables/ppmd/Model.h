// The context model of the variant G coder (PPM with information inheritance, binary
// contexts and secondary escape estimation). Encoder and decoder drive the same model, one
// symbol at a time; both must take identical steps, so every update lives here once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tables/ppmd/RangeCoder.h"
#include "tables/ppmd/SubAllocator.h"

namespace kvt::ppmd {

constexpr unsigned kMinOrder = 2;
constexpr unsigned kMaxOrder = 16;

#pragma pack(push, 1)
// Symbol state: symbol (1), frequency (1), successor (4). Two fill one unit.
struct State {
  std::uint8_t symbol;
  std::uint8_t freq;
  std::uint16_t successorLow;
  std::uint16_t successorHigh;
};
#pragma pack(pop)
static_assert(sizeof(State) == 6);

// Context: number of states (2), total frequency (2), states (4), suffix (4). A context
// with one state keeps that state in place of the total frequency and the states link.
struct Context {
  std::uint16_t numStats;
  std::uint16_t summFreq;
  std::uint32_t stats;
  std::uint32_t suffix;
};
static_assert(sizeof(Context) == kUnitSize);

// Adaptive escape estimator for contexts whose more likely symbols were already excluded.
struct See {
  std::uint16_t summ;
  std::uint8_t shift;
  std::uint8_t count;
};

class Model {
 public:
  // Sets up the heap and the first model. False when the memory cannot be had.
  bool Start(unsigned maxOrder, unsigned megabytes);

  // Codes one byte, or the end-of-data symbol for symbol < 0.
  void Encode(int symbol, RangeEncoder& rc);
  // Decodes one symbol: a byte, -1 for end of data, -2 for a damaged stream.
  int Decode(RangeDecoder& rc);

  unsigned Restarts() const { return restarts_; }

  // Test seam: restarts the model in the update of each listed symbol (0-based, ascending),
  // as if memory had run out there, and counts it like any restart. It lets the model be
  // checked across restarts independently of when the allocator gives up.
  void ForceRestartsAt(std::vector<std::uint64_t> symbols);

 private:
  Context* Ctx(std::uint32_t ref) const { return alloc_.At<Context>(ref); }
  State* Stats(const Context* c) const { return alloc_.At<State>(c->stats); }
  static State* OneState(Context* c) { return reinterpret_cast<State*>(&c->summFreq); }
  std::uint32_t CtxRef(const Context* c) const { return alloc_.Ref(c); }

  void RestartModel();
  // Memory ran out in an update: the update is dropped and the model starts afresh.
  void RestartDroppingUpdate();
  void ClearMask();
  void Rescale();
  std::uint32_t CreateSuccessors(bool skip, State* p1);
  void UpdateModel();
  void NextContext();
  std::uint16_t& BinProb();
  See* MakeEscFreq(unsigned diff, std::uint32_t& escFreq);
  void Update1(State* s);
  void Update2(State* s);
  void SeeUpdate(See* see);
  static unsigned SeeMean(See* see);
  std::uint8_t TextAt(std::uint32_t rawRef) const;

  SubAllocator alloc_;
  std::vector<std::uint8_t> text_;  // coded bytes that raw successors point into
  std::uint32_t textPos_ = 0;

  Context* minContext_ = nullptr;
  Context* maxContext_ = nullptr;
  State* foundState_ = nullptr;
  unsigned numMasked_ = 0, initEsc_ = 0, orderFall_ = 0, maxOrder_ = 0;
  int runLength_ = 0, initRL_ = 0;
  std::uint8_t escCount_ = 0, prevSuccess_ = 0;
  unsigned restarts_ = 0;
  std::uint64_t symbol_ = ~std::uint64_t{0};  // index of the symbol being coded
  std::vector<std::uint64_t> forcedRestarts_;
  std::size_t nextForced_ = 0;

  std::uint8_t charMask_[256];
  std::uint8_t ns2Indx_[256];
  std::uint8_t ns2BSIndx_[256];
  See see_[43][8];
  See dummySee_;
  std::uint16_t binSumm_[128][16];
};

}  // namespace kvt::ppmd
