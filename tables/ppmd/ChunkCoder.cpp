#include "tables/ppmd/ChunkCoder.h"

#include <memory>

#include "platform/Bytes.h"
#include "tables/ppmd/Model.h"
#include "tables/ppmd/RangeCoder.h"

namespace kvt::ppmd {

namespace {
// From this many symbols on, a chunk's model spreads over enough of its heap (a unit per
// symbol for the text alone) for huge pages to pay for their zeroing.
constexpr std::size_t kLongInput = 256 << 10;
}  // namespace

bool ParseInfoWord(std::uint32_t word, ChunkParams& params) {
  if (((word >> 12) & 15) != kVariantCode || (word >> 16) != 0) return false;
  params.order = (word & 15) + 1;
  params.megabytes = ((word >> 4) & 255) + 1;
  return params.order >= kMinOrder && params.order <= kMaxOrder;
}

bool EncodeChunk(std::span<const std::uint8_t> input, unsigned order, unsigned megabytes,
                 std::vector<std::uint8_t>& out, unsigned* restarts) {
  if (order < kMinOrder || order > kMaxOrder || megabytes < 1 || megabytes > 256) return false;
  auto model = std::make_unique<Model>();
  if (!model->Start(order, megabytes, input.size() >= kLongInput)) return false;
  std::uint8_t word[kInfoWordSize];
  platform::StoreU32(word, MakeInfoWord(order, megabytes));
  out.insert(out.end(), word, word + kInfoWordSize);
  RangeEncoder rc(out);
  for (const std::uint8_t b : input) model->Encode(b, rc);
  model->Encode(-1, rc);
  rc.Flush();
  if (restarts != nullptr) *restarts = model->Restarts();
  return true;
}

bool DecodeChunk(std::span<const std::uint8_t> chunk, std::span<std::uint8_t> out, std::size_t& produced,
                 unsigned* restarts) {
  produced = 0;
  if (chunk.size() < kInfoWordSize + 4) return false;
  ChunkParams params;
  if (!ParseInfoWord(platform::LoadU32(chunk.data()), params)) return false;
  auto model = std::make_unique<Model>();
  if (!model->Start(params.order, params.megabytes, out.size() >= kLongInput)) return false;
  const std::span<const std::uint8_t> coded = chunk.subspan(kInfoWordSize);
  RangeDecoder rc(coded.data(), coded.size());
  for (;;) {
    // A sound stream never reads past its own bytes; one that does is damaged, and stopping
    // early keeps it from filling the output with noise.
    if (rc.Overrun()) return false;
    const int c = model->Decode(rc);
    if (c == -2) return false;
    if (c == -1) break;
    if (produced == out.size()) return false;
    out[produced++] = static_cast<std::uint8_t>(c);
  }
  if (restarts != nullptr) *restarts = model->Restarts();
  return rc.Position() == coded.size();
}

}  // namespace kvt::ppmd
