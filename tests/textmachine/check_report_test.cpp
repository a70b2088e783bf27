// The -check report: where each finding is, how it is written, what the
// summary says, and that a file handed over in any pieces reads the same.
#include "textmachine/check_report.h"
#include "textmachine/recorded_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace tidy::testing {
namespace {

using Lines = RecordedLines;

// A stretch of a file: kept, or replaced as a class.
struct Piece {
  // Built from C string literals in these tests, so a literal with a NUL byte in it would be cut
  // short there. A piece that needs one must be built with an explicit length.
  std::string bytes;
  // When false, the piece goes to Kept, and cls and opens are not read.
  bool replaced = false;
  FindingClass cls = FindingClass::kControl;
  // Makes the first part start a finding of its own even directly after another of the same class.
  // Without it, neighbours of one class join into one finding.
  bool opens = false;
};

Piece K(std::string bytes) { return {std::move(bytes)}; }
Piece R(FindingClass cls, std::string bytes) { return {std::move(bytes), true, cls}; }
// Sets opens, which R leaves false: "\x1b[1m" directly followed by "\x1b[0m" must be reported as
// two findings, while control bytes 01 and 02 03 from two R pieces become one of 3 bytes.
Piece Esc(std::string bytes) { return {std::move(bytes), true, FindingClass::kEscape, true}; }

// The pointer reaches into `text`, so it is good only while that string lives unchanged. Callers
// add their offset to it.
const auto* Bytes(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// Hands the pieces to a report for the file `name`, each cut into parts of
// at most `part` bytes (0: whole), kept parts with the number of their
// line ends when `counted`, and returns what it wrote.
Lines Report(const std::vector<Piece>& pieces, const CheckSettings& settings,
             std::size_t part = 0, const std::string& name = "f.txt", bool counted = false) {
  // The report writes its lines into this object, so it is declared first and outlives the report.
  Lines lines;
  CheckReport report(settings, lines);
  report.StartFile(name);
  for (const Piece& piece : pieces) {
    // An empty piece with `part` 0 gives a step of 0, but the loop below then has nothing to run
    // over, so it cannot hang.
    const std::size_t step = part == 0 ? piece.bytes.size() : part;
    for (std::size_t at = 0; at < piece.bytes.size(); at += step) {
      // The last part may be shorter: 5 bytes in parts of 2 go out as 2, 2 and 1.
      const std::size_t count = std::min(step, piece.bytes.size() - at);
      if (piece.replaced) {
        // Only the part at offset 0 opens. "\x1b[31m" in parts of 2 arrives as ESC [, then 31,
        // then m; if the later parts opened too, one sequence would count as three findings.
        report.Replaced(Bytes(piece.bytes) + at, count, piece.cls, piece.opens && at == 0);
      } else if (counted) {
        // Counts in this part alone, since the number has to match exactly the bytes handed over
        // with it.
        const auto line_feeds = std::count(piece.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                           piece.bytes.begin() + static_cast<std::ptrdiff_t>(at + count), '\n');
        report.Kept(Bytes(piece.bytes) + at, count, static_cast<std::uint64_t>(line_feeds));
      } else {
        report.Kept(Bytes(piece.bytes) + at, count);
      }
    }
  }
  // Needed before `lines` is read: the summary is written here, and a finding that runs to the end
  // of the file has no known length until now.
  report.EndFile();
  return lines;
}

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int k = 0; k < times; ++k) out += text;
  return out;
}

