// -check as a gate runs it: the findings on standard output, a summary a
// file on standard error, the exit code a script tests.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/spawn.h"
#include "support/temp_dir.h"

namespace tidy::testing {
namespace {

const std::string kBinary = TIDY_BINARY;

struct CheckCase {
  std::string command;  // after the program, in the fixture's folder
  int exit_code;
  std::string out;
  std::string err;
};

void RunCases(const TempDir& dir, const std::vector<CheckCase>& cases) {
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.command);
    const ChildResult r = RunShell("cd '" + dir.Path() + "' && " + c.command);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Check, FindingsLinesSummariesAndExitCodes) {
  TempDir dir;
  WriteFileBytes(dir / "bad.txt", "ok\nbel\a\a here\n\xe9t\xe9\n");
  WriteFileBytes(dir / "clean.txt", "fine\tline\n");
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
  const std::string t = "'" + kBinary + "' ";
  const std::string bad =
      "bad.txt:2:4: control at byte 6 (2 bytes: 07 07)\n"
      "bad.txt:3:1: non-ascii at byte 14 (1 bytes: e9)\n"
      "bad.txt:3:3: non-ascii at byte 16 (1 bytes: e9)\n";
  const std::string bad_summary = "bad.txt: 3 findings: 1 control, 2 non-ascii\n";
  RunCases(dir, {
      {t + "-check -lines clean.txt", 0, "", "clean.txt: no findings\n"},
      {t + "-check -lines bad.txt", 10, bad, bad_summary + "ErrorLevel: 10\n"},
      // Without -lines the line ends and the TAB are findings too.
      {t + "-check clean.txt", 10,
       "clean.txt:1:5: control at byte 4 (1 bytes: 09)\n"
       "clean.txt:1:10: control at byte 9 (1 bytes: 0a)\n",
       "clean.txt: 2 findings: 2 control\nErrorLevel: 10\n"},
      // The options may stand anywhere; a name beginning with "/" is a file.
      {t + "bad.txt -lines -check " + dir.Path() + "/clean.txt", 10, bad,
       bad_summary + dir.Path() + "/clean.txt: no findings\nErrorLevel: 10\n"},
      {t + "-check=json -lines -max=1 bad.txt", 10,
       "{\"name\":\"bad.txt\",\"line\":2,\"column\":4,\"offset\":6,\"length\":2,"
       "\"class\":\"control\",\"bytes\":\"0707\",\"truncated\":false}\n",
       "bad.txt: 3 findings (1 shown): 1 control, 2 non-ascii\nErrorLevel: 10\n"},
      {t + "--check=JSON -lines -max=0 bad.txt", 10, "",
       "bad.txt: 3 findings (0 shown): 1 control, 2 non-ascii\nErrorLevel: 10\n"},
      // Standard input, by no name or "-", as grep names it.
      {"printf 'a\\033b' | " + t + "-check", 10,
       "(standard input):1:2: control at byte 1 (1 bytes: 1b)\n",
       "(standard input): 1 finding: 1 control\nErrorLevel: 10\n"},
      {"printf 'ab' | " + t + "-check - clean.txt -lines", 0, "",
       "(standard input): no findings\nclean.txt: no findings\n"},
      // A file that cannot be read: its line, the others still checked, its
      // code over 10 (the set was not checked whole).
      {t + "-check -lines gone.txt bad.txt folder clean.txt", 1, bad,
       "No input file: gone.txt: No such file or directory\n" + bad_summary +
           "No input file: folder: Permission denied\nclean.txt: no findings\nErrorLevel: 1\n"},
      // A read that fails at once (/proc/self/mem at offset 0): 4, the file
      // after it still checked.
      {t + "-check -lines /proc/self/mem clean.txt", 4, "",
       "Read failed: /proc/self/mem: Input/output error\nclean.txt: no findings\nErrorLevel: 4\n"},
  });
  // Nothing was written beside the inputs.
  EXPECT_EQ(RunShell("ls -A '" + dir.Path() + "'").out, "bad.txt\nclean.txt\nfolder\n");
}

// With the text rules: columns in characters, the classes of -safe, a kept
// colour no finding, and what would replace a byte changing nothing found.
TEST(Check, TheTextRulesFindWhatTheyWouldReplace) {
  TempDir dir;
  // A Trojan Source line (RLO, LRI), a smuggled Tags string, a BOM in mid-
  // file, a bare CR, a colour.
  WriteFileBytes(dir / "ts.c",
                 "int main() {\n"
                 "  if (\xc3\xa9 \xe2\x80\xae\xe2\x81\xa6 ) {\n"
                 "  x = \"ab\xf3\xa0\x81\x89\xf3\xa0\x81\x87" "cd\";\n"
                 "\xef\xbb\xbfok\rFAILED \x1b[31mred\x1b[m\n");
  const std::string t = "'" + kBinary + "' ";
  const std::string safe =
      "ts.c:2:9: bidi at byte 22 (6 bytes: e2 80 ae e2 81 a6)\n"
      "ts.c:3:10: invisible at byte 42 (8 bytes: f3 a0 81 89 f3 a0 81 87)\n"
      "ts.c:4:1: invisible at byte 55 (3 bytes: ef bb bf)\n"
      "ts.c:4:4: control at byte 60 (1 bytes: 0d)\n";
  RunCases(dir, {
      {t + "-check -safe ts.c", 10,
       safe + "ts.c:4:12: escape at byte 68 (5 bytes: 1b 5b 33 31 6d)\n"
              "ts.c:4:20: escape at byte 76 (3 bytes: 1b 5b 6d)\n",
       "ts.c: 6 findings: 1 control, 2 escape, 1 bidi, 2 invisible\nErrorLevel: 10\n"},
      // The colours kept: not findings.
      {t + "-check -safe -esc=sgr ts.c", 10, safe,
       "ts.c: 4 findings: 1 control, 1 bidi, 2 invisible\nErrorLevel: 10\n"},
      // -lines -utf8 -esc keeps the invisible characters and the CR.
      {t + "-check -lines -utf8 -esc=sgr -max=1 ts.c", 10,
       "ts.c:2:9: bidi at byte 22 (6 bytes: e2 80 ae e2 81 a6)\n",
       "ts.c: 1 finding: 1 bidi\nErrorLevel: 10\n"},
      // What replaces or removes a byte changes nothing found.
      {t + "-check -safe -esc=sgr -ichar=0 ts.c", 10, safe,
       "ts.c: 4 findings: 1 control, 1 bidi, 2 invisible\nErrorLevel: 10\n"},
      {t + "-check -safe -esc=sgr -drop ts.c", 10, safe,
       "ts.c: 4 findings: 1 control, 1 bidi, 2 invisible\nErrorLevel: 10\n"},
  });
}

// A finding cut by the end of a read chunk (1,024,000 bytes) is one, where
// it begins; lines and columns go on across chunks.
TEST(Check, AFindingAcrossTheChunkEndIsOne) {
  TempDir dir;
  std::string text(1024000 - 2, 'a');
  text[10] = '\n';
  text += "\x01\x02\x03\x04zz\n\x7f";
  WriteFileBytes(dir / "big", text);
  const ChildResult r = RunChild({kBinary, "-check", "-lines", dir / "big"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_EQ(r.out, dir / "big" + ":2:1023988: control at byte 1023998 (4 bytes: 01 02 03 04)\n" +
                       dir / "big" + ":3:1: control at byte 1024005 (1 bytes: 7f)\n");
}

// With -utf8 and -esc a clean chunk is passed whole; a character or a
// sequence cut by a chunk's end is still judged whole, and the columns
// count characters across chunks.
TEST(Check, CleanChunksCharactersAndSequencesAcrossChunkEnds) {
  TempDir dir;
  std::string text(1024000 - 1, 'a');
  text += "\xc3\xa9";  // cut by the first chunk's end
  const std::size_t escape_at = 2 * 1024000 - 2;
  text.append(escape_at - text.size(), 'b');
  text += "\x1b[31mx\n\xe2\x80\xae.\n";  // the sequence cut by the second chunk's end
  WriteFileBytes(dir / "big", text);
  const std::string column = std::to_string(escape_at - 1 + 1);  // the two bytes of e-acute are one
  const ChildResult r = RunChild({kBinary, "-check", "-lines", "-utf8", "-esc", dir / "big"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_EQ(r.out, dir / "big" + ":1:" + column + ": escape at byte " + std::to_string(escape_at) +
                       " (5 bytes: 1b 5b 33 31 6d)\n" + dir / "big" + ":2:1: bidi at byte " +
                       std::to_string(escape_at + 7) + " (3 bytes: e2 80 ae)\n");
  EXPECT_EQ(r.err, dir / "big" + ": 2 findings: 1 escape, 1 bidi\nErrorLevel: 10\n");
}

// Options that mean nothing together end with 7 before any file is read,
// whatever their order, naming the one that does not fit.
TEST(Check, CombinationsThatMeanNothingEndWithSeven) {
  TempDir dir;
  WriteFileBytes(dir / "in", "a\x01");
  const std::string t = "'" + kBinary + "' ";
  const auto seven = [](const std::string& line) { return line + "\nErrorLevel: 7\n"; };
  RunCases(dir, {
      {t + "-max=3 in out", 7, "", seven("Invalid option: -max=3: only with -check")},
      {t + "-check -max=x in", 7, "", seven("Invalid option: -max=x: a number of findings, 0 or more")},
      {t + "-check -max= in", 7, "", seven("Invalid option: -max=: a number of findings, 0 or more")},
      {t + "-check=xml in", 7, "", seven("Invalid option: -check=xml: -check takes no value or =json")},
      {t + "-check -i in", 7, "", seven("Invalid option: -i: -check writes no file")},
      {t + "-oprompt in -check", 7, "", seven("Invalid option: -oprompt: -check writes no file")},
      {t + "-drop -char=. in out", 7, "",
       seven("Invalid option: -char=.: -drop removes the bytes, nothing replaces them")},
      {t + "-ichar=65 in out -drop", 7, "",
       seven("Invalid option: -ichar=65: -drop removes the bytes, nothing replaces them")},
      {t + "-crlf -safe in out", 7, "", seven("Invalid option: -crlf: -safe replaces more than -crlf lets pass")},
      // The "--" form of a flag takes its word, and nothing else.
      {t + "--esc=rgb in out", 7, "", seven("Invalid option: --esc=rgb")},
      {t + "--drop=yes in out", 7, "", seven("Invalid option: --drop=yes")},
  });
  EXPECT_EQ(RunShell("ls -A '" + dir.Path() + "'").out, "in\n");
}

}  // namespace
}  // namespace tidy::testing
