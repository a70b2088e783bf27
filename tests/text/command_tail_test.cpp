#include "text/command_tail.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace tidy {
namespace {

using namespace std::string_literals;

class CommandTailTest : public ::testing::Test {
 protected:
  void TearDown() override { SetTailStart(nullptr); }
};

TEST_F(CommandTailTest, SkipsTheProgramNameInItsThreeForms) {
  struct Case {
    std::string line;
    std::string tail;
  };
  const Case cases[] = {
      // Plain name.
      {"prog", ""},
      {"prog   ", ""},
      {"prog in out", "in out"},
      {"prog  in.txt   out.txt -ichar=65", "in.txt   out.txt -ichar=65"},
      {"prog in out  ", "in out  "},
      {"prog\tin out", "\tin out"},  // a tab ends the name and starts the tail
      {"prog\x01x", "\x01x"},
      {"C:\\\"My Tools\"\\prog.exe in", "Tools\"\\prog.exe in"},
      {"prog in\"my file.txt\"", "in\"my file.txt\""},
      {"pr\xE9g \xE9t\xE9", "\xE9t\xE9"},
      {"", ""},
      // Quoted name.
      {"\"C:\\My Tools\\prog.exe\" in out", "in out"},
      {"\"prog\"in out", "in out"},
      {"\"prog\"   \tin", "\tin"},
      {"\"\" in", "in"},
      {"\"prog\"   ", ""},
      {"\"my prog in out", ""},  // never closed: all of it is the name
      {"\"", ""},
      // Empty name.
      {" in out", "in out"},
      {"   ", ""},
  };
  for (const Case& c : cases) {
    const char* line = c.line.c_str();
    const char* start = SkipProgramName(line);
    ASSERT_GE(start, line) << c.line;
    ASSERT_LE(start, line + std::strlen(line)) << c.line;
    SetTailStart(start);
    EXPECT_EQ(CommandTail(), c.tail) << c.line;
  }
}

TEST_F(CommandTailTest, EachCallGivesAFreshCopy) {
  static const char line[] = "prog in \x80\xFF out";
  SetTailStart(SkipProgramName(line));
  ByteString first = CommandTail();
  EXPECT_EQ(first, "in \x80\xFF out");
  first[0] = 'X';
  EXPECT_EQ(CommandTail(), "in \x80\xFF out");
}

TEST_F(CommandTailTest, EmptyBeforeAnyStartIsSet) { EXPECT_EQ(CommandTail(), ""); }

}  // namespace
}  // namespace tidy
