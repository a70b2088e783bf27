/*
 * Checks how text is cut into fields at single delimiter bytes, with FieldCount giving the size
 * for a FieldArray that SplitFields then fills. Both calls must get the same text and delimiters
 * for the size to fit. Runs of delimiters are not merged and quotes mean nothing here.
 */
#include "text/fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tidy {
namespace {

using namespace std::string_literals;

// Elements are numbered from 1, so the loop includes Count() itself.
std::vector<std::string> Elements(const FieldArray& fields) {
  std::vector<std::string> result;
  for (std::int32_t k = 1; k <= fields.Count(); ++k) result.push_back(fields(k));
  return result;
}

TEST(FieldsTest, CountAndSplitAtEveryDelimiterByte) {
  // A text with n delimiter bytes has n + 1 fields: "a  b" has two spaces and gives "a", "" and
  // "b". The empty text is one empty field.
  struct Case {
    std::string text;
    std::string delimiters;
    std::vector<std::string> fields;
  };
  const Case cases[] = {
      {"a b", " ", {"a", "b"}},
      {"a  b", " ", {"a", "", "b"}},
      {" a", " ", {"", "a"}},
      {"a ", " ", {"a", ""}},
      {" ", " ", {"", ""}},
      {"", " ", {""}},
      {"in.txt   out.txt -ichar=65", " ", {"in.txt", "", "", "out.txt", "-ichar=65"}},
      {"in out  ", " ", {"in", "out", "", ""}},
      {"\"my file.txt\"", " ", {"\"my", "file.txt\""}},
      {"a=b:c", "=:", {"a", "b", "c"}},
      {"a=b:c", ":==", {"a", "b", "c"}},  // order and repetition in the set do not matter
      {"a\tb c", " ", {"a\tb", "c"}},
      {"a\0b"s, "\0"s, {"a", "b"}},
  };
  for (const Case& c : cases) {
    const std::int32_t count = FieldCount(c.text, c.delimiters);
    ASSERT_EQ(count, static_cast<std::int32_t>(c.fields.size())) << c.text;
    FieldArray fields(count);
    ErrorNumber error;
    SplitFields(error, fields, c.text, c.delimiters);
    EXPECT_EQ(Elements(fields), c.fields) << c.text;
    EXPECT_EQ(error.Word(), 0);
  }
}

TEST(FieldsTest, EmptySetIsOneFieldAndLeavesTheArrayAlone) {
  EXPECT_EQ(FieldCount("a b", ""), 1);
  FieldArray fields(2);
  // Old values are stored first so that any write by SplitFields would show.
  fields(1) = "old1";
  fields(2) = "old2";
  ErrorNumber error;
  SplitFields(error, fields, "a b", "");
  EXPECT_EQ(Elements(fields), (std::vector<std::string>{"old1", "old2"}));
}

TEST(FieldsTest, ArraySizeDecidesHowManyFieldsAreTaken) {
  ErrorNumber error;
  FieldArray smaller(2);
  SplitFields(error, smaller, "a b c", " ");
  // The last element holds its own field, never the rest of the text.
  EXPECT_EQ(Elements(smaller), (std::vector<std::string>{"a", "b"}));

  FieldArray larger(4);
  // Elements beyond the last field must be emptied, not left with their old values.
  for (std::int32_t k = 1; k <= 4; ++k) larger(k) = "old";
  SplitFields(error, larger, "a b", " ");
  EXPECT_EQ(Elements(larger), (std::vector<std::string>{"a", "b", "", ""}));
}

TEST(FieldArrayTest, HasAtLeastOneEmptyElement) {
  // A size of 0 is raised to 1.
  EXPECT_EQ(FieldArray(0).Count(), 1);
  const FieldArray fields(3);
  EXPECT_EQ(Elements(fields), (std::vector<std::string>{"", "", ""}));
}

}  // namespace
}  // namespace tidy
