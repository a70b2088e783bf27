// -drop, -esc=sgr and -safe through the whole program: what the text
// machine leaves undecided at the end of a chunk is decided by the next,
// from a file as from a pipe, and -drop's shorter output is written whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/spawn.h"
#include "support/temp_dir.h"

namespace tidy::testing {
namespace {

const std::string kBinary = TIDY_BINARY;
constexpr std::size_t kChunk = 1024000;

// `count` bytes of plain lines, with `piece` placed so that it straddles the
// end of each of the first three chunks (starting `before` bytes ahead).
std::string Straddling(const std::string& piece, std::size_t before, std::string* kept,
                       const std::string& piece_out) {
  std::string text;
  kept->clear();
  for (std::size_t chunk = 1; chunk <= 3; ++chunk) {
    while (text.size() < chunk * kChunk - before) {
      const char c = text.size() % 61 == 60 ? '\n' : static_cast<char>('a' + text.size() % 26);
      text += c;
      *kept += c;
    }
    text += piece;
    *kept += piece_out;
  }
  text += "end\n";
  *kept += "end\n";
  return text;
}

TEST(TextOptionsCli, WhatAChunkEndCutsIsDecidedWholeFromAFileAndFromAPipe) {
  TempDir dir;
  const struct {
    std::string options;
    std::string piece;      // what straddles each chunk's end
    std::string piece_out;  // what the copy holds for it
    std::size_t before;
  } cases[] = {
      // An overstrike, a colour sequence and controls removed.
      {"-drop -lines -utf8 -esc", "N\bNA\bA\x1b[1;31m\x01\x02z", "NAz", 3},
      // A colour kept byte for byte, a title replaced.
      {"-lines -utf8 -esc=sgr", "\x1b[38;2;255;0;0mX\x1b]0;t\x07", "\x1b[38;2;255;0;0mX      ", 5},
      // A ZWJ family kept; a zero-width space and a bare CR replaced.
      {"-safe", "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9 \xe2\x80\x8b\r.",
       "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9     .", 6},
      {"-safe -drop", "o\r\xe2\x80\x8bk\r\n", "ok\r\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    std::string want;
    const std::string text = Straddling(c.piece, c.before, &want, c.piece_out);
    WriteFileBytes(dir / "in", text);
    const ChildResult file = RunShell("'" + kBinary + "' '" + (dir / "in") + "' '" + (dir / "out") +
                                      "' " + c.options);
    ASSERT_EQ(file.exit_code, 0) << file.err;
    EXPECT_TRUE(ReadFileBytes(dir / "out") == want);
    const ChildResult pipe =
        RunShell("cat '" + (dir / "in") + "' | '" + kBinary + "' " + c.options + " | cmp - '" +
                 (dir / "out") + "'");
    EXPECT_EQ(pipe.exit_code, 0) << pipe.out;
  }
}

// -drop keeps the concatenation promise: a file cut at line ends gives the
// outputs of its pieces, one after the other.
TEST(TextOptionsCli, DropOfPiecesCutAtLineEndsIsTheDropOfTheWhole) {
  TempDir dir;
  const std::string lines[] = {"N\bNAME\x1b[1m\n", "\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\\n",
                               "_\bu\x01\xe2\x80\x8b\n", "\x1b]0;unterminated\n", "after\n"};
  std::string whole;
  for (const std::string& line : lines) whole += line;
  WriteFileBytes(dir / "whole", whole);
  std::string pieces;
  for (const std::string& line : lines) {
    WriteFileBytes(dir / "piece", line);
    pieces += RunChild({kBinary, dir / "piece", "-drop", "-safe"}).out;
  }
  const ChildResult r = RunChild({kBinary, dir / "whole", "-drop", "-safe"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, pieces);
  EXPECT_EQ(r.out, "NAME\nlink\nu\n\nafter\n");
}

}  // namespace
}  // namespace tidy::testing
