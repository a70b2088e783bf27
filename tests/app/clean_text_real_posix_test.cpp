// The program with -lines -utf8 -esc on text as people have it: a typescript
// of coloured ls, grep and dpkg -l output (tests/data), UTF-8 prose in several
// scripts, and any files named in TIDY_REAL_TEXT (separated by ':'), judged
// by what a reader of the copy may count on, with a reading of the input of
// its own: same length, no ESC, no control but TAB, LF and CR, no C1,
// bidirectional or separator character, valid UTF-8, and every printable,
// well-formed character outside an escape sequence as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/spawn.h"
#include "support/temp_dir.h"

namespace tidy::testing {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// The character at `at`: its length and code point, or length 0 where the
// bytes there are no well-formed UTF-8.
struct Character {
  std::size_t length = 0;
  char32_t value = 0;
};

Character Decode(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) {
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u;
  };
  const unsigned lead = byte(0);
  if (lead < 0x80) return {1, lead};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return {};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {};
    value = (value << 6) | (byte(i) & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {};
  return {length, value};
}

bool Hidden(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029;
}

// Where the escape sequences of `text` are, as terminals read them: a mark
// for each byte inside one. Only the forms real output holds are read.
std::vector<bool> Sequences(const std::string& text) {
  std::vector<bool> inside(text.size(), false);
  const auto at_byte = [&](std::size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
  };
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = at;
    std::size_t body = 0;  // where the part after the introducer starts
    char kind = 0;
    if (at_byte(at) == 0x1B) {
      const unsigned next = at_byte(at + 1);
      body = at + 2;
      kind = next == '[' ? '[' : (next == ']' || next == 'P' || next == 'X' || next == '^' || next == '_') ? ']' : 'e';
      if (kind == 'e') body = at + 1;
    }
    // A C1 control opens nothing: xterm, tmux and libvterm ignore the C1
    // forms decoded from UTF-8, and show the text after them.
    if (kind == '[') {
      end = body;
      while (at_byte(end) >= 0x30 && at_byte(end) <= 0x3F) ++end;
      while (at_byte(end) >= 0x20 && at_byte(end) <= 0x2F) ++end;
      if (at_byte(end) >= 0x40 && at_byte(end) <= 0x7E) ++end;
    } else if (kind == ']') {
      end = body;
      while (end < text.size() && at_byte(end) != 7 && at_byte(end) != 10 && at_byte(end) != 0x1B) ++end;
      if (at_byte(end) == 7) ++end;
      if (at_byte(end) == 0x1B && at_byte(end + 1) == '\\') end += 2;
    } else if (kind == 'e') {
      end = body;
      while (at_byte(end) >= 0x20 && at_byte(end) <= 0x2F) ++end;
      if (at_byte(end) >= 0x30 && at_byte(end) <= 0x7E) ++end;
    }
    if (end == at) {
      ++at;
      continue;
    }
    for (std::size_t i = at; i < end; ++i) inside[i] = true;
    at = end;
  }
  return inside;
}

void ExpectCleanCopy(const std::string& input, const std::string& output) {
  ASSERT_EQ(output.size(), input.size());
  const std::vector<bool> inside = Sequences(input);
  for (std::size_t at = 0; at < output.size();) {
    const Character c = Decode(output, at);
    ASSERT_NE(c.length, 0u) << "ill-formed UTF-8 in the copy at " << at;
    EXPECT_TRUE(c.value >= 0x20 || c.value == '\t' || c.value == '\n' || c.value == '\r')
        << "control " << static_cast<unsigned>(c.value) << " at " << at;
    EXPECT_NE(c.value, 0x7Fu) << "at " << at;
    EXPECT_FALSE(Hidden(c.value)) << "U+" << std::hex << static_cast<unsigned>(c.value) << " at " << at;
    at += c.length;
  }
  std::size_t kept = 0;
  for (std::size_t at = 0; at < input.size();) {
    const Character c = Decode(input, at);
    const bool printable = c.length != 0 && (c.value >= 0x20 && c.value != 0x7F) && !Hidden(c.value);
    if (!inside[at] && printable) {
      EXPECT_EQ(output.substr(at, c.length), input.substr(at, c.length)) << "character at " << at;
      ++kept;
    }
    at += c.length != 0 ? c.length : 1;
  }
  EXPECT_GT(kept, input.size() / 4) << "hardly any text: not the input meant";
}

std::string Cleaned(const std::string& input) {
  TempDir dir;
  const std::string in = dir.Path() + "/in";
  const std::string out = dir.Path() + "/out";
  std::ofstream(in, std::ios::binary) << input;
  const ChildResult run = RunChild({TIDY_BINARY, in, out, "-lines", "-utf8", "-esc"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return ReadAll(out);
}

TEST(CleanRealText, ATypescriptOfColouredCommands) {
  const std::string input = ReadAll(std::string(TIDY_SOURCE_DIR) + "/tests/data/ls_grep_dpkg.typescript");
  ASSERT_NE(input.find("\x1b[01;31m"), std::string::npos) << "the typescript has its colours";
  const std::string output = Cleaned(input);
  ExpectCleanCopy(input, output);
  // What grep marked stands as a word, not glued to the rest of a sequence.
  int words = 0;
  for (std::size_t at = output.find("error"); at != std::string::npos; at = output.find("error", at + 1)) {
    EXPECT_TRUE(output[at - 1] == ' ' || output[at - 1] == '\n') << "at " << at;
    ++words;
  }
  EXPECT_EQ(words, 3);  // the command line, and the two lines grep printed
  EXPECT_NE(output.find("\xe7\x94\xb0\xe4\xb8\xad\xe5\xa4\xaa\xe9\x83\x8e"), std::string::npos);
}

TEST(CleanRealText, ProseInSeveralScriptsWithItsTraps) {
  std::string input =
      "Na\xc3\xafve r\xc3\xa9sum\xc3\xa9 \xe2\x80\x94 \xe2\x80\x9cquoted\xe2\x80\x9d, \xd0\x9f\xd1\x80"
      "\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82, \xce\xba\xcf\x8c\xcf\x83\xce\xbc\xce\xb5, "
      "\xe7\x94\xb0\xe4\xb8\xad\xe5\xa4\xaa\xe9\x83\x8e, \xf0\x9f\x98\x80\n"
      "user \xe2\x80\xae" "evil\xe2\x80\xac name\xc2\x85 line\xe2\x80\xa8sep \xff\xfe stray\x80 cut\xe2\x82\n"
      "\x1b]0;window title\x07\x1b[1;31mred\x1b[0m \xc2\x9b" "1mC1\xc2\x9c \x1b(B\ttab\r\n";
  // Long enough for every path between the vector loops' ends.
  std::string text;
  while (text.size() < 100'000) text += input;
  ExpectCleanCopy(text, Cleaned(text));
}

// Files from the machine, for a look at real inputs:
// TIDY_REAL_TEXT=/usr/share/doc/x/copyright:typescript build/tests_app ...
TEST(CleanRealText, FilesNamedInTheEnvironment) {
  const char* names = std::getenv("TIDY_REAL_TEXT");
  if (names == nullptr) GTEST_SKIP() << "set TIDY_REAL_TEXT to files to check";
  std::stringstream list(names);
  for (std::string name; std::getline(list, name, ':');) {
    SCOPED_TRACE(name);
    const std::string input = ReadAll(name);
    ExpectCleanCopy(input, Cleaned(input));
  }
}

}  // namespace
}  // namespace tidy::testing