struct Case {
  const char* name;
  std::vector<Piece> pieces;
  // Chooses the unit of the columns: characters when true, bytes when false. The line and the byte
  // offset do not depend on it.
  bool utf8;
  // The exact text of all finding lines in file order, empty when there are none.
  std::string findings;
  std::string summary;
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a failing case
// instead of the raw contents of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const Case kCases[] = {
    {"escape_and_bidi_in_text",
     {K("ab"), Esc("\x1b[31m"), K("c\n"), R(FindingClass::kBidi, "\xe2\x80\xae"), K("x\n")},
     true,
     "f.txt:1:3: escape at byte 2 (5 bytes: 1b 5b 33 31 6d)\n"
     "f.txt:2:1: bidi at byte 9 (3 bytes: e2 80 ae)\n",
     "f.txt: 2 findings: 1 escape, 1 bidi\n"},
    {"columns_in_characters",
     {K("h\xc3\xa9llo \xe4\xb8\x96"), R(FindingClass::kInvisible, "\xe2\x80\x8b")},
     true, "f.txt:1:8: invisible at byte 10 (3 bytes: e2 80 8b)\n",
     "f.txt: 1 finding: 1 invisible\n"},
    {"columns_in_bytes",
     {K("h"), R(FindingClass::kNonAscii, "\xc3\xa9"), K("llo "),
      R(FindingClass::kNonAscii, "\xe4\xb8\x96\xe2\x80\x8b")},
     false,
     "f.txt:1:2: non-ascii at byte 1 (2 bytes: c3 a9)\n"
     "f.txt:1:8: non-ascii at byte 7 (6 bytes: e4 b8 96 e2 80 8b)\n",
     "f.txt: 2 findings: 2 non-ascii\n"},
    {"four_byte_characters_and_tabs",
     {K("\t\xf0\x9f\x98\x80\t"), R(FindingClass::kControl, "\x07")},
     true, "f.txt:1:4: control at byte 6 (1 bytes: 07)\n", "f.txt: 1 finding: 1 control\n"},
    {"an_ill_formed_part_is_one_column",
     {R(FindingClass::kIllFormed, "\xe2\x80"), K("A"), R(FindingClass::kIllFormed, "\x80\x80"),
      K("B"), R(FindingClass::kIllFormed, "\xed\xa0\x80"), K("C"),
      R(FindingClass::kInvisible, "\xe2\x81\xa0")},
     true,
     "f.txt:1:1: ill-formed at byte 0 (2 bytes: e2 80)\n"
     "f.txt:1:3: ill-formed at byte 3 (2 bytes: 80 80)\n"
     "f.txt:1:6: ill-formed at byte 6 (3 bytes: ed a0 80)\n"
     "f.txt:1:10: invisible at byte 10 (3 bytes: e2 81 a0)\n",
     "f.txt: 4 findings: 3 ill-formed, 1 invisible\n"},
    {"a_character_cut_by_the_line_end",
     {R(FindingClass::kIllFormed, "\xe2\x80"), K("\nX"), R(FindingClass::kC1, "\xc2\x85")},
     true, "f.txt:1:1: ill-formed at byte 0 (2 bytes: e2 80)\nf.txt:2:2: c1 at byte 4 (2 bytes: c2 85)\n",
     "f.txt: 2 findings: 1 c1, 1 ill-formed\n"},
    {"adjacent_bytes_of_one_class_are_one_finding",
     {K("a"), R(FindingClass::kControl, "\x01"), R(FindingClass::kControl, "\x02\x03"),
      R(FindingClass::kC1, "\xc2\x80"), K("b"), R(FindingClass::kControl, "\x04")},
     true,
     "f.txt:1:2: control at byte 1 (3 bytes: 01 02 03)\n"
     "f.txt:1:5: c1 at byte 4 (2 bytes: c2 80)\n"
     "f.txt:1:7: control at byte 7 (1 bytes: 04)\n",
     "f.txt: 3 findings: 2 control, 1 c1\n"},
    {"each_escape_sequence_is_one_finding",
     {Esc("\x1b[1m"), Esc("\x1b[0m"), K("ok")}, false,
     "f.txt:1:1: escape at byte 0 (4 bytes: 1b 5b 31 6d)\n"
     "f.txt:1:5: escape at byte 4 (4 bytes: 1b 5b 30 6d)\n",
     "f.txt: 2 findings: 2 escape\n"},
    {"a_replaced_line_end_moves_the_line",
     {K("one"), R(FindingClass::kControl, "\r\n\x01"), K("two\r\n"),
      R(FindingClass::kControl, "\x1b")},
     false,
     "f.txt:1:4: control at byte 3 (3 bytes: 0d 0a 01)\n"
     "f.txt:3:1: control at byte 11 (1 bytes: 1b)\n",
     "f.txt: 2 findings: 2 control\n"},
    {"cr_is_a_column_and_lf_ends_the_line",
     {K("a\r\n\r\nxy\r"), R(FindingClass::kControl, "\r")}, true,
     "f.txt:3:4: control at byte 8 (1 bytes: 0d)\n", "f.txt: 1 finding: 1 control\n"},
    {"a_long_finding_shows_its_first_32_bytes",
     {K("\n\n"), Esc("\x1b]0;" + std::string(36, 'T') + "\x07")}, false,
     "f.txt:3:1: escape at byte 2 (41 bytes: 1b 5d 30 3b" + Repeat(" 54", 28) + " ...)\n",
     "f.txt: 1 finding: 1 escape\n"},
    // Long stretches: the line ends are counted in wide steps with sums
    // that must not overflow, every byte a line end at worst.
    {"after_many_line_ends",
     {K(std::string(40000, '\n') + "ab"), R(FindingClass::kControl, "\x01"),
      K(Repeat("some words\n", 3001) + "x"), R(FindingClass::kControl, "\x02")},
     false,
     "f.txt:40001:3: control at byte 40002 (1 bytes: 01)\n"
     "f.txt:43002:2: control at byte 73015 (1 bytes: 02)\n",
     "f.txt: 2 findings: 2 control\n"},
    {"no_findings", {K("all\tfine\n")}, true, "", "f.txt: no findings\n"},
    {"empty_file", {}, false, "", "f.txt: no findings\n"},
};

