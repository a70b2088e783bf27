/*
 * Pins the exact bytes that the text services return, chiefly through tables of edge cases.
 * Positions count from 1, and a start outside the text gives the empty text rather than being
 * moved into range. Services that take an ErrorNumber report failure through it beside an empty
 * result, so the tables check that its word is still 0 after success, and one test checks that
 * success does not clear an earlier error. The FixedText tests build a field, fill it with
 * AssignFixed, change it with OverwriteAt and read it back. NUL is an ordinary byte throughout,
 * which is why literals holding one carry the `s` suffix.
 */
#include "text/byte_string.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

namespace tidy {
namespace {

using namespace std::string_literals;

// The count is cut to what is left: start 2 with count 5 in "abc" gives the two bytes "bc". A zero
// or negative count, like a start of 0 or one past the end, gives the empty text and records no
// error.
TEST(MidPartTest, TakesAtMostCountBytesFromStart) {
  struct Case {
    std::string text;
    std::int32_t start;
    std::int32_t count;
    std::string expected;
  };
  const Case cases[] = {
      {"-x", 1, 1, "-"},     {"abc", 2, 5, "bc"}, {"abc", 3, 1, "c"},
      {"abc", 4, 1, ""},     {"abc", 1, 0, ""},   {"abc", 0, 2, ""},
      {"abc", 2, -1, ""},    {"", 1, 1, ""},      {"a\0b"s, 2, 2, "\0b"s},
      {"abc", 1, 9, "abc"},
  };
  for (const Case& c : cases) {
    ErrorNumber error;
    EXPECT_EQ(MidPart(error, c.text, c.start, c.count), c.expected)
        << c.text << " from " << c.start << " count " << c.count;
    EXPECT_EQ(error.Word(), 0);
  }
}

// The driver takes an option's name from position 2 up to the first "=" or
// ":", and its value after that byte.
TEST(OptionSplitTest, NameAndValueAtFirstEqualsOrColon) {
  // A field too short to have a name, such as "-" or "", gives two empty parts, because position 2
  // lies past its end. Later delimiters belong to the value, so "-char=a=b" gives "a=b".
  struct Case {
    std::string field;
    std::string name;
    std::string value;
  };
  const Case cases[] = {
      {"-ichar=65", "ichar", "65"}, {"-char", "char", ""},    {"-char=", "char", ""},
      {"-char=a=b", "char", "a=b"}, {"/CHAR:x", "CHAR", "x"}, {"-char:=x", "char", "=x"},
      {"-=x", "", "x"},             {"-", "", ""},            {"", "", ""},
  };
  for (const Case& c : cases) {
    ErrorNumber error;
    EXPECT_EQ(ExtractBeforeAny(error, 2, c.field, "=:"), c.name) << c.field;
    // The value is scanned for from position 1, not 2, with the same result here since no field
    // starts with a delimiter. In "-ichar=65" the "=" is byte 7, so the name is bytes 2 to 6 and
    // the value starts at byte 8.
    EXPECT_EQ(RemainAfterAny(error, 1, c.field, "=:"), c.value) << c.field;
    EXPECT_EQ(error.Word(), 0);
  }
}

TEST(ExtractBeforeAnyTest, StartAndSetEdges) {
  ErrorNumber error;
  EXPECT_EQ(ExtractBeforeAny(error, 1, "abc", ""), "abc");  // an empty set finds nothing
  EXPECT_EQ(ExtractBeforeAny(error, 2, "a=b=c", "="), "");  // delimiter right at start
  // The scan starts at the "b" in position 3, so the "=" before it is not seen and the one in
  // position 4 ends the part.
  EXPECT_EQ(ExtractBeforeAny(error, 3, "a=b=c", "="), "b");
  EXPECT_EQ(ExtractBeforeAny(error, 0, "abc", "="), "");
  EXPECT_EQ(ExtractBeforeAny(error, 4, "abc", "="), "");
  // Without the suffix the set would be an empty text, which matches nothing, and the NUL would
  // not be found.
  EXPECT_EQ(ExtractBeforeAny(error, 1, "ab\0cd"s, "\0"s), "ab");
}

TEST(RemainAfterAnyTest, StartAndSetEdges) {
  ErrorNumber error;
  // When nothing is found there is no remainder, whereas ExtractBeforeAny hands back the whole
  // text for the same input.
  EXPECT_EQ(RemainAfterAny(error, 1, "abc", ""), "");
  EXPECT_EQ(RemainAfterAny(error, 1, "abc=", "="), "");  // delimiter is the last byte
  EXPECT_EQ(RemainAfterAny(error, 3, "a=b=c", "="), "c");  // the scan begins at start
  EXPECT_EQ(RemainAfterAny(error, 0, "a=b", "="), "");
  EXPECT_EQ(RemainAfterAny(error, 4, "a=b", "="), "");
  EXPECT_EQ(RemainAfterAny(error, 1, "ab\0cd"s, "\0"s), "cd");
}

TEST(LowerCaseTest, FoldsOnlyTheFixedTable) {
  ErrorNumber error;
  EXPECT_EQ(LowerCase(error, "OPrompt"), "oprompt");
  EXPECT_EQ(LowerCase(error, ""), "");

  // Every byte value is folded in one call. The expected text starts as the identity, and the
  // bytes that must change are then overwritten, so a byte folded by mistake shows up as well as
  // one missed.
  std::string all(256, '\0');
  std::string expected(256, '\0');
  for (int i = 0; i < 256; ++i) {
    all[i] = expected[i] = static_cast<char>(i);
  }
  for (int c = 'A'; c <= 'Z'; ++c) expected[c] = static_cast<char>(c + 32);
  // Each pair is a byte above 0x7F and what it becomes. Other bytes in that range must come back
  // unchanged, whatever the locale's own case rules say.
  const int pairs[][2] = {{0x80, 0x87}, {0x8E, 0x84}, {0x8F, 0x86}, {0x90, 0x82},
                          {0x99, 0x94}, {0x9A, 0x81}, {0xA5, 0xA4}};
  for (const auto& pair : pairs) expected[pair[0]] = static_cast<char>(pair[1]);

  const std::string lowered = LowerCase(error, all);
  // Stops the test on a wrong size, since the loop below indexes all 256 bytes.
  ASSERT_EQ(lowered.size(), 256u);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(static_cast<unsigned char>(lowered[i]), static_cast<unsigned char>(expected[i]))
        << "byte " << i;
  }
  EXPECT_EQ(error.Word(), 0);
}

TEST(SameTextTest, ExactBytesAndLength) {
  // Neither case nor trailing spaces are forgiven, and the comparison goes on past a NUL: "a\0b"
  // and "a\0c" differ in their third byte.
  struct Case {
    std::string a;
    std::string b;
    bool same;
  };
  const Case cases[] = {
      {"y", "y", true},       {"", "", true},          {"y", "yes", false},
      {"Y", "y", false},      {"y ", "y", false},      {"", "y", false},
      {"a\0b"s, "a\0b"s, true}, {"a\0b"s, "a\0c"s, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameText(c.a, c.b), c.same) << c.a << " / " << c.b;
  }
}

TEST(MatchKeywordTest, IndexOfFirstExactMatch) {
  // The result counts from 1 in list order, which leaves 0 free to mean no match. Reordering the
  // list therefore changes the numbers.
  const auto match = [](std::string_view text) {
    return MatchKeyword(text, {"oprompt", "crlf", "char", "ichar"});
  };
  EXPECT_EQ(match("oprompt"), 1);
  EXPECT_EQ(match("crlf"), 2);
  EXPECT_EQ(match("char"), 3);
  EXPECT_EQ(match("ichar"), 4);
  EXPECT_EQ(match("chars"), 0);
  EXPECT_EQ(match("ICHAR"), 0);
  EXPECT_EQ(match(""), 0);
  // With the keyword listed twice, the lower index wins.
  EXPECT_EQ(MatchKeyword("a", {"b", "a", "a"}), 2);
}

TEST(ByteToStringTest, OneByteOfTheValue) {
  ErrorNumber error;
  // 0 must give one NUL byte, not an empty text. 128 and 255 are negative where char is signed,
  // hence the unsigned comparison below.
  for (std::int32_t value : {0, 9, 65, 127, 128, 255}) {
    const std::string text = ByteToString(error, value);
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(static_cast<unsigned char>(text[0]), value);
  }
  EXPECT_EQ(error.Word(), 0);
}

TEST(ReplaceAllTest, NonOverlappingLeftToRight) {
  // The search goes on after the bytes just matched and never looks into the replacement: "aa" to
  // "a" in "aaaa" makes two replacements and gives "aa", not "a". An empty search text matches
  // nowhere, so the text comes back as it was.
  struct Case {
    std::string search;
    std::string replacement;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"\t", " ", "a\t\tb", "a  b"},
      {"aa", "b", "aaa", "ba"},
      {"aa", "a", "aaaa", "aa"},
      {"a", "xyz", "banana", "bxyznxyznxyz"},
      {"ab", "", "abab", ""},
      {"", "x", "abc", "abc"},
      {"abcd", "x", "abc", "abc"},
      {"q", "z", "abc", "abc"},
      {"x", "y", "", ""},
      {"\0"s, " ", "a\0b\0"s, "a b "},
  };
  for (const Case& c : cases) {
    ErrorNumber error;
    EXPECT_EQ(ReplaceAll(error, c.search, c.replacement, c.text), c.expected) << c.text;
    EXPECT_EQ(error.Word(), 0);
  }
}

