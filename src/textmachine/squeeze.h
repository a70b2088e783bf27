// Squeezing out the marked bytes of a stretch that a level cleaned with
// every byte to drop turned into one marker byte: the portable form, and the
// table of shuffles the vector forms gather the kept bytes of 8 with.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tidy::text {

// For each mask of 8 bytes (bit k: byte k is kept), the places of the kept
// ones, in order, as the bytes of one word from the lowest; the rest 0.
inline constexpr std::array<std::uint64_t, 256> kSqueezeShuffles = [] {
  std::array<std::uint64_t, 256> shuffles{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned kept = 0;
    for (unsigned place = 0; place < 8; ++place) {
      if ((mask >> place & 1u) != 0) shuffles[mask] |= std::uint64_t{place} << (8 * kept++);
    }
  }
  return shuffles;
}();

// The same for the upper 8 of 16 bytes, as places among the 16.
inline constexpr std::array<std::uint64_t, 256> kSqueezeUpperShuffles = [] {
  std::array<std::uint64_t, 256> shuffles{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    shuffles[mask] = kSqueezeShuffles[mask] + 0x0808080808080808u;
  }
  return shuffles;
}();

// How many bytes each mask of 8 keeps (a table: the lowest levels may have
// no instruction for it).
inline constexpr std::array<std::uint8_t, 256> kSqueezeCounts = [] {
  std::array<std::uint8_t, 256> counts{};
  for (unsigned mask = 1; mask < 256; ++mask) {
    counts[mask] = static_cast<std::uint8_t>(counts[mask >> 1] + (mask & 1u));
  }
  return counts;
}();

// Writes the `count` bytes from `in` but those equal to `marker` at `out`
// (`in` or before it: each byte is read before anything is written over it)
// and returns how many.
inline std::size_t SqueezePortable(unsigned char marker, const unsigned char* in, std::size_t count,
                                   unsigned char* out) {
  std::size_t produced = 0;
  for (std::size_t at = 0; at < count; ++at) {
    const unsigned char byte = in[at];
    out[produced] = byte;
    produced += byte != marker ? 1 : 0;
  }
  return produced;
}

}  // namespace tidy::text
