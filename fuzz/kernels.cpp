// Every translation kernel this processor can run against ReplaceAny, the
// plain one-byte-at-a-time replacement, at every alignment. Input: a mode
// byte, an alignment byte, then by mode
//   0: a length and a replacement text, as "-char" gives it ("crlf" when bit 2 of the mode is set);
//   1: a length L and two sets of L bytes, any bytes;
//   2: as 0, then a byte value and what it becomes instead (tables next to the short kinds);
//   3: a count K of 0-5, K bytes left out of the from set (kept, as TAB, LF and CR
//      by "-lines"), a length and a replacement text;
// and the rest is the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "driver/driver_state.h"
#include "kernels/kernels.h"
#include "driver/translation.h"

namespace {

using namespace tidy;

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}
  unsigned char Byte() {
    if (rest_.empty()) return 0;
    const auto byte = static_cast<unsigned char>(rest_.front());
    rest_.remove_prefix(1);
    return byte;
  }
  std::string_view Bytes(std::size_t count) {
    const std::string_view taken = rest_.substr(0, count);
    rest_.remove_prefix(taken.size());
    return taken;
  }
  std::string_view Rest() const { return rest_; }

 private:
  std::string_view rest_;
};

[[noreturn]] void Fail(const char* what, Isa isa) {
  std::fprintf(stderr, "%s (%s)\n", what, std::string(IsaName(isa)).c_str());
  std::abort();
}

// The two sets the options give, built here from the rules, and checked
// against what BuildReplaceSets builds.
void SetsOfSettings(std::string_view text, bool crlf, std::string& from, std::string& to) {
  from.clear();
  for (int value = 0; value < 256; ++value) {
    if (value < 32 || value > 126) from += static_cast<char>(crlf ? 0 : value);
  }
  to.clear();
  while (!text.empty() && to.size() < 161) to += text;
  to.resize(161, ' ');
  FilterSettings settings;
  settings.ReplacementText = std::string(text);
  settings.CrlfFlag = crlf ? 1 : 0;
  ErrorNumber error;
  const ReplaceSets sets = BuildReplaceSets(error, settings);
  if (sets.ReplaceFromSet.View() != from || sets.ReplaceToSet.View() != to) {
    Fail("BuildReplaceSets built other sets", Isa::kScalar);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input input(data, size);
  const unsigned char mode = input.Byte();
  const std::size_t align = input.Byte() % 64;
  std::string from, to;
  switch (mode % 4) {
    case 0:
    case 2:
      SetsOfSettings(input.Bytes(input.Byte()), (mode & 4) != 0, from, to);
      if (mode % 4 == 2) {
        // The whole table as sets: every byte value, then one entry changed.
        const TranslationTable table = CompileTable(from, to);
        from.clear();
        for (int value = 0; value < 256; ++value) from += static_cast<char>(value);
        to.assign(table.begin(), table.end());
        const unsigned char value = input.Byte();
        to[value] = static_cast<char>(input.Byte());
      }
      break;
    case 3: {
      const std::string_view kept = input.Bytes(input.Byte() % 6);
      const std::string_view text = input.Bytes(input.Byte());
      for (int value = 0; value < 256; ++value) {
        if ((value < 32 || value > 126) && kept.find(static_cast<char>(value)) == kept.npos) {
          from += static_cast<char>(value);
        }
      }
      while (!text.empty() && to.size() < from.size()) to += text;
      to.resize(from.size(), ' ');
      break;
    }
    default: {
      const std::size_t length = input.Byte();
      from = input.Bytes(length);
      to = input.Bytes(length);
      to.resize(from.size(), '\0');
    }
  }
  const std::string_view text = input.Rest();
  ErrorNumber error;
  const std::string want = ReplaceAny(error, from, to, text);
  if (error.Word() != 0 || want.size() != text.size()) Fail("ReplaceAny failed", Isa::kScalar);

  const TranslationTable table = CompileTable(from, to);
  constexpr std::size_t kGuard = 80;
  std::vector<unsigned char> buffer(64 + kGuard + text.size() + kGuard);
  // The first byte at a multiple of 64, so `align` is the real alignment.
  const std::size_t skew = (64 - reinterpret_cast<std::uintptr_t>(buffer.data()) % 64) % 64;
  unsigned char* const start = buffer.data() + skew + kGuard + align;
  for (const Isa isa : AllIsas()) {
    if (!IsaSupported(isa)) continue;
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<unsigned char>(i);
    const std::vector<unsigned char> around = buffer;
    std::copy(text.begin(), text.end(), start);
    ApplyPlan(MakePlan(table, isa), start, text.size());
    if (!std::equal(want.begin(), want.end(), start, [](char a, unsigned char b) {
          return static_cast<unsigned char>(a) == b;
        })) {
      Fail("a kernel differs from ReplaceAny", isa);
    }
    const std::size_t first = static_cast<std::size_t>(start - buffer.data());
    if (!std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(first),
                    around.begin()) ||
        !std::equal(buffer.begin() + static_cast<std::ptrdiff_t>(first + text.size()), buffer.end(),
                    around.begin() + static_cast<std::ptrdiff_t>(first + text.size()))) {
      Fail("a kernel wrote outside its bytes", isa);
    }
  }
  return 0;
}