class CheckText : public ::testing::TestWithParam<Case> {};

TEST_P(CheckText, FindsEachWhereItIs) {
  const Case& c = GetParam();
  // The defaults give the text form and print all findings of these cases, so only utf8 is set.
  CheckSettings settings;
  settings.utf8 = c.utf8;
  const Lines whole = Report(c.pieces, settings);
  EXPECT_EQ(whole.findings, c.findings);
  EXPECT_EQ(whole.summaries, c.summary);
  // Handed over a byte at a time, or in pieces of 2 or 3 bytes, the same;
  // also with the line ends of each kept part counted by the caller.
  for (const bool counted : {false, true}) {
    // Part 0 hands over whole pieces, which is a new run only when counted. A step of 2 cuts e2 80
    // ae after its second byte, and a step of 3 cuts a four-byte character.
    for (std::size_t part : {0u, 1u, 2u, 3u}) {
      const Lines cut = Report(c.pieces, settings, part, "f.txt", counted);
      EXPECT_EQ(cut.findings, c.findings) << "in parts of " << part << (counted ? ", counted" : "");
      EXPECT_EQ(cut.summaries, c.summary) << "in parts of " << part << (counted ? ", counted" : "");
    }
  }
}

// GoogleTest makes this part of the test's name, so case names must be unique and hold only
// letters, digits and underscores.
std::string CaseName(const ::testing::TestParamInfo<Case>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Findings, CheckText, ::testing::ValuesIn(kCases), CaseName);

