// Many searched forms (see TextSearch.hpp) kept end to end in one buffer, so that a query is
// looked for in all of them in one pass over contiguous memory rather than text by text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class FoldedTexts {
 public:
  FoldedTexts() = default;

  // Appends the searched form of one text (made by searchFolded). Texts are numbered from 0 in
  // the order they are appended; an empty one holds only the empty query.
  void append(std::string_view folded);
  // Gives back the room that growing left over; call it once every text is appended.
  void shrinkToFit();

  std::size_t size() const { return starts_.size() - 1; }
  std::string_view operator[](std::size_t i) const;

  // The number of the first text at or after `from` that holds `foldedQuery`, as foldedContains
  // decides it; size() when there is none. Bytes from the end of one text and the start of the
  // next never make a hit.
  std::size_t firstHolding(std::string_view foldedQuery, std::size_t from = 0) const;

 private:
  std::string bytes_;
  // Text i is bytes_[starts_[i], starts_[i + 1]).
  std::vector<std::size_t> starts_{0};
};

}  // namespace platform
