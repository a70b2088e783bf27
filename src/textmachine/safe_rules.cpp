/*
 * Judges text one code point at a time and says which are kept and which replaced. Feed first
 * settles what is held through Release, then asks Judge about the new point, then records the
 * outcome with After for the next call; tags that continue a held sequence are handled before that
 * path. The order matters, because Judge reads the previous-unit fields that Release may just have
 * rewritten. One call can both release earlier characters and hold its own.
 */
#include "textmachine/safe_rules.h"

#include <cstddef>
#include <iterator>

#include "textmachine/unicode_lookup.h"

namespace tidy {
namespace {

using unicode::CharClass;

constexpr SafeVerdict kKeep{false, FindingClass::kControl};

constexpr SafeVerdict Replace(FindingClass cls) { return {true, cls}; }

// Candidate sets are 32-bit words indexed by a shift of k, so a 33rd sequence would shift out of
// range.
static_assert(std::size(unicode::kTagSequences) <= 32, "one bit per tag sequence");

// Letters, marks and digits of the scripts where joiners matter.
constexpr bool IsJoiningWord(CharClass cls) {
  return cls == CharClass::kJoiningWord || cls == CharClass::kVirama;
}

// What a variation selector may follow: a character that is drawn, not a
// space.
constexpr bool IsBase(CharClass cls) {
  return KeptAnywhere(cls) && cls != CharClass::kSpace && cls != CharClass::kVisibleFormat;
}

// A selector after another selector fails the IsBase test, so a base takes at most one.
constexpr bool IsSelectorAfter(char32_t base, CharClass base_class, char32_t selector) {
  if (!IsBase(base_class)) return false;
  if (unicode::IsVariationSequence(base, selector)) return true;
  if (selector == 0xFE0E || selector == 0xFE0F) {
    return base_class == CharClass::kEmoji || base_class == CharClass::kEmojiModifier;
  }
  return selector >= 0xE0100 && selector <= 0xE01EF && base_class == CharClass::kIdeograph;
}

// The bit of each tag sequence of `base`.
constexpr std::uint32_t TagSequencesOf(char32_t base) {
  std::uint32_t bits = 0;
  for (std::size_t k = 0; k < std::size(unicode::kTagSequences); ++k) {
    if (unicode::kTagSequences[k].base == base) bits |= std::uint32_t{1} << k;
  }
  return bits;
}

// Of `candidates`, those whose tag number `at` (from 0) is `tag`, or that
// end before it when `tag` is the cancel tag.
constexpr std::uint32_t Matching(std::uint32_t candidates, std::uint32_t at, char32_t tag) {
  // With letters "ab", the expected tags are U+E0061 at 0, U+E0062 at 1 and U+E007F at 2.
  std::uint32_t left = 0;
  for (std::size_t k = 0; k < std::size(unicode::kTagSequences); ++k) {
    // Skipping dropped candidates also keeps the read in bounds: `at` may lie past the terminator
    // of a shorter sequence that has already failed.
    if ((candidates >> k & 1) == 0) continue;
    const char* letters = unicode::kTagSequences[k].letters;
    const char32_t expected =
        letters[at] == '\0' ? 0xE007F : 0xE0000 + static_cast<unsigned char>(letters[at]);
    if (expected == tag) left |= std::uint32_t{1} << k;
  }
  return left;
}

}  // namespace

SafeStep SafeFilter::Feed(char32_t point) {
  const CharClass cls = unicode::ClassOf(point);
  SafeStep step;
  if (holding_ == Holding::kTags && (cls == CharClass::kTag || cls == CharClass::kCancelTag)) {
    const std::uint32_t left = Matching(tag_candidates_, tag_matched_, point);
    // The limit on tag_matched_ keeps held_count_ within kMaxHeld.
    if (left != 0 && cls == CharClass::kTag && tag_matched_ < unicode::kMaxTagLetters) {
      tag_candidates_ = left;
      ++tag_matched_;
      ++held_count_;
      step.held = true;
      return step;
    }
    if (left != 0 && cls == CharClass::kCancelTag) {
      step.released = held_count_;
      step.released_verdict = kKeep;
      step.verdict = kKeep;
      holding_ = Holding::kNothing;
      held_count_ = 0;
      After(point, cls, true);
      // After has just cleared this, since a cancel tag is no emoji class; setting it again lets a
      // ZWJ follow the finished flag.
      emoji_tail_ = true;
      return step;
    }
  }
  // A tag that fits no candidate also arrives here: the held tags are replaced, so it follows a
  // replaced unit and cannot start a new sequence.
  Release(point, cls, step);
  bool hold = false;
  const SafeVerdict verdict = Judge(point, cls, hold);
  // Set only after Judge, which keeps a BOM only while this is still false.
  started_ = true;
  if (hold) {
    step.held = true;
    held_count_ = 1;
    return step;
  }
  step.verdict = verdict;
  After(point, cls, !verdict.replace);
  return step;
}

SafeStep SafeFilter::FeedReplaced(FindingClass cls) {
  SafeStep step;
  // No character: nothing held is kept before it.
  Release(0xFFFFFFFF, CharClass::kInvisible, step);
  step.verdict = Replace(cls);
  started_ = true;
  After(0xFFFFFFFF, CharClass::kInvisible, false);
  return step;
}

SafeStep SafeFilter::Finish() {
  SafeStep step;
  Release(0xFFFFFFFF, CharClass::kInvisible, step);
  *this = SafeFilter();
  return step;
}

// For CR CR LF, the second CR releases the first as replaced and is held itself; the LF then
// releases it as kept.
void SafeFilter::Release(char32_t point, CharClass cls, SafeStep& step) {
  if (holding_ == Holding::kNothing) return;
  bool keep = false;
  FindingClass why = FindingClass::kInvisible;
  char32_t held = 0;
  CharClass held_class = CharClass::kInvisible;
  switch (holding_) {
    case Holding::kCr:
      keep = point == '\n';
      why = FindingClass::kControl;
      held = '\r';
      held_class = CharClass::kControl;
      break;
    case Holding::kJoiner:
      keep = (joiner_after_word_ && IsJoiningWord(cls)) ||
             (joiner_after_emoji_ && cls == CharClass::kEmoji);
      // Judge stored the joiner itself here when it began holding it.
      held = previous_;
      held_class = previous_class_;
      break;
    case Holding::kTags:
      // Any tag will do: After records it as not kept, and Judge looks at the previous unit only
      // if it was kept.
      held = 0xE0020;
      held_class = CharClass::kTag;
      break;
    case Holding::kNothing:
      break;
  }
  step.released = held_count_;
  step.released_verdict = keep ? kKeep : Replace(why);
  holding_ = Holding::kNothing;
  held_count_ = 0;
  After(held, held_class, keep);
}

// When `hold` is set, Feed ignores the returned verdict, and the real one comes from a later step.
SafeVerdict SafeFilter::Judge(char32_t point, CharClass cls, bool& hold) {
  const bool after_kept = started_ && previous_kept_;
  switch (cls) {
    case CharClass::kControl:
      if (point == '\t' || point == '\n') return kKeep;
      if (point == '\r') {
        holding_ = Holding::kCr;
        hold = true;
      }
      return Replace(FindingClass::kControl);
    case CharClass::kC1:
      return Replace(FindingClass::kC1);
    case CharClass::kBidi:
    case CharClass::kBidiMark:
      return Replace(FindingClass::kBidi);
    case CharClass::kSeparator:
      return Replace(FindingClass::kSeparator);
    case CharClass::kBom:
      return started_ ? Replace(FindingClass::kInvisible) : kKeep;
    case CharClass::kZwnj:
    case CharClass::kZwj:
      // Nothing that follows can change this case, so the joiner is not held.
      if (after_kept && previous_class_ == CharClass::kVirama) return kKeep;
      joiner_after_word_ = after_kept && IsJoiningWord(previous_class_);
      joiner_after_emoji_ = after_kept && cls == CharClass::kZwj && emoji_tail_;
      if (joiner_after_word_ || joiner_after_emoji_) {
        holding_ = Holding::kJoiner;
        hold = true;
        // The joiner is what the one after it will follow.
        previous_ = point;
        previous_class_ = cls;
      }
      return Replace(FindingClass::kInvisible);
    case CharClass::kVariation:
      if (after_kept && IsSelectorAfter(previous_, previous_class_, point)) return kKeep;
      return Replace(FindingClass::kInvisible);
    case CharClass::kTag:
      if (after_kept && StartsTags(point)) {
        holding_ = Holding::kTags;
        // previous_ stays the base while tags are held.
        tag_candidates_ = Matching(TagSequencesOf(previous_), 0, point);
        tag_matched_ = 1;
        hold = true;
      }
      return Replace(FindingClass::kInvisible);
    case CharClass::kCancelTag:
    case CharClass::kInvisible:
      return Replace(FindingClass::kInvisible);
    // A class without a case above is kept, so a new class to be replaced needs its own case.
    default:
      static_assert(KeptAnywhere(CharClass::kPlain));
      return kKeep;
  }
}

bool SafeFilter::StartsTags(char32_t point) const {
  return Matching(TagSequencesOf(previous_), 0, point) != 0;
}

void SafeFilter::After(char32_t point, CharClass cls, bool kept) {
  // Read before it is overwritten: a kept selector inherits the tail, so emoji, U+FE0F, ZWJ, emoji
  // stays whole.
  const bool tail = emoji_tail_;
  previous_ = point;
  previous_class_ = cls;
  previous_kept_ = kept;
  emoji_tail_ = kept && (cls == CharClass::kEmoji || cls == CharClass::kEmojiModifier ||
                         (cls == CharClass::kVariation && tail));
}

}  // namespace tidy
