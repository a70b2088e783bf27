// The command line as data: the options and the exit codes, each written
// down once. The parser, the help and the tests that hold the documents to
// them all read these tables.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tidy {

enum class OptionId {
  kInPlace,
  kCheck,
  kMax,
  kPrompt,
  kCrlf,
  kLines,
  kUtf8,
  kEscapes,
  kSafe,
  kDrop,
  kChar,
  kIchar
};

enum class OptionKind {
  kFlag,    // switches a setting on; "-name=anything" is still the flag, "--name=x" is no option
  kText,    // takes the text after "=" or ":", byte for byte
  kNumber,  // takes one number after "=" or ":"
};

// An option may have more than one row: the first is the option as parsed,
// a later one of the same name shows one of the words it takes after "="
// (its `value`, for a flag: "-check=json", "-esc=sgr").
struct OptionSpec {
  OptionId id;
  std::string_view name;       // after "-", "--" or "/", in any case
  std::string_view long_name;  // a second name, GNU's word for it; may be empty
  OptionKind kind;
  // What the help calls the value ("TEXT"); for a flag empty, or the word
  // of a row after the first.
  std::string_view value;
  // The help's words; "\n" starts another line of the help.
  std::string_view help;
};

struct ExitSpec {
  std::int32_t code;
  std::string_view line;     // how the complaint begins; empty: none of its own
  std::string_view meaning;  // the few words of the help and the documents
};

std::span<const OptionSpec> Options();
std::span<const ExitSpec> ExitCodes();

// How the complaint of exit code `code` begins; empty for one without.
std::string_view ExitLine(std::int32_t code);

// The option whose name or second name is `lower_name` (already lower-cased):
// the first row of that name; nullptr when there is none.
const OptionSpec* FindOption(std::string_view lower_name);

// Whether `lower_value` is one of the words a flag's later rows show.
bool IsOptionWord(OptionId id, std::string_view lower_value);

// How the help shows an option: "-char=TEXT", "-i, --in-place", "-esc=sgr".
std::string OptionForm(const OptionSpec& option);

// The help's lines for the options, and for the exit codes in two columns.
std::vector<std::string> OptionHelpLines();
std::vector<std::string> ExitCodeHelpLines();

// The words that, alone on the command line, ask for the help or the version
// (help: any case; "/?" and "/help" only where the program reads one command
// line, Windows).
bool AsksForHelp(std::string_view word, bool shell);
bool AsksForVersion(std::string_view word);

}  // namespace tidy
