/*
 * Answers lookups of options and exit codes by scanning two constant tables in order, and lays the
 * same tables out as help text. Names and values are compared exactly, so FindOption and
 * IsOptionWord need input that is already lower-cased, while the checks for a help or version word
 * take it as typed. Row order carries meaning: a lookup stops at the first match, and the help
 * prints options in table order.
 */
#include "driver/command_line.h"

#include <algorithm>
#include <array>

namespace tidy {

namespace {

using enum OptionKind;

// A row that shows a word for a flag must stay below the first row of that name, because
// FindOption returns the first match: "check" has to yield the row with the empty `value`, not the
// "json" one. On a kFlag row a non-empty `value` is a word IsOptionWord accepts; on the other
// kinds it is only a placeholder for the help.
constexpr std::array kOptionTable = {
    OptionSpec{OptionId::kInPlace, "i", "in-place", kFlag, "",
               "clean each file into itself (tidybytes -i [options] file...)"},
    OptionSpec{OptionId::kCheck, "check", "", kFlag, "",
               "write no copy: report each finding on standard output as\n"
               "NAME:LINE:COLUMN: CLASS at byte OFFSET (N bytes: HEX),\n"
               "a summary a file on standard error; exit 10 on a finding\n"
               "(tidybytes -check [options] [file...]; with every option\n"
               "that chooses what is replaced; not with -i, -oprompt)"},
    OptionSpec{OptionId::kCheck, "check", "", kFlag, "json",
               "the same, each finding as one JSON object a line"},
    OptionSpec{OptionId::kMax, "max", "", kNumber, "N",
               "with -check: print at most N findings a file (the counts\n"
               "stay exact)"},
    OptionSpec{OptionId::kPrompt, "oprompt", "", kFlag, "",
               "ask before an existing outfile is replaced"},
    OptionSpec{OptionId::kCrlf, "crlf", "", kFlag, "",
               "replace only NUL; every other byte passes unchanged\n"
               "(not with -safe)"},
    OptionSpec{OptionId::kLines, "lines", "", kFlag, "",
               "let TAB, LF and CR pass; replace the other bytes"},
    OptionSpec{OptionId::kUtf8, "utf8", "", kFlag, "",
               "keep well-formed UTF-8 characters, except C1 controls,\n"
               "the bidi embedding, override and isolate controls and\n"
               "U+2028/U+2029; a replacement above 126 can make it invalid"},
    OptionSpec{OptionId::kEscapes, "esc", "", kFlag, "",
               "replace escape sequences (colours, titles), each opened\n"
               "by ESC, as a whole; a C1 control opens none: it is\n"
               "replaced like any other control"},
    OptionSpec{OptionId::kEscapes, "esc", "", kFlag, "sgr",
               "the same, but keep each colour (SGR: ESC [ digits ; : m)"},
    OptionSpec{OptionId::kSafe, "safe", "", kFlag, "",
               "-lines -utf8 -esc, and replace invisible and format\n"
               "characters (Tags, zero-width, LRM, a BOM after the start)\n"
               "and a CR not before LF; keeps what scripts and emoji need\n"
               "(with -esc=sgr, -drop, -check, -char, -ichar)"},
    OptionSpec{OptionId::kDrop, "drop", "", kFlag, "",
               "remove each byte it would replace; an overstrike (X BS X)\n"
               "becomes X (with -lines, -utf8, -esc, -safe, -check; not\n"
               "with -char, -ichar)"},
    OptionSpec{OptionId::kChar, "char", "", kText, "TEXT",
               "replace by the bytes of TEXT in turn (default: a space)"},
    OptionSpec{OptionId::kIchar, "ichar", "", kNumber, "N",
               "replace by the byte numbered N, 0 to 255: 65, 0x41,\n"
               "'-ichar=&H41' (quoted: & means something to the shell)"},
};

constexpr std::array kExitTable = {
    ExitSpec{0, "", "copied"},
    ExitSpec{1, "No input file: ", "no input file"},
    ExitSpec{2, "Cannot overwrite output file", "cannot overwrite the output"},
    ExitSpec{3, "Cannot create output file: ", "cannot create the output"},
    ExitSpec{4, "Read failed: ", "read failed"},
    ExitSpec{5, "Invalid Command Format: no command line arguments found", "no arguments"},
    ExitSpec{6, "Invalid Command Format: incorrect number of command line arguments",
             "wrong number of arguments"},
    ExitSpec{7, "Invalid option: ", "invalid option"},
    ExitSpec{8, "The value for ichar is invalid (0-255)", "invalid ichar value"},
    ExitSpec{9, "User requested to leave output file alone. Operation cancelled.",
             "overwrite declined"},
    ExitSpec{10, "", "findings reported (-check)"},
    ExitSpec{15, "Write failed: ", "write failed"},
    ExitSpec{255, "", "no memory for the copy"},
};

// Where the help's words begin, after the widest form.
constexpr std::size_t kHelpColumn = 19;

// Changes A to Z alone, whatever the locale, so the bytes of a UTF-8 character in a word pass
// unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lowered(std::string_view word) {
  std::string lower(word);
  std::transform(lower.begin(), lower.end(), lower.begin(), Lower);
  return lower;
}

// Pads `head` to the help column, or by one space if it is already that wide: "  -i, --in-place"
// has 16 characters and gets 3 spaces. Further lines of `help` start with blanks instead of the
// head.
void AddHelp(std::vector<std::string>& lines, std::string head, std::string_view help) {
  head.resize(std::max(head.size() + 1, kHelpColumn), ' ');
  for (std::size_t at = 0;;) {
    const std::size_t end = help.find('\n', at);
    // On the last line `end` is npos; the length is then larger than what is left, and substr cuts
    // it to the rest of the text.
    lines.push_back(head + std::string(help.substr(at, end - at)));
    if (end == std::string_view::npos) break;
    head.assign(kHelpColumn, ' ');
    at = end + 1;
  }
}

}  // namespace