TEST(ReplaceAllTest, ResultOfTwoGigabytesIsRefused) {
  // 65536 occurrences each growing by 32767 bytes: exactly 2^31 bytes.
  const std::string text(65536, 'a');
  // The replacement is 32768 bytes for one byte searched. The result would be one byte longer than
  // the largest signed 32-bit number.
  const std::string replacement(32768, 'b');
  ErrorNumber error;
  EXPECT_EQ(ReplaceAll(error, "a", replacement, text), "");
  // The refusal is recorded as error 5, apart from the empty text, which alone could also be a
  // valid result.
  EXPECT_EQ(PeekErrorNumber(error), 5);
}

TEST(ServicesTest, SuccessLeavesAnEarlierErrorAlone) {
  ErrorNumber error;
  RecordError(error, 53);
  // The whole word is kept and compared, so a change to any part of it would be noticed, not just
  // a different error number.
  const std::uint16_t before = error.Word();
  // The results of these calls are dropped, as the error word is what is being tested.
  MidPart(error, "abcdefghijklmnopqrstuvwxyz", 2, 20);
  ExtractBeforeAny(error, 2, "-ichar=65", "=:");
  RemainAfterAny(error, 1, "-ichar=65", "=:");
  LowerCase(error, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  ByteToString(error, 65);
  ReplaceAll(error, "a", "bb", "aaaaaaaaaaaaaaaaaaaaaa");
  EXPECT_EQ(error.Word(), before);
}

TEST(FixedTextTest, StartsAsNulBytesOnACacheLine) {
  // Small and large (the chunk buffer's size) fields come from different
  // places in the allocator; both must start on a 64-byte boundary.
  for (const std::size_t size : {std::size_t{5}, std::size_t{1024032}}) {
    const FixedText field(size);
    // Checked first, because the comparison with `size` NUL bytes means little for a field of
    // another size.
    ASSERT_EQ(field.Size(), size);
    EXPECT_EQ(field.Text(), std::string(size, '\0'));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(field.Data()) % 64, 0u) << size;
  }
}

