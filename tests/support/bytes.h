// Test data: random bytes, and what the default setting makes of them.
#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace tidy::testing {

inline std::string RandomBytes(std::size_t size, unsigned seed = 42) {
  std::mt19937 gen(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(gen() & 0xFF);
  return bytes;
}

// Every byte below 32 or above 126 as a space, the others as they are.
inline std::string Translated(std::string bytes) {
  for (char& c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte > 126) c = ' ';
  }
  return bytes;
}

}  // namespace tidy::testing
