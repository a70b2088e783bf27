/*
 * Turns the replacement options into a byte table and applies it. Two sets are paired by position:
 * one lists the byte values outside 32-126 in increasing order, the other repeats the replacement
 * text, so those bytes take the text's bytes in turn. BuildReplaceSets makes the sets,
 * PlanTranslation compiles them into a plan, and TranslateInPlace runs it over a buffer.
 * FillRepeat and ReplaceAny record a failure in the ErrorNumber and return an empty text.
 */
#include "driver/translation.h"

#include <new>

namespace tidy {

namespace {
bool IsLineByte(std::int32_t value) { return value == 9 || value == 10 || value == 13; }
}  // namespace

ReplaceSets BuildReplaceSets(ErrorNumber& error, const FilterSettings& settings) {
  ReplaceSets sets;
  AssignFixed(sets.ReplaceToSet, FillRepeat(error, kSetSize, settings.ReplacementText));
  // The from set stays all NUL here, so only NUL is found, at place 1, and takes the text's first
  // byte.
  if (settings.CrlfFlag != 0) return sets;
  std::int32_t place = 0;
  for (std::int32_t value = 0; value <= 255; ++value) {
    if (value >= 32 && value <= 126) continue;
    // Places count from 1 and advance for skipped line bytes too: 31 gets place 32, 127 place 33
    // and 255 place 161.
    ++place;
    // With "lines" the places of TAB, LF and CR keep their NUL, which the
    // search finds first at place 1: those three are never found and pass,
    // while every other byte keeps its place in the cycle of the text.
    if (settings.LinesFlag != 0 && IsLineByte(value)) continue;
    OverwriteAt(sets.ReplaceFromSet, place, 1, ByteToString(error, value));
  }
  return sets;
}

TextRules TextRulesOf(const FilterSettings& settings) {
  TextRules rules;
  rules.utf8 = settings.Utf8Flag != 0;
  rules.escapes = settings.EscapeFlag != 0;
  rules.safe = settings.SafeFlag != 0;
  rules.keep_sgr = settings.KeepSgr != 0;
  rules.drop = settings.DropFlag != 0;
  return rules;
}

bool ByText(const TextRules& rules) {
  return rules.utf8 || rules.escapes || rules.safe || rules.keep_sgr || rules.drop;
}

unsigned char EscapeReplacement(const ReplaceSets& sets) {
  const std::string_view to = sets.ReplaceToSet.View();
  // Index 27 counts from 0, so it is ESC's place 28; with the text "ab" it holds "b".
  return to.size() > 27 ? static_cast<unsigned char>(to[27]) : ' ';
}

TranslationPlan PlanTranslation(const ReplaceSets& sets) {
  return MakePlan(CompileTable(sets.ReplaceFromSet.View(), sets.ReplaceToSet.View()));
}

ByteString FillRepeat(ErrorNumber& error, std::int32_t count, std::string_view text) {
  if (text.empty() || count <= 0) return {};
  // Multiplied in 64 bits so the limit test sees the true size: 161 copies of 13,338,408 bytes
  // make 2,147,483,688, just over 2^31.
  const std::int64_t total = static_cast<std::int64_t>(count) * static_cast<std::int64_t>(text.size());
  if (total >= (std::int64_t{1} << 31)) {
    RecordError(error, errnum::kOutOfMemory);
    return {};
  }
  try {
    ByteString result;
    result.reserve(static_cast<std::size_t>(total));
    for (std::int32_t i = 0; i < count; ++i) result.append(text);
    return result;
  } catch (const std::bad_alloc&) {
    RecordError(error, errnum::kOutOfMemory);
    return {};
  }
}

TranslationTable CompileTable(std::string_view from_set, std::string_view to_set) {
  TranslationTable table;
  for (std::size_t value = 0; value < 256; ++value) table[value] = static_cast<unsigned char>(value);
  // Unequal sets leave the identity table, with no error recorded, unlike ReplaceAny.
  if (from_set.size() != to_set.size()) return table;
  // Walking backwards lets the first occurrence of a byte overwrite later ones.
  for (std::size_t pos = from_set.size(); pos-- > 0;) {
    // From "aba" to "xyz", "a" is first set to "z", then overwritten with "x".
    table[static_cast<unsigned char>(from_set[pos])] = static_cast<unsigned char>(to_set[pos]);
  }
  return table;
}

void TranslateInPlace(const TranslationPlan& plan, unsigned char* bytes, std::size_t count) {
  ApplyPlan(plan, bytes, count);
}

ByteString ReplaceAny(ErrorNumber& error, std::string_view from_set, std::string_view to_set,
                      std::string_view text) {
  if (from_set.size() != to_set.size()) {
    RecordError(error, errnum::kBadParameter);
    return {};
  }
  try {
    ByteString result(text);
    if (from_set.empty() || text.empty()) return result;
    for (char& byte : result) {
      const auto found = from_set.find(byte);
      if (found != std::string_view::npos) byte = to_set[found];
    }
    return result;
  } catch (const std::bad_alloc&) {
    RecordError(error, errnum::kOutOfMemory);
    return {};
  }
}

}  // namespace tidy
