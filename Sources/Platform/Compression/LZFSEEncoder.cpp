/*
 * Finds matches in one pass over the input and hands them on as triples. For each position run()
 * looks up a hash line, searches it unless an emitted match already covers the position, and then
 * inserts the position. A found match is held as pending until a later one decides whether it is
 * emitted or dropped. Emitted matches go through push(), which flushes the block when the next
 * triple would not fit. literalStart_ and blockStart_ tie it together: triples cover the input in
 * order and without gaps, so each block's raw bytes are one contiguous slice.
 */
#include "Platform/Compression/LZFSEEncoder.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>

#include "Platform/Compression/Format.hpp"
#include "Platform/Compression/LZFSEBlockEncoder.hpp"
#include "Platform/Compression/MatchLength.hpp"

namespace platform::lzfse::detail {

namespace {

constexpr unsigned kHashBits = 14;
// So far back that the distance from any input position exceeds kMaxD. Empty slots hold value 0,
// which real zero bytes would match, so only the distance test rejects them.
constexpr std::int32_t kEmptyPosition = -4 * static_cast<std::int32_t>(kMaxD);
constexpr std::size_t kMinMatch = 4;
constexpr std::size_t kGoodMatch = 40;                // taken at once, without a lazy look
constexpr std::size_t kMaxMatchLength = 100 * kMaxM;  // per search
constexpr std::size_t kMaxLiteralsWaiting = 8 * kMaxL;

struct Line {
  std::array<std::int32_t, 4> position;
  std::array<std::uint32_t, 4> value;  // the 4 bytes at each position, to reject false hits
};

struct Match {
  std::size_t position = 0;
  std::size_t length = 0;  // 0: none
  std::uint32_t distance = 0;
  std::size_t end() const { return position + length; }
};

// The product wraps at 32 bits and its top 14 bits index the table, so the result is always in
// range.
std::size_t hash(std::uint32_t v) { return (v * 2654435761u) >> (32 - kHashBits); }

// Makes position the newest of the line, dropping the oldest.
inline void insert(Line& line, std::int32_t position, std::uint32_t value) {
  const std::int32_t p0 = line.position[0], p1 = line.position[1], p2 = line.position[2];
  const std::uint32_t v0 = line.value[0], v1 = line.value[1], v2 = line.value[2];
  line.position = {position, p0, p1, p2};
  line.value = {value, v0, v1, v2};
}

class Encoder {
 public:
  // The table takes 16384 lines of 32 bytes, 512 KiB, hence the heap.
  Encoder(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out)
      : in_(input.data()), size_(input.size()), out_(out),
        table_(std::make_unique<std::array<Line, std::size_t{1} << kHashBits>>()) {
    for (Line& line : *table_) {
      line.position.fill(kEmptyPosition);
      line.value.fill(0);
    }
  }

  void run();

 private:
  Match search(std::size_t i, std::uint32_t value, const Line& line) const;
  void emit(const Match& m);
  void emitLiterals(std::size_t count);
  void push(const std::uint8_t* literals, std::size_t l, std::size_t m, std::uint32_t d);
  void flushBlock();
  // The distance of a triple that carries no match: a repeat of the last one costs least.
  std::uint32_t idleDistance() const {
    const std::uint32_t last = block_.lastDistance();
    return last ? last : 1;
  }

