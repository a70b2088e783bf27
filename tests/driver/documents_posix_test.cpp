// The documents against the command line's tables: every option and every
// exit code, with its meaning and the beginning of its line, is where each
// document lists them, so that no test passes while a document is stale.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/command_line.h"

namespace tidy::testing {
namespace {

// A file that can't be opened gives the same empty text as an empty one, so the one check covers
// both. It is not fatal: the caller goes on with an empty string, and its own checks then fail
// too.
std::string ReadDocument(const std::string& relative) {
  std::ifstream file(std::string(TIDY_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  EXPECT_FALSE(text.str().empty()) << relative;
  return text.str();
}

// Splits at LF and drops one CR before it, so a document with Windows line ends compares like any
// other. Blank lines stay as empty strings.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string Lower(std::string text) {
  // The lambda takes unsigned char because tolower is undefined for the negative values a plain
  // char can hold.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The manual's text as a reader sees its words: "\-" is "-", "\(aq" "'".
std::string Unescaped(std::string text) {
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"\\-", "-"},
                                 {"\\(aq", "'"}, {"\\fI", ""}, {"\\fP", ""}, {"\\fR", ""}}) {
    // Each search starts again at the front. It ends because every replacement is shorter than
    // what it replaces: "\-char" becomes "-char".
    for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
  }
  return text;
}

// How a Markdown table's first cell shows an option: "`-char=TEXT`",
// "`-i`, `--in-place`".
std::string MarkdownCell(const OptionSpec& option) {
  std::string cell = "| `-";
  cell.append(option.name);
  if (!option.value.empty()) cell.append("=").append(option.value);
  cell.append("`");
  if (!option.long_name.empty()) cell.append(", `--").append(option.long_name).append("`");
  // The closing bar makes a prefix match cover the whole cell, so a row with a different value
  // word or a missing long name does not pass.
  return cell.append(" |");
}

// How the manual and the Windows text name an option: "-char", "-esc=sgr"
// (a flag's word is part of its name there).
std::string Dash(const OptionSpec& option) {
  std::string dash = std::string("-").append(option.name);
  // Values of other kinds are left out; the callers look for the "=" after the name themselves.
  if (option.kind == OptionKind::kFlag && !option.value.empty()) dash.append("=").append(option.value);
  return dash;
}

bool HasLineStarting(const std::vector<std::string>& lines, const std::string& start) {
  // rfind with position 0 can match only at the start of the line, which makes it a prefix test.
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

TEST(Documents, TheMarkdownTablesListEveryOptionAndExitCode) {
  for (const char* name : {"README.md", "docs/usage.md"}) {
    SCOPED_TRACE(name);
    const std::vector<std::string> lines = LinesOf(ReadDocument(name));
    for (const OptionSpec& option : Options()) {
      EXPECT_TRUE(HasLineStarting(lines, MarkdownCell(option))) << MarkdownCell(option);
    }
    const std::string text = ReadDocument(name);
    for (const ExitSpec& exit : ExitCodes()) {
      // No bar follows the meaning, so a document may add words after it. The bar and blank before
      // the code keep 5 from matching the row of 15.
      const std::string cell =
          std::string("| ").append(std::to_string(exit.code)).append(" | ").append(exit.meaning);
      EXPECT_NE(text.find(cell), std::string::npos) << cell;
    }
  }
  // The full table gives each line as it begins.
  const std::vector<std::string> usage = LinesOf(ReadDocument("docs/usage.md"));
  for (const ExitSpec& exit : ExitCodes()) {
    if (exit.line.empty()) continue;
    const std::string start = std::string("| ").append(std::to_string(exit.code)).append(" | ");
    const auto row = std::find_if(usage.begin(), usage.end(), [&](const std::string& line) {
      return line.rfind(start, 0) == 0;
    });
    // Fatal, because the next line dereferences the row.
    ASSERT_NE(row, usage.end()) << exit.code;
    // Only the opening backtick is matched, since the table holds just the beginning of the line.
    EXPECT_NE(row->find(std::string("`").append(exit.line)), std::string::npos) << *row;
  }
}

TEST(Documents, TheManualPageHasAnEntryForEveryOptionAndExitCode) {
  const std::vector<std::string> lines = LinesOf(Unescaped(ReadDocument("man/tidybytes.1")));
  for (const OptionSpec& option : Options()) {
    const std::string dash = Dash(option);
    bool found = false;
    // Starts at 1 because a line counts as an entry's tag only when the one before it is ".TP".
    for (std::size_t i = 1; i < lines.size(); ++i) {
      if (lines[i - 1] != ".TP") continue;
      const std::string& line = lines[i];
      // Whole line, "=" or blank: each form fixes where the name ends, so "-i" is not found in the
      // entry of "-ichar".
      found |= line == ".B " + dash || line.rfind(".BI " + dash + "=", 0) == 0 ||
               line.rfind(".BR " + dash + " ", 0) == 0;
    }
    EXPECT_TRUE(found) << dash;
  }
  for (const ExitSpec& exit : ExitCodes()) {
    const std::string code = std::string(".B ").append(std::to_string(exit.code));
    std::string entry;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      if (lines[i - 1] != ".TP" || lines[i] != code) continue;
      // The entry's text runs to the next ".TP" or ".PP", or to the end of the page.
      for (std::size_t j = i + 1; j < lines.size() && lines[j] != ".TP" && lines[j] != ".PP"; ++j) {
        entry += lines[j] + "\n";
      }
    }
    ASSERT_FALSE(entry.empty()) << exit.code;
    // Only the page's text is lowered, so a meaning must be in lower case in the table. The line
    // below is compared with its case kept.
    EXPECT_EQ(Lower(entry).rfind(std::string(exit.meaning), 0), 0u) << entry;
    if (!exit.line.empty()) {
      EXPECT_NE(entry.find(std::string(exit.line)), std::string::npos) << entry;
    }
  }
}

TEST(Documents, TheWindowsTextListsEveryOptionAndExitCode) {
  const std::vector<std::string> lines = LinesOf(ReadDocument("packaging/windows/tidybytes.txt"));
  for (const OptionSpec& option : Options()) {
    const std::string dash = "    " + Dash(option);
    // The name must be followed by a blank, "=" or the line's end, for the same reason as in the
    // manual.
    EXPECT_TRUE(HasLineStarting(lines, dash + " ") || HasLineStarting(lines, dash + "=") ||
                std::find(lines.begin(), lines.end(), dash) != lines.end())
        << dash;
  }
  for (const ExitSpec& exit : ExitCodes()) {
    std::string start = std::string("    ").append(std::to_string(exit.code));
    // Pads to nine characters so the meanings line up: 7 is followed by four blanks, 15 by three,
    // 255 by two.
    start.resize(9, ' ');
    EXPECT_TRUE(HasLineStarting(lines, start + std::string(exit.meaning))) << start << exit.meaning;
  }
}

}  // namespace
}  // namespace tidy::testing