// The spans view constant tables with static storage, so callers may keep them.
std::span<const OptionSpec> Options() { return kOptionTable; }
std::span<const ExitSpec> ExitCodes() { return kExitTable; }

std::string_view ExitLine(std::int32_t code) {
  for (const ExitSpec& exit : kExitTable) {
    if (exit.code == code) return exit.line;
  }
  // An unknown code gives the same empty answer as a listed code with no line of its own, such as
  // 10.
  return {};
}

const OptionSpec* FindOption(std::string_view lower_name) {
  for (const OptionSpec& option : kOptionTable) {
    // Without the test for an empty second name, an empty `lower_name` would match the first row
    // that has none.
    if (lower_name == option.name || (!option.long_name.empty() && lower_name == option.long_name)) {
      return &option;
    }
  }
  return nullptr;
}

bool IsOptionWord(OptionId id, std::string_view lower_value) {
  return std::any_of(kOptionTable.begin(), kOptionTable.end(), [&](const OptionSpec& option) {
    // The kind is tested so that the placeholders of the help, "TEXT" and "N", never count as
    // words.
    return option.id == id && option.kind == kFlag && !option.value.empty() &&
           option.value == lower_value;
  });
}

std::string OptionForm(const OptionSpec& option) {
  std::string form = "-";
  form.append(option.name);
  if (!option.value.empty()) form.append("=").append(option.value);
  if (!option.long_name.empty()) form.append(", --").append(option.long_name);
  return form;
}

std::vector<std::string> OptionHelpLines() {
  std::vector<std::string> lines;
  for (const OptionSpec& option : kOptionTable) {
    AddHelp(lines, std::string("  ").append(OptionForm(option)), option.help);
  }
  // These words have no row in the table, so FindOption does not know them; AsksForHelp and
  // AsksForVersion recognise them.
  AddHelp(lines, "  -h, --help", "show this help; -V, --version shows the version");
  return lines;
}

std::vector<std::string> ExitCodeHelpLines() {
  // Two columns: the first half of the codes on the left.
  const std::size_t rows = (kExitTable.size() + 1) / 2;
  std::vector<std::string> lines;
  const auto cell = [](const ExitSpec& exit) {
    std::string code = std::to_string(exit.code);
    // Right-aligns the code in 5 columns. A code of more than 5 characters would make the unsigned
    // subtraction wrap round.
    return std::string(5 - code.size(), ' ') + code + "  " + std::string(exit.meaning);
  };
  // With 13 codes there are 7 rows: row 0 pairs the entries at 0 and 7, and row 6 has a left cell
  // only.
  for (std::size_t row = 0; row < rows; ++row) {
    std::string line = cell(kExitTable[row]);
    if (row + rows < kExitTable.size()) {
      // A left cell takes 7 characters before its meaning, so a meaning of up to 27 fits, as
      // "cannot overwrite the output" just does; a longer one would be cut here.
      line.resize(34, ' ');
      // Dropping 2 of the leading blanks leaves 3 columns for the code, enough for 255; a code of
      // 4 or more digits would lose its start.
      line += cell(kExitTable[row + rows]).substr(2);
    }
    lines.push_back(line);
  }
  return lines;
}

bool AsksForHelp(std::string_view word, bool shell) {
  const std::string lower = Lowered(word);
  if (lower == "-h" || lower == "-?" || lower == "-help" || lower == "--help") return true;
  // With `shell` set, "/help" is not taken as a request, as it can be the path of a file; "/?" is
  // one either way.
  return !shell ? lower == "/?" || lower == "/help" : word == "/?";
}

// The short form is matched in its exact case, so "-v" does not ask for the version, while
// "--VERSION" does.
bool AsksForVersion(std::string_view word) { return word == "-V" || Lowered(word) == "--version"; }

}  // namespace tidy
