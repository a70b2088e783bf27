#include "text/command_tail.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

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

// The rules of the C runtime of Windows, with the examples of its
// documentation among the cases.
TEST(SplitArguments, SplitsAsTheCRuntimeOfWindows) {
  struct Case {
    std::string tail;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"", {}},
      {" \t  ", {}},
      {"in out", {"in", "out"}},
      {"  in \t out  ", {"in", "out"}},  // runs of blanks once, none at the ends
      {"in\x01x out\r\n", {"in\x01x", "out\r\n"}},  // only space and tab separate
      {"\"a b c\" d e", {"a b c", "d", "e"}},
      {"\"ab\\\"c\" \"\\\\\" d", {"ab\"c", "\\", "d"}},
      {"a\\\\\\b d\"e f\"g h", {"a\\\\\\b", "de fg", "h"}},
      {"a\\\\\\\"b c d", {"a\\\"b", "c", "d"}},
      {"a\\\\\\\\\"b c\" d e", {"a\\\\b c", "d", "e"}},
      {"a\"b\"\" c d", {"ab\" c d"}},  // "" inside quotes: a quote, still quoted
      {"\"\" \"\" x", {"", "", "x"}},  // empty arguments stay
      {"\"My Documents\\log.txt\" clean.txt", {"My Documents\\log.txt", "clean.txt"}},
      {"C:\\dir\\ \"C:\\My Dir\\\\\" x", {"C:\\dir\\", "C:\\My Dir\\", "x"}},
      {"\"-char= \" \"-char=\"\"\"", {"-char= ", "-char=\""}},
      {"in out -char=\" \"", {"in", "out", "-char= "}},  // a quoted part inside one
      {"\"open to the end", {"open to the end"}},
      {"trail\\", {"trail\\"}},
      {"\\\\?\\C:\\x \\\\server\\share", {"\\\\?\\C:\\x", "\\\\server\\share"}},
      {"\x80\xFF \"\xE9 t\"", {"\x80\xFF", "\xE9 t"}},
  };
  for (const Case& c : cases) {
    ErrorNumber error;
    const std::vector<ByteString> got = SplitArguments(error, c.tail);
    EXPECT_EQ(got, std::vector<ByteString>(c.arguments.begin(), c.arguments.end())) << c.tail;
    EXPECT_EQ(PeekErrorNumber(error), 0) << c.tail;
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
