// Byte texts and the services the program's decisions rest on. Positions are
// 1-based; a position or count outside a text gives the empty text and is
// never an error. Nothing here depends on the locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error_number.h"

namespace tidy {

// A counted sequence of bytes; every byte value may occur, NUL included.
using ByteString = std::string;

// A field of exactly n bytes, n fixed at creation, holding n NUL bytes at
// first. It changes only through AssignFixed and OverwriteAt. When the memory
// for it cannot be had it holds no bytes at all (Size() is 0).
class FixedText {
 public:
  explicit FixedText(std::size_t size);
  // Moves leave the source empty: the field pointer points into the block
  // it owns, and must not outlive it. Not copied.
  FixedText(FixedText&& other) noexcept;
  FixedText& operator=(FixedText&& other) noexcept;
  std::size_t Size() const { return size_; }
  unsigned char* Data() { return bytes_; }
  const unsigned char* Data() const { return bytes_; }
  std::string_view View() const { return {reinterpret_cast<const char*>(bytes_), size_}; }
  ByteString Text() const { return ByteString(View()); }

 private:
  struct Free {
    void operator()(unsigned char* block) const;
  };
  std::size_t size_;
  std::unique_ptr<unsigned char[], Free> block_;  // as allocated
  unsigned char* bytes_;                          // the field, on a cache line boundary
};

std::int32_t TextLength(std::string_view text);

// Up to `count` bytes from position `start`.
ByteString MidPart(ErrorNumber& error, std::string_view text, std::int32_t start,
                   std::int32_t count);
// The bytes from `start` up to the first byte that is in `set`.
ByteString ExtractBeforeAny(ErrorNumber& error, std::int32_t start,
                            std::string_view text, std::string_view set);
// The bytes after the first byte at or after `start` that is in `set`.
ByteString RemainAfterAny(ErrorNumber& error, std::int32_t start,
                          std::string_view text, std::string_view set);
// A-Z to a-z and seven accented capitals of code page 437 to their small forms.
ByteString LowerCase(ErrorNumber& error, std::string_view text);
// Byte-exact equality.
bool SameText(std::string_view a, std::string_view b);
// The 1-based index of the first keyword equal to `text`, 0 for none.
std::int32_t MatchKeyword(std::string_view text,
                          std::initializer_list<std::string_view> keywords);
// The one-byte text of `value` (0..255).
ByteString ByteToString(ErrorNumber& error, std::int32_t value);
// Every non-overlapping occurrence of `search`, left to right, replaced.
ByteString ReplaceAll(ErrorNumber& error, std::string_view search,
                      std::string_view replacement, std::string_view text);
// The first bytes of `text` into `target`, the rest of the target spaces.
void AssignFixed(FixedText& target, std::string_view text);
// Up to `count` bytes of `source` into `target` from `position`; the target
// never grows and keeps its other bytes.
void OverwriteAt(FixedText& target, std::int32_t position, std::int32_t count,
                 std::string_view source);

}  // namespace tidy