TEST(CheckReport, WritesOneJsonObjectAFinding) {
  CheckSettings settings;
  settings.format = CheckFormat::kJson;
  settings.utf8 = true;
  const Lines lines = Report({K("x\n\xc3\xa9"), R(FindingClass::kInvisible, "\xf3\xa0\x80\x81"),
                              Esc("\x1b]8;;" + std::string(40, 'u') + "\x1b\\")},
                             settings);
  // The kept text is 4 bytes, so the first finding is at offset 4, and its four bytes take one
  // column. The escape is 5 + 40 + 2 = 47 bytes long, of which 32 are shown: the 5 of its start
  // and 27 times 75. The length stays the full one, and truncated tells that bytes are left out.
  EXPECT_EQ(lines.findings,
            "{\"name\":\"f.txt\",\"line\":2,\"column\":2,\"offset\":4,\"length\":4,"
            "\"class\":\"invisible\",\"bytes\":\"f3a08081\",\"truncated\":false}\n"
            "{\"name\":\"f.txt\",\"line\":2,\"column\":3,\"offset\":8,\"length\":47,"
            "\"class\":\"escape\",\"bytes\":\"1b5d383b3b" + Repeat("75", 27) +
                "\",\"truncated\":true}\n");
  // The summary is plain text in the JSON format too. Its classes are not in the order found: the
  // invisible character came before the escape.
  EXPECT_EQ(lines.summaries, "f.txt: 2 findings: 1 escape, 1 invisible\n");
}

// Any bytes in a name: JSON stays ASCII and valid, the text form shows no
// control byte.
TEST(CheckReport, EscapesNames) {
  const struct {
    std::string name;
    std::string json;  // the "name" fields
    // Control bytes and 7f turn into one question mark apiece; quotes, backslashes and ill-formed
    // bytes stay as they are.
    std::string text;  // the name in the text form
  } cases[] = {
      {"plain.c", "\"name\":\"plain.c\"", "plain.c"},
      {"a\"b\\c/d", "\"name\":\"a\\\"b\\\\c/d\"", "a\"b\\c/d"},
      {"t\ta\nb\rc\x01\x7f", "\"name\":\"t\\ta\\nb\\rc\\u0001\\u007f\"", "t?a?b?c??"},
      {"caf\xc3\xa9 \xe4\xb8\x96", "\"name\":\"caf\\u00e9 \\u4e16\"", "caf\xc3\xa9 \xe4\xb8\x96"},
      {"\xf0\x9f\x98\x80", "\"name\":\"\\ud83d\\ude00\"", "\xf0\x9f\x98\x80"},
      {"rtl\xe2\x80\xae", "\"name\":\"rtl\\u202e\"", "rtl\xe2\x80\xae"},
      {"latin1-\xe9t\xe9", "\"name\":\"latin1-\\ufffdt\\ufffd\",\"name_hex\":\"6c6174696e312de974e9\"",
       "latin1-\xe9t\xe9"},
      {"cut\xe2\x80", "\"name\":\"cut\\ufffd\",\"name_hex\":\"637574e280\"", "cut\xe2\x80"},
      {"\xed\xa0\x80", "\"name\":\"\\ufffd\\ufffd\\ufffd\",\"name_hex\":\"eda080\"", "\xed\xa0\x80"},
      {"", "\"name\":\"\"", ""},
  };
  for (const auto& c : cases) {
    CheckSettings settings;
    settings.format = CheckFormat::kJson;
    const Lines json = Report({R(FindingClass::kControl, "\x01")}, settings, 0, c.name);
    EXPECT_EQ(json.findings, "{" + c.json +
                                 ",\"line\":1,\"column\":1,\"offset\":0,\"length\":1,\"class\":"
                                 "\"control\",\"bytes\":\"01\",\"truncated\":false}\n")
        << c.text;
    // The settings can be used again because Report builds a new CheckReport for every call.
    settings.format = CheckFormat::kText;
    const Lines text = Report({R(FindingClass::kControl, "\x01")}, settings, 0, c.name);
    EXPECT_EQ(text.findings, c.text + ":1:1: control at byte 0 (1 bytes: 01)\n");
    EXPECT_EQ(text.summaries, c.text + ": 1 finding: 1 control\n");
  }
}

