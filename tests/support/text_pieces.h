// A text machine fed with an input in pieces, as the copy feeds it chunks
// and reads: each piece is handed in after what the one before left open.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "textmachine/machine.h"

namespace tidy::testing {

struct PiecesResult {
  std::string out;
  std::string left_open;  // must be empty: the last piece is final
};

// `text` cleaned in pieces that end at `cuts` (increasing, within the text),
// by the fast path or the plain machine; with the rules that shrink the copy,
// by CleanTo over the piece.
inline PiecesResult CleanInPieces(TextMachine machine, std::string_view text,
                                  const std::vector<std::size_t>& cuts, bool fast) {
  PiecesResult result;
  std::size_t start = 0;
  std::vector<std::size_t> ends(cuts);
  ends.push_back(text.size());
  for (const std::size_t end : ends) {
    std::string piece = result.left_open + std::string(text.substr(start, end - start));
    start = end;
    const bool final = end == text.size();
    auto* bytes = reinterpret_cast<unsigned char*>(piece.data());
    CleanedCount done;
    if (machine.Rules().drop) {
      done = machine.CleanTo(bytes, piece.size(), bytes, final);
    } else {
      done.consumed = done.produced = fast ? machine.Clean(bytes, piece.size(), final)
                                           : machine.CleanScalar(bytes, piece.size(), final);
    }
    result.out += piece.substr(0, done.produced);
    result.left_open = piece.substr(done.consumed);
  }
  return result;
}

}  // namespace tidy::testing
