/*
 * Cuts, searches, folds and rewrites byte texts, and fills fixed-size fields in place. The
 * services that build a text take views and return an owned copy; they do their allocating work
 * inside Guarded, so a lack of memory comes back as an empty text plus a number in the caller's
 * error. The two that cut at a set of bytes share FindAny, whose 1-based answer (0 for none) fixes
 * where their part ends or begins. AssignFixed and OverwriteAt allocate nothing: they write into
 * the block a FixedText already owns.
 */
#include "text/byte_string.h"

#include <cstdint>
#include <cstdlib>

#include <algorithm>
#include <array>
#include <new>
#include <utility>

namespace tidy {
namespace {

// Runs `make`, which builds a result text; a failed allocation records 7 and
// gives the empty text, so no service lets bad_alloc escape.
template <typename Make>
ByteString Guarded(ErrorNumber& error, Make&& make) {
  try {
    return make();
  } catch (const std::bad_alloc&) {
    RecordError(error, errnum::kOutOfMemory);
    return ByteString();
  }
}

// The 1-based position of the first byte at or after `start` that is in
// `set`, or 0 when there is none.
std::size_t FindAny(std::string_view text, std::size_t start, std::string_view set) {
  // `start` must be at least 1, or the subtraction wraps; both callers turn smaller values away
  // first.
  const std::size_t found = text.find_first_of(set, start - 1);
  return found == std::string_view::npos ? 0 : found + 1;
}

// Only A-Z and seven code page 437 capitals fold; the locale never matters.
constexpr std::array<unsigned char, 256> kLowerTable = [] {
  std::array<unsigned char, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = static_cast<unsigned char>(i);
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = static_cast<unsigned char>(c + 0x20);
  table[0x80] = 0x87;
  table[0x8E] = 0x84;
  table[0x8F] = 0x86;
  table[0x90] = 0x82;
  table[0x99] = 0x94;
  table[0x9A] = 0x81;
  table[0xA5] = 0xA4;
  return table;
}();

}  // namespace

// calloc hands large blocks over as fresh zero pages without writing them,
// so a big field costs nothing until it is used. The field starts on a cache
// line: calloc's own address is 16 bytes past one, and the kernel copies
// into and out of a misaligned chunk buffer measurably slower.
constexpr std::size_t kFieldAlignment = 64;

// Near SIZE_MAX the added alignment room would wrap to a tiny request, so such sizes take the
// no-memory path instead. block_ is declared before bytes_ and is therefore set when bytes_ reads
// it.
FixedText::FixedText(std::size_t size)
    : size_(size),
      block_(size > SIZE_MAX - kFieldAlignment
                 ? nullptr
                 : static_cast<unsigned char*>(std::calloc(size + kFieldAlignment, 1))),
      bytes_(block_.get()) {
  if (!block_) {
    size_ = 0;
    return;
  }
  // An address 16 past a boundary moves 48 bytes on. The shift is at most 63, so the field still
  // fits in the 64 extra bytes. block_ keeps the unshifted address, the one free() needs.
  const auto misalignment = reinterpret_cast<std::uintptr_t>(bytes_) % kFieldAlignment;
  if (misalignment != 0) bytes_ += kFieldAlignment - misalignment;
}

FixedText::FixedText(FixedText&& other) noexcept
    : size_(std::exchange(other.size_, 0)),
      block_(std::move(other.block_)),
      bytes_(std::exchange(other.bytes_, nullptr)) {}

// Taking over the new block frees the target's old one, which ends every view or pointer into it.
FixedText& FixedText::operator=(FixedText&& other) noexcept {
  size_ = std::exchange(other.size_, 0);
  block_ = std::move(other.block_);
  bytes_ = std::exchange(other.bytes_, nullptr);
  return *this;
}

void FixedText::Free::operator()(unsigned char* block) const { std::free(block); }

std::int32_t TextLength(std::string_view text) {
  return static_cast<std::int32_t>(text.size());
}

ByteString MidPart(ErrorNumber& error, std::string_view text, std::int32_t start,
                   std::int32_t count) {
  // With `start` inside the text substr cannot throw, and it trims `count` itself: start 4, count
  // 10 of "abcde" gives "de".
  if (start < 1 || count < 1 || static_cast<std::size_t>(start) > text.size()) {
    return ByteString();
  }
  return Guarded(error, [&] {
    return ByteString(text.substr(static_cast<std::size_t>(start) - 1,
                                  static_cast<std::size_t>(count)));
  });
}

ByteString ExtractBeforeAny(ErrorNumber& error, std::int32_t start,
                            std::string_view text, std::string_view set) {
  if (start < 1 || static_cast<std::size_t>(start) > text.size()) return ByteString();
  const auto from = static_cast<std::size_t>(start);
  const std::size_t found = FindAny(text, from, set);
  // `end` is the 1-based position just past the part. For "ab,cd" cut at "," from 1 it is 3,
  // giving 2 bytes; without a match it is 6, giving all 5.
  const std::size_t end = found == 0 ? text.size() + 1 : found;
  return Guarded(error, [&] { return ByteString(text.substr(from - 1, end - from)); });
}

ByteString RemainAfterAny(ErrorNumber& error, std::int32_t start,
                          std::string_view text, std::string_view set) {
  if (start < 1 || static_cast<std::size_t>(start) > text.size()) return ByteString();
  const std::size_t found = FindAny(text, static_cast<std::size_t>(start), set);
  if (found == 0) return ByteString();
  // The 1-based position of the match is also the 0-based index of the byte after it, so nothing
  // is added. A match on the last byte gives substr(size), which is valid and empty.
  return Guarded(error, [&] { return ByteString(text.substr(found)); });
}

ByteString LowerCase(ErrorNumber& error, std::string_view text) {
  return Guarded(error, [&] {
    ByteString result(text);
    for (char& byte : result) {
      // char may be signed; without the cast, bytes from 0x80 up would index before the table.
      byte = static_cast<char>(kLowerTable[static_cast<unsigned char>(byte)]);
    }
    return result;
  });
}

bool SameText(std::string_view a, std::string_view b) { return a == b; }

std::int32_t MatchKeyword(std::string_view text,
                          std::initializer_list<std::string_view> keywords) {
  std::int32_t index = 0;
  for (std::string_view keyword : keywords) {
    ++index;
    if (SameText(text, keyword)) return index;
  }
  return 0;
}

ByteString ByteToString(ErrorNumber& error, std::int32_t value) {
  return Guarded(error, [&] { return ByteString(1, static_cast<char>(value & 0xFF)); });
}

ByteString ReplaceAll(ErrorNumber& error, std::string_view search,
                      std::string_view replacement, std::string_view text) {
  // An empty `search` must not reach the loops below: it matches everywhere and would never move
  // them forward.
  if (search.empty() || text.empty() || search.size() > text.size()) {
    return Guarded(error, [&] { return ByteString(text); });
  }
  std::int64_t occurrences = 0;
  for (std::size_t at = text.find(search); at != std::string_view::npos;
       at = text.find(search, at + search.size())) {
    ++occurrences;
  }
  // Signed, since a shorter replacement makes the difference negative. Replacing "," by "--" in
  // "a,b,c" gives 5 + 2 * (2 - 1) = 7.
  const std::int64_t length =
      static_cast<std::int64_t>(text.size()) +
      occurrences * (static_cast<std::int64_t>(replacement.size()) -
                     static_cast<std::int64_t>(search.size()));
  // Checked before anything is allocated; a result must keep a length that fits in std::int32_t.
  if (length >= (std::int64_t{1} << 31)) {
    RecordError(error, errnum::kBadParameter);
    return ByteString();
  }
  return Guarded(error, [&] {
    ByteString result;
    result.reserve(static_cast<std::size_t>(length));
    std::size_t done = 0;
    for (std::size_t at = text.find(search); at != std::string_view::npos;
         at = text.find(search, done)) {
      result.append(text.substr(done, at - done)).append(replacement);
      done = at + search.size();
    }
    result.append(text.substr(done));
    return result;
  });
}

void AssignFixed(FixedText& target, std::string_view text) {
  const std::size_t copied = std::min(target.Size(), text.size());
  std::copy_n(text.data(), copied, reinterpret_cast<char*>(target.Data()));
  std::fill(target.Data() + copied, target.Data() + target.Size(),
            static_cast<unsigned char>(' '));
}

void OverwriteAt(FixedText& target, std::int32_t position, std::int32_t count,
                 std::string_view source) {
  if (position < 1 || count < 1 || static_cast<std::size_t>(position) > target.Size()) {
    return;
  }
  const auto offset = static_cast<std::size_t>(position) - 1;
  // `position` is within the field, so the subtraction cannot wrap. Position 9, count 5 and source
  // "abc" in a 10-byte field copy min(5, 3, 2) = 2 bytes.
  const std::size_t copied = std::min(
      {static_cast<std::size_t>(count), source.size(), target.Size() - offset});
  std::copy_n(source.data(), copied, reinterpret_cast<char*>(target.Data()) + offset);
}

}  // namespace tidy