  const std::uint8_t* in_;
  std::size_t size_;
  std::vector<std::uint8_t>& out_;
  std::unique_ptr<std::array<Line, std::size_t{1} << kHashBits>> table_;
  LZFSEBlockEncoder block_;
  std::size_t literalStart_ = 0;  // first input byte no triple covers yet
  std::size_t blockStart_ = 0;
  std::size_t searchEnd_ = 0;
};

// Returns the longest match among the line's four positions, or length 0. The stored value already
// proves the first 4 bytes equal, so comparison starts after them.
Match Encoder::search(std::size_t i, std::uint32_t value, const Line& line) const {
  Match best;
  // Keeps matchLength() from reading past the input. Within 4 bytes of searchEnd_ the limit is 0
  // and a match is just the 4 known bytes.
  const std::size_t limit =
      i + kMinMatch < searchEnd_ ? std::min(searchEnd_ - i - kMinMatch, kMaxMatchLength) : 0;
  for (int c = 0; c < 4; ++c) {
    if (line.value[c] != value) continue;
    const std::int64_t distance = static_cast<std::int64_t>(i) - line.position[c];
    if (distance <= 0 || distance > kMaxD) continue;
    const std::size_t length =
        kMinMatch + matchLength(in_ + i + kMinMatch, in_ + i + kMinMatch - distance, limit);
    // Strictly longer, so a tie keeps the newer position and with it the smaller distance.
    if (length > best.length) best = Match{i, length, static_cast<std::uint32_t>(distance)};
  }
  if (best.length != 0) {
    // Grow it backwards over literals still waiting.
    while (best.position > literalStart_ && best.position > best.distance &&
           in_[best.position - 1] == in_[best.position - 1 - best.distance]) {
      --best.position;
      ++best.length;
    }
  }
  return best;
}

void Encoder::push(const std::uint8_t* literals, std::size_t l, std::size_t m, std::uint32_t d) {
  // The check comes before add(); a flush empties the block, so the triple then opens a new one.
  if (!block_.fits(l)) flushBlock();
  block_.add(literals, static_cast<std::uint32_t>(l), static_cast<std::uint32_t>(m), d);
}

void Encoder::flushBlock() {
  // Read first, because flush() resets the size to 0.
  const std::size_t raw = block_.rawSize();
  block_.flush({in_ + blockStart_, raw}, out_);
  blockStart_ += raw;
}

void Encoder::emitLiterals(std::size_t count) {
  while (count > 0) {
    const std::size_t l = std::min<std::size_t>(count, kMaxL);
    push(in_ + literalStart_, l, 0, idleDistance());
    literalStart_ += l;
    count -= l;
  }
}

void Encoder::emit(const Match& match) {
  std::size_t l = match.position - literalStart_;
  // The literals beyond one triple's worth go in triples of their own.
  if (l > kMaxL) {
    // Rounding down from l - 1 leaves 1 to kMaxL literals for the match's own triple. With kMaxL =
    // 315, l = 700 sends 630 and leaves 70, while l = 630 sends 315 and leaves 315.
    emitLiterals((l - 1) / kMaxL * kMaxL);
    l = match.position - literalStart_;
  }
  std::size_t m = match.length;
  std::size_t part = std::min<std::size_t>(m, kMaxM);
  push(in_ + literalStart_, l, part, match.distance);
  // A match longer than kMaxM continues in triples without literals. They repeat the distance,
  // which the block encoder sends as 0 unless a new block starts in between.
  for (m -= part; m > 0; m -= part) {
    part = std::min<std::size_t>(m, kMaxM);
    push(nullptr, 0, part, match.distance);
  }
  literalStart_ = match.end();
}

void Encoder::run() {
  searchEnd_ = size_ > 8 ? size_ - 8 : 0;  // the last 8 bytes are never searched
  Match pending;
  Line* const table = table_->data();
  // Inputs of 8 bytes or fewer skip the loop and become literals; this load is skipped too, as
  // there may not be 4 bytes.
  std::uint32_t value = searchEnd_ ? load32(in_) : 0;
  for (std::size_t i = 0; i < searchEnd_; ++i) {
    Line& line = table[hash(value)];
    // The next position's line is fetched while this one is searched.
    const std::uint32_t nextValue = load32(in_ + i + 1);
    __builtin_prefetch(&table[hash(nextValue)]);
    const Match incoming = i >= literalStart_ ? search(i, value, line) : Match{};
    // Inserted after the search, so a position never finds itself. Positions inside an emitted
    // match are inserted as well, so later matches can refer to them.
    insert(line, static_cast<std::int32_t>(i), value);
    value = nextValue;
    if (i < literalStart_) continue;  // inside a match already emitted

    if (incoming.length == 0) {
      // Bounds the wait when matches are rare. More than eight triples' worth is waiting here, so
      // sending one full triple still leaves literalStart_ behind i.
      if (i - literalStart_ > kMaxLiteralsWaiting) {
        if (pending.length != 0) {
          emit(pending);
          pending = Match{};
        } else {
          emitLiterals(kMaxL);
        }
      }
      continue;
    }
    if (incoming.length >= kGoodMatch) {
      // A pending match that overlaps the long one is dropped; one that ends before it is emitted
      // first, which keeps the triples in input order.
      if (pending.length != 0 && pending.end() <= incoming.position) emit(pending);
      pending = Match{};
      emit(incoming);
      continue;
    }
    if (pending.length == 0) {
      pending = incoming;
      continue;
    }
    if (pending.end() <= incoming.position) {
      emit(pending);
      pending = incoming;
      continue;
    }
    // The two overlap, so only one can be used; equal lengths keep the pending one.
    emit(incoming.length > pending.length ? incoming : pending);
    pending = Match{};
  }
  if (pending.length != 0) emit(pending);
  // Matches end at least 5 bytes before the end of the input, so this count cannot go below zero.
  // Empty input adds no triple, and flushBlock() then writes nothing.
  emitLiterals(size_ - literalStart_);
  flushBlock();
}

}  // namespace

void encodeLZFSE(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out) {
  Encoder(input, out).run();
}

}  // namespace platform::lzfse::detail
