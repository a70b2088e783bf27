// Why a run of bytes is replaced, as -check reports it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tidy {

enum class FindingClass : std::uint8_t {
  kControl,    // C0 controls and DEL
  kC1,         // U+0080-U+009F (with -utf8), bytes 0x80-0x9F (without)
  kEscape,     // one escape sequence
  kIllFormed,  // bytes of no well-formed UTF-8 character
  kBidi,       // embeddings, overrides, isolates; LRM, RLM, ALM with -safe
  kSeparator,  // U+2028, U+2029
  kInvisible,  // format and invisible characters (-safe)
  kNonAscii,   // any other byte above 126 (without -utf8)
};

inline constexpr std::size_t kFindingClasses = 8;

inline constexpr std::array<std::string_view, kFindingClasses> kFindingClassNames = {
    "control", "c1", "escape", "ill-formed", "bidi", "separator", "invisible", "non-ascii"};

constexpr std::string_view FindingClassName(FindingClass cls) {
  return kFindingClassNames[static_cast<std::size_t>(cls)];
}

}  // namespace tidy
