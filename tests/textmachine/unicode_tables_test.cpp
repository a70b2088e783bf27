// The committed character table against the Unicode Character Database it
// was made from, and its lookups against a plain scan.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "textmachine/safe_rules.h"
#include "textmachine/unicode_lookup.h"

namespace tidy::testing {
namespace {

using unicode::CharClass;
using unicode::ClassOf;

// The lookups work in constant expressions.
static_assert(ClassOf(0x200B) == CharClass::kInvisible);
// A character in no range of the table is kPlain, so plain characters need no entry.
static_assert(ClassOf('a') == CharClass::kPlain);
// The lookup takes values past the last code point, 0x10FFFF, and calls them plain; callers need
// no range check first.
static_assert(ClassOf(0x10FFFF + 1) == CharClass::kPlain);
// The pair decides, not the selector alone: the same base is listed with U+FE0F and not with
// U+FE00.
static_assert(unicode::IsVariationSequence(0x2764, 0xFE0F));
static_assert(!unicode::IsVariationSequence(0x2764, 0xFE00));

const std::filesystem::path kDatabase = "/usr/share/unicode";

// Skips the test where the database (Debian's unicode-data) is not installed.
#define NEED_DATABASE()                                                                     \
  if (!std::filesystem::exists(kDatabase / "UnicodeData.txt")) {                            \
    GTEST_SKIP() << "no Unicode Character Database in " << kDatabase                        \
                 << " (Debian: apt-get install unicode-data)";                              \
  }

// Runs the generator into a temporary file and compares the result with the committed header byte
// for byte. A hand edit of the header fails it, and so does an installed database whose data gives
// another table; the versions in the message help tell the two apart.
TEST(UnicodeTables, AreWhatTheGeneratorMakesOfTheDatabase) {
#if defined(_WIN32) || defined(TIDY_EMULATED)
  GTEST_SKIP() << "the native Linux build checks the table against the database";
#else
  NEED_DATABASE();
  // Binary mode keeps line ends as they are, so the comparison is of exact bytes. A file that
  // cannot be opened reads as an empty string.
  const auto read_all = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  // An empty program probes whether python3 runs at all; without it the test is skipped, not
  // failed.
  if (std::system("python3 -c '' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  const std::filesystem::path source = TIDY_SOURCE_DIR;
  // The process id in the name keeps test processes running at the same time from overwriting each
  // other's table.
  const std::filesystem::path made =
      std::filesystem::temp_directory_path() / ("tidy_unicode_data." + std::to_string(::getpid()) + ".h");
  // The single quotes keep a path with spaces one argument of the shell.
  const std::string command = "python3 '" + (source / "tools/gen_unicode_tables.py").string() +
                              "' --ucd '" + kDatabase.string() + "' --out '" + made.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string fresh = read_all(made);
  std::filesystem::remove(made);
  const std::string committed = read_all(source / "src/textmachine/unicode_data.h");
  // Two unreadable files would both be empty and compare equal; this stops that from passing.
  ASSERT_FALSE(fresh.empty());
  // Takes the text between the key and the next quote: a line with kUnicodeVersion[] = "14.0.0"
  // gives 14.0.0.
  const auto version = [](const std::string& table) {
    const std::string key = "kUnicodeVersion[] = \"";
    const auto at = table.find(key);
    return at == std::string::npos ? std::string("none")
                                   : table.substr(at + key.size(), table.find('"', at + key.size()) -
                                                                       at - key.size());
  };
  // Not EXPECT_EQ: a difference would print two files of a thousand lines.
  EXPECT_TRUE(fresh == committed)
      << "src/textmachine/unicode_data.h (Unicode " << version(committed)
      << ") differs from what tools/gen_unicode_tables.py makes of " << kDatabase << " (Unicode "
      << version(fresh) << "): run the script and commit its output";
#endif
}

TEST(UnicodeTables, RangesAreSortedApartAndFound) {
  const auto& ranges = unicode::kCharRanges;
  for (std::size_t k = 0; k < std::size(ranges); ++k) {
    ASSERT_LE(ranges[k].first, ranges[k].last) << k;
    // kPlain is already the answer outside the ranges, so a range of that class would be a useless
    // entry.
    ASSERT_NE(ranges[k].cls, CharClass::kPlain) << k;
    if (k > 0) {
      // Strict, so ranges may touch (one ends at 5, the next starts at 6) but never share a point.
      // The scan below relies on it: its first match is then its only one.
      ASSERT_LT(ranges[k - 1].last, ranges[k].first) << k;
    }
  }
  // Every edge of every range, against a plain scan.
  const auto scan = [&](char32_t point) {
    for (const auto& range : ranges) {
      if (range.first <= point && point <= range.last) return range.cls;
    }
    return CharClass::kPlain;
  };
  for (const auto& range : ranges) {
    const std::uint32_t first = range.first;
    const std::uint32_t last = range.last;
    // The points just outside a range catch an off-by-one at either edge. For a range starting at
    // 0, first - 1 wraps to 0xFFFFFFFF, which the check below skips along with 0x110000.
    for (std::uint32_t point : {first - 1, first, last, last + 1}) {
      if (point > 0x10FFFF) continue;
      ASSERT_EQ(ClassOf(point), scan(point)) << std::hex << point;
    }
  }
  const auto& pairs = unicode::kVariationPairs;
  for (std::size_t k = 1; k < std::size(pairs); ++k) {
    // Ordered by base, then by selector; being strict, this also rules out a pair listed twice.
    ASSERT_TRUE(pairs[k - 1].base < pairs[k].base ||
                (pairs[k - 1].base == pairs[k].base && pairs[k - 1].selector < pairs[k].selector))
        << k;
  }
  for (const auto& pair : pairs) {
    EXPECT_TRUE(unicode::IsVariationSequence(pair.base, pair.selector));
  }
  // Pairs at the low and high ends of the order that are not listed: the lookup must answer false
  // there too.
  EXPECT_FALSE(unicode::IsVariationSequence(0, 0));
  EXPECT_FALSE(unicode::IsVariationSequence(0x10FFFF, 0xE01EF));
}

// The fields of the lines of a database file, comments and blank lines left
// out.
std::vector<std::vector<std::string>> Rows(const std::filesystem::path& path) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // Without a '#', find gives npos and substr keeps the whole line.
    line = line.substr(0, line.find('#'));
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    std::vector<std::string> fields;
    std::istringstream split(line);
    std::string field;
    // An empty field between two semicolons stays as "", so later columns keep their index: "a;;b"
    // gives three fields. Nothing is added for an empty end after the last semicolon: "a;b;" gives
    // two.
    while (std::getline(split, field, ';')) {
      const auto begin = field.find_first_not_of(' ');
      const auto end = field.find_last_not_of(' ');
      fields.push_back(begin == std::string::npos ? "" : field.substr(begin, end - begin + 1));
    }
    rows.push_back(fields);
  }
  return rows;
}

// {first, last} of a field such as "0600..0605".
std::pair<char32_t, char32_t> Span(const std::string& field) {
  const auto dots = field.find("..");
  // Without dots the whole field is the number, so "00AD" gives {0xAD, 0xAD}. A field that does
  // not start with a hex number makes stoul throw.
  const auto first = static_cast<char32_t>(std::stoul(field.substr(0, dots), nullptr, 16));
  return {first, dots == std::string::npos
                     ? first
                     : static_cast<char32_t>(std::stoul(field.substr(dots + 2), nullptr, 16))};
}

// Whether -safe replaces `point` between two Latin letters, away from the
// start of the input.
bool ReplacedAmongLetters(char32_t point) {
  // A new filter for each point, so no state carries over from the last one; the 'x' fed first
  // matters because a BOM is kept at the start of the input.
  SafeFilter filter;
  filter.Feed('x');
  const SafeStep step = filter.Feed(point);
  const SafeStep next = filter.Feed('x');
  // A held character has no verdict of its own yet; it comes with the step of the character after
  // it, as released_verdict.
  return step.held ? next.released_verdict.replace : step.verdict.replace;
}

// The format, control and separator characters above U+007F (general
// categories Cf, Cc, Zl, Zp): each is replaced where no script or emoji
// needs it, except the format characters that are drawn.
TEST(UnicodeTables, ReplaceTheFormatControlAndSeparatorCharacters) {
  // The skip returns from the function it stands in, so the macro belongs in the test body, not in
  // a helper.
  NEED_DATABASE();
  std::map<char32_t, std::string> category;
  for (const auto& row : Rows(kDatabase / "UnicodeData.txt")) {
    const std::string& cat = row.at(2);
    if (cat == "Cf" || cat == "Cc" || cat == "Zl" || cat == "Zp") {
      const char32_t point = Span(row.at(0)).first;
      if (point > 0x7F) category[point] = cat;
    }
  }
  std::map<char32_t, std::string> age;
  for (const auto& row : Rows(kDatabase / "DerivedAge.txt")) {
    const auto [first, last] = Span(row.at(0));
    // Ranges are spread out point by point, so that a single character can be looked up below.
    for (char32_t point = first; point <= last; ++point) age[point] = row.at(1);
  }
  std::set<char32_t> drawn;
  for (const auto& row : Rows(kDatabase / "PropList.txt")) {
    if (row.at(1) != "Prepended_Concatenation_Mark") continue;
    const auto [first, last] = Span(row.at(0));
    for (char32_t point = first; point <= last; ++point) drawn.insert(point);
  }
  // An empty set would mean the property was not found in the file, and the comparison with the
  // kept characters would mislead.
  ASSERT_FALSE(drawn.empty());

  std::size_t replaced = 0;
  std::size_t old = 0;
  std::size_t old_replaced = 0;
  std::set<char32_t> kept;
  for (const auto& [point, cat] : category) {
    const bool gone = ReplacedAmongLetters(point);
    replaced += gone;
    if (!gone) kept.insert(point);
    // Those of Unicode 14.0 and before.
    const std::string& since = age.at(point);
    // Compares the major version only: "14.0" gives 14 and counts, "15.1" gives 15 and does not.
    // Characters added later thus leave the fixed total below alone.
    if (std::stoi(since.substr(0, since.find('.'))) <= 14) {
      ++old;
      old_replaced += gone;
    }
  }
  // Equality works both ways: a kept character that is not drawn fails, and so does a drawn one
  // that is replaced.
  EXPECT_EQ(kept, drawn);
  std::cout << "Unicode " << unicode::kUnicodeVersion << ": " << replaced << " of "
            << category.size() << " format, control and separator characters above U+007F replaced, "
            << kept.size() << " kept (Prepended_Concatenation_Mark); of the " << old
            << " of Unicode 14.0: " << old_replaced << " replaced\n";
  EXPECT_EQ(old, 197u);  // Cc, Cf, Zl and Zp above U+007F in Unicode 14.0
}

}  // namespace
}  // namespace tidy::testing
