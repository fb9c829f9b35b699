// The context model of the variant G coder (PPM with information inheritance, binary
// contexts and secondary escape estimation). Encoder and decoder drive the same model, one
// symbol at a time; both must take identical steps, so every update lives here once.
//
// Everything the model knows lives in the allocator's heap, in two records:
//   State    symbol (1) | frequency (1) | successor (4)           6 bytes, two per unit
//   Context  last index (1) | flag (1) | total (2) | states (4) | suffix (4)   one unit
// A context with one state keeps it in bytes 2..7, in place of the total and the link to
// its array. A context flagged as a placeholder stands for one that is not built yet: its
// one state holds the symbol that followed it in the text and the link to the next
// placeholder, so the chain of placeholders is the coded text the model has not yet turned
// into contexts. Placeholders are never freed; a restart reclaims them with everything else.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tables/ppmd/RangeCoder.h"
#include "tables/ppmd/SubAllocator.h"

namespace kvt::ppmd {

constexpr unsigned kMinOrder = 2;
constexpr unsigned kMaxOrder = 16;

#pragma pack(push, 2)
struct State {
  std::uint8_t symbol;
  std::uint8_t freq;
  std::uint32_t successor;
};
#pragma pack(pop)
static_assert(sizeof(State) == 6 && alignof(State) == 2);

constexpr std::uint8_t kUnmasked = 0xFF;  // all ones, so a frequency can be masked with &
constexpr std::uint8_t kMasked = 0;
constexpr std::uint8_t kRealContext = 0;
constexpr std::uint8_t kPlaceholder = 1;

struct Context {
  std::uint8_t lastIndex;  // number of states - 1
  std::uint8_t flag;       // kRealContext or kPlaceholder
  std::uint16_t total;     // frequency total; with one state, the state's first two bytes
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
  // Sets up the heap and the first model. False when the memory cannot be had or the
  // order is outside kMinOrder..kMaxOrder. `longInput` asks for huge pages, which pay off
  // only when the coding will spread over much of the heap.
  bool Start(unsigned maxOrder, unsigned megabytes, bool longInput = false);

  // Codes one byte, or the end-of-data symbol for symbol < 0.
  void Encode(int symbol, RangeEncoder& rc);
  // Decodes one symbol: a byte, -1 for end of data, -2 for a damaged stream.
  int Decode(RangeDecoder& rc);

  // How often the model ran out of memory and started afresh.
  unsigned Restarts() const { return restarts_; }
  std::size_t HeapBytes() const { return alloc_.HeapBytes(); }

 private:
  Context* Ctx(std::uint32_t ref) const { return alloc_.At<Context>(ref); }
  State* Stats(const Context* c) const { return alloc_.At<State>(c->stats); }
  static State* OneState(Context* c) { return reinterpret_cast<State*>(reinterpret_cast<std::uint8_t*>(c) + 2); }
  std::uint32_t Ref(const void* p) const { return alloc_.Ref(p); }
  bool IsRealContext(std::uint32_t ref) const { return ref != 0 && Ctx(ref)->flag == kRealContext; }

  void RestartModel();
  // Memory ran out in an update: the update is dropped and the model starts afresh.
  void RestartDroppingUpdate();
  void ClearMask();
  void Rescale();
  bool CreateSuccessors(unsigned skip, State* suffixState);
  void UpdateModel();
  void NextContext();
  std::uint16_t& BinProb();
  See* MakeEscFreq(unsigned diff, unsigned& escFreq);
  void FoundAfterFirst(State* s);
  void FoundMasked(State* s, See* see);
  void MaskContext();
  State* LimitedScan(State* p, State* end, unsigned diff, unsigned& hiCnt) const;
  bool StepToSuffix();

  SubAllocator alloc_;

  Context* minContext_ = nullptr;  // where the symbol is coded
  Context* medContext_ = nullptr;  // where coding of the symbol started
  Context* maxContext_ = nullptr;  // the longest context: often a placeholder
  State* foundState_ = nullptr;
  unsigned numMasked_ = 0, initEsc_ = 0, orderFall_ = 0, maxOrder_ = 0;
  std::uint8_t prevSuccess_ = 0;
  unsigned restarts_ = 0;

  // kMasked for the symbols of the contexts escaped from while coding the current symbol.
  std::uint8_t charMask_[256];
  std::uint8_t ns2Indx_[256];    // escape-estimator row by unmasked symbols - 1
  std::uint8_t ns2BSIndx_[256];  // binary-context class by the suffix's last index
  See see_[43][8];
  std::uint16_t binSumm_[128][16];
};

}  // namespace kvt::ppmd
