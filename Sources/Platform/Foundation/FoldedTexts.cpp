#include "Platform/Foundation/FoldedTexts.hpp"

#include <string.h>

#include <algorithm>
#include <iterator>

namespace platform {

void FoldedTexts::append(std::string_view folded) {
  bytes_.append(folded);
  starts_.push_back(bytes_.size());
}

void FoldedTexts::shrinkToFit() {
  bytes_.shrink_to_fit();
  starts_.shrink_to_fit();
}

std::string_view FoldedTexts::operator[](std::size_t i) const {
  return std::string_view(bytes_).substr(starts_[i], starts_[i + 1] - starts_[i]);
}

std::size_t FoldedTexts::firstHolding(std::string_view foldedQuery, std::size_t from) const {
  const std::size_t count = size();
  if (from >= count) return count;
  if (foldedQuery.empty()) return from;
  const char* const bytes = bytes_.data();
  const std::size_t end = bytes_.size();
  std::size_t at = starts_[from];
  while (end - at >= foldedQuery.size()) {
    // The C library's memmem skips ahead by more than a byte at a time, unlike a find that stops
    // at every occurrence of the query's first byte.
    const void* hit = ::memmem(bytes + at, end - at, foldedQuery.data(), foldedQuery.size());
    if (hit == nullptr) return count;
    const auto position = static_cast<std::size_t>(static_cast<const char*>(hit) - bytes);
    // The end of the text the hit starts in: the first start past it (the last start is the end
    // of the buffer, so there is one).
    const auto next = std::upper_bound(starts_.begin() + static_cast<std::ptrdiff_t>(from) + 1, starts_.end(), position);
    if (position + foldedQuery.size() <= *next) return static_cast<std::size_t>(std::distance(starts_.begin(), next)) - 1;
    // Any later hit in the same text runs past its end as well.
    at = *next;
  }
  return count;
}

}  // namespace platform