TEST(FixedTextTest, AMoveTakesTheFieldAndLeavesTheSourceEmpty) {
  FixedText source(1024032);
  AssignFixed(source, "abc");
  // Taken before the move, since the source gives a null pointer afterwards. Finding the same
  // address in the target proves that the bytes were handed over, not copied.
  const unsigned char* const field = source.Data();
  FixedText target(std::move(source));
  EXPECT_EQ(target.Data(), field);
  // The fourth byte is the fill that AssignFixed put after "abc", so the contents came along with
  // the address.
  EXPECT_EQ(target.View().substr(0, 4), "abc ");
  EXPECT_EQ(source.Size(), 0u);  // NOLINT(bugprone-use-after-move): the moved-from state is promised
  EXPECT_EQ(source.Data(), nullptr);  // NOLINT(bugprone-use-after-move)

  FixedText other(5);
  // The target of this assignment already has a field of 5 bytes, which must give way to the
  // larger one, size included.
  other = std::move(target);
  EXPECT_EQ(other.Data(), field);
  EXPECT_EQ(other.Size(), 1024032u);
  EXPECT_EQ(target.Size(), 0u);  // NOLINT(bugprone-use-after-move)
}

TEST(AssignFixedTest, CopiesThenFillsWithSpaces) {
  // The field keeps its size: longer text is cut at the end, shorter text is padded there. A field
  // of size 0 takes nothing.
  struct Case {
    std::size_t size;
    std::string text;
    std::string expected;
  };
  // The 483 bytes turn from x to y exactly at the field's size, so a single y in the result would
  // mean a cut in the wrong place.
  const std::string long_text = std::string(161, 'x') + std::string(322, 'y');
  const Case cases[] = {
      {161, "", std::string(161, ' ')},
      {161, long_text, std::string(161, 'x')},
      {5, "abc", "abc  "},
      {5, "abcde", "abcde"},
      {3, "a\0b"s, "a\0b"s},
      {0, "abc", ""},
  };
  for (const Case& c : cases) {
    FixedText field(c.size);
    AssignFixed(field, c.text);
    EXPECT_EQ(field.Text(), c.expected) << c.size << " <- " << c.text.size() << " bytes";
  }
}

TEST(OverwriteAtTest, CopiesInsideTheTargetOnly) {
  // The number of bytes copied is the least of the count, the source's length and the room from
  // the position to the end. Position 4 of 5 leaves room for 2, so "XYZ" with count 9 stores "XY".
  // A position outside the field stores nothing.
  struct Case {
    std::int32_t position;
    std::int32_t count;
    std::string source;
    std::string expected;
  };
  const Case cases[] = {
      {5, 1, "Z", "abcdZ"},  // the last byte
      {6, 1, "Z", "abcde"},  // just past the end
      {2, 2, "XYZ", "aXYde"},  // count limits
      {2, 9, "XY", "aXYde"},  // source limits
      {4, 9, "XYZ", "abcXY"},  // target end limits
      {1, 0, "XYZ", "abcde"},
      {0, 1, "X", "abcde"},
      {3, 1, "", "abcde"},
  };
  for (const Case& c : cases) {
    // A new field for each case, so that no case sees the bytes written by the one before.
    FixedText field(5);
    AssignFixed(field, "abcde");
    OverwriteAt(field, c.position, c.count, c.source);
    EXPECT_EQ(field.Text(), c.expected)
        << "position " << c.position << " count " << c.count << " source " << c.source;
  }
}

TEST(TextLengthTest, CountsEveryByte) {
  EXPECT_EQ(TextLength(""), 0);
  // The NUL in the middle does not end the count.
  EXPECT_EQ(TextLength("a\0\xFF"s), 3);
}

}  // namespace
}  // namespace tidy
