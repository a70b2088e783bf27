// The levels of the text machine, chosen once from this build's list
// (textmachine/text_levels.h, made by CMake from TIDY_TEXT_LEVELS), and the
// setup every level shares.
#include <iterator>

#include "kernels/level_list.h"
#include "textmachine/level.h"
#include "textmachine/rules.h"
#include "textmachine/squeeze.h"
#include "textmachine/text_levels.h"

namespace tidy {

namespace text {
#define TIDY_DECLARE_TEXT_LEVEL(name, file) extern const TextLevel file##_text_level;
TIDY_TEXT_LEVELS(TIDY_DECLARE_TEXT_LEVEL)
#undef TIDY_DECLARE_TEXT_LEVEL
}  // namespace text

namespace {

#define TIDY_NAMED_TEXT_LEVEL(name, file) levels::Named<text::TextLevel>{#name, &text::file##_text_level},
constexpr levels::Named<text::TextLevel> kNamed[] = {TIDY_TEXT_LEVELS(TIDY_NAMED_TEXT_LEVEL)};
#undef TIDY_NAMED_TEXT_LEVEL
constexpr levels::List<text::TextLevel, TextIsa, std::size(kNamed)> kLevels(kNamed);

}  // namespace

std::span<const TextIsa> AllTextIsas() { return kLevels.All(); }

bool TextIsaSupported(TextIsa isa) { return kLevels.Supported(isa); }

TextIsa BestTextIsa() {
  static const TextIsa best = kLevels.Best();
  return best;
}

std::string_view TextIsaName(TextIsa isa) { return kLevels.Name(isa); }

text::CleanText TextLevelFor(TextIsa isa, const TextSetup& setup) {
  if (!TextIsaSupported(isa)) isa = BestTextIsa();
  // The levels know the rules of utf8 and escapes, and some keep_sgr; safe
  // and drop run through the plain machine.
  if (setup.rules.safe || setup.rules.drop) return nullptr;
  return kLevels[isa].clean_for(setup);
}

text::KeptText TextKeptFor(TextIsa isa, const TextSetup& setup) {
  if (!TextIsaSupported(isa)) isa = BestTextIsa();
  const text::TextLevel& level = kLevels[isa];
  return level.kept_for != nullptr ? level.kept_for(setup) : nullptr;
}

text::Squeeze TextSqueezeFor(TextIsa isa) {
  if (!TextIsaSupported(isa)) isa = BestTextIsa();
  const text::Squeeze squeeze = kLevels[isa].squeeze;
  return squeeze != nullptr ? squeeze : text::SqueezePortable;
}

TextSetup MakeTextSetup(const TranslationPlan& plan, unsigned char escape_byte, TextRules rules) {
  TextSetup setup;
  setup.plan = plan;
  setup.rules = rules;
  if (rules.safe) setup.rules.utf8 = setup.rules.escapes = true;
  if (!setup.rules.escapes) setup.rules.keep_sgr = false;
  setup.escape_byte = escape_byte;
  setup.printable_stays = true;
  for (std::size_t value = 0; value < 256; ++value) {
    const unsigned char alone = plan.table[value];
    setup.part[value] = alone == value ? escape_byte : alone;
    if (value >= 32 && value <= 126) setup.printable_stays = setup.printable_stays && alone == value;
  }
  const unsigned char part_of_text = setup.part[text::kCsiOpener];
  setup.whole_fill = setup.printable_stays && setup.part[text::kOpener] == part_of_text;
  // One byte for all that change, with a few controls that stay: the bytes
  // to replace go in one store.
  setup.uniform_byte = plan.kind == MappingKind::kOneByte ? plan.byte : -1;
  setup.kept_controls.fill(' ');
  for (std::size_t k = 0; k < plan.kept_count; ++k) {
    setup.kept_controls[k] = plan.kept[k];
    if (plan.kept[k] >= 0x80) setup.uniform_byte = -1;
    setup.kept_below_16 = setup.kept_below_16 && plan.kept[k] < 16;
    if (plan.kept[k] < 32) setup.kept_controls_bits |= std::uint32_t{1} << plan.kept[k];
  }
  setup.same_fill = setup.whole_fill && setup.uniform_byte == part_of_text;
  return setup;
}

}  // namespace tidy