TEST(CheckReport, MaxPrintsTheFirstFindingsAndCountsAll) {
  const std::vector<Piece> pieces = {R(FindingClass::kControl, "\x01"), K("a"),
                                     R(FindingClass::kBidi, "\xe2\x80\xae"), K("b"),
                                     R(FindingClass::kControl, "\x02")};
  // The "shown" note appears only when findings were held back: a limit of 3 with 3 findings has
  // none. The counts by class include those not printed.
  const struct {
    std::uint64_t max;
    std::size_t lines;
    std::string summary;
  } cases[] = {
      {0, 0, "f.txt: 3 findings (0 shown): 2 control, 1 bidi\n"},
      {1, 1, "f.txt: 3 findings (1 shown): 2 control, 1 bidi\n"},
      {3, 3, "f.txt: 3 findings: 2 control, 1 bidi\n"},
      {10, 3, "f.txt: 3 findings: 2 control, 1 bidi\n"},
  };
  for (const auto& c : cases) {
    CheckSettings settings;
    settings.max_printed = c.max;
    const Lines lines = Report(pieces, settings);
    std::size_t count = 0;
    // A finding is one line, so the line feeds give the number printed.
    for (char ch : lines.findings) count += ch == '\n';
    EXPECT_EQ(count, c.lines) << c.max;
    EXPECT_EQ(lines.summaries, c.summary) << c.max;
    if (c.max == 1) {
      EXPECT_EQ(lines.findings, "f.txt:1:1: control at byte 0 (1 bytes: 01)\n");
    }
  }
}

// Each file starts at line 1 with counts of its own, and -max counts a file.
TEST(CheckReport, EachFileOnItsOwn) {
  // One report takes all three files here, unlike in Report, so anything carried over from one
  // file to the next would show.
  Lines lines;
  CheckSettings settings;
  settings.max_printed = 1;
  CheckReport report(settings, lines);
  // Offsets 3 and 4 hold the two control bytes, and the first 3 bytes are a line end between two
  // letters.
  const std::string first = "a\nb\x01\x02";
  report.StartFile("one");
  report.Kept(Bytes(first), 3);
  report.Replaced(Bytes(first) + 3, 1, FindingClass::kControl);
  // Keeps the two control bytes apart, which would otherwise join into one finding. It hands over
  // the first byte again: positions follow from the lengths handed over, not from the addresses.
  report.Kept(Bytes(first), 1);
  report.Replaced(Bytes(first) + 4, 1, FindingClass::kControl);
  const CheckCounts one = report.EndFile();
  report.StartFile("two");
  // The file before ended in a control finding and had used up its limit of one. This byte must
  // neither join that finding nor go unprinted.
  report.Replaced(Bytes(first) + 4, 1, FindingClass::kControl);
  report.Kept(Bytes(first), 2);
  const CheckCounts two = report.EndFile();
  report.StartFile("three");
  report.Kept(Bytes(first), 3);
  const CheckCounts three = report.EndFile();
  // The second finding of "one", at byte 5, is missing here because of the limit but still counted
  // in the summary.
  EXPECT_EQ(lines.findings,
            "one:2:2: control at byte 3 (1 bytes: 01)\n"
            "two:1:1: control at byte 0 (1 bytes: 02)\n");
  EXPECT_EQ(lines.summaries,
            "one: 2 findings (1 shown): 2 control\n"
            "two: 1 finding: 1 control\n"
            "three: no findings\n");
  // The returned counts agree with the summaries: total includes the finding held back, printed
  // does not.
  EXPECT_EQ(one.total(), 2u);
  EXPECT_EQ(one.printed, 1u);
  EXPECT_EQ(one.by_class[static_cast<std::size_t>(FindingClass::kControl)], 2u);
  EXPECT_EQ(two.total(), 1u);
  EXPECT_EQ(three.total(), 0u);
}

}  // namespace
}  // namespace tidy::testing
