// Any bytes through the whole program in process, twice: as the one command
// line a program gets on Windows, and cut at every NUL into the arguments a
// Unix shell passes (the first piece is the program name). The layer below
// refuses to open any file, so every run ends at the latest at the input open
// (level 1). The outcome is checked against a second reading of the arguments
// written from the rules: the level, the exact lines (the start of the help),
// and that no file was examined, deleted or written on the way.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/process.h"
#include "driver/command_line.h"
#include "fuzz/number_model.h"
#include "platform/posix/posix_win_api.h"
#include "support/forwarding_win_api.h"
#include "support/test_process.h"
#include "text/command_tail.h"

namespace tidy::fuzzing {
namespace {

using testing::ForwardingWinApi;
using namespace tidy::win;

// Refuses every open as "file not found" and notes every other file call.
class NoFiles : public ForwardingWinApi {
 public:
  NoFiles() : ForwardingWinApi(&ThePosixWinApi()) {}

  std::vector<std::string> opened;
  int other_file_calls = 0;  // deletions and writes: never wanted
  int looks = 0;             // attribute queries and folder searches

  HANDLE CreateFileA(const char* name, DWORD, DWORD, SecurityAttributes*, DWORD, DWORD,
                     HANDLE) override {
    opened.emplace_back(name);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  DWORD GetFileAttributesA(const char*) override { return Looked(INVALID_FILE_ATTRIBUTES); }
  HANDLE FindFirstFileA(const char*, FindData*) override { return Looked(INVALID_HANDLE_VALUE); }
  BOOL DeleteFileA(const char*) override { return Touched(kFalse); }
  BOOL WriteFile(HANDLE, const void*, DWORD, DWORD* written, void*) override {
    *written = 0;
    return Touched(kFalse);
  }
  BOOL ReadFile(HANDLE, void*, DWORD, DWORD* read, void*) override {
    *read = 0;
    return Touched(kFalse);
  }

 private:
  template <typename T>
  T Looked(T failure) {
    ++looks;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return failure;
  }
  template <typename T>
  T Touched(T failure) {
    ++other_file_calls;
    SetLastError(ERROR_ACCESS_DENIED);
    return failure;
  }
};

struct Expected {
  int level;
  std::string out;
  std::vector<std::string> opened;  // the names the input opens are given, in order
  bool out_is_start = false;  // `out` is only how the output begins (the help)
  bool on_stderr = false;  // the lines go to standard error (from a shell)
  bool looks = false;      // files may be looked at ("-i" checks what each name is)
};

// The lines of a failure: from a shell each ends with LF and a malformed
// command line ends with the pointer to the help; otherwise CR LF.
std::string Lines(std::initializer_list<std::string> lines, int level, bool shell = false) {
  const std::string end = shell ? "\n" : "\r\n";
  std::string out;
  for (const std::string& line : lines) out += line + end;
  out += "ErrorLevel: " + std::to_string(level) + end;
  if (shell && (level == 5 || level == 6)) out += "Try 'tidybytes --help' for more information.\n";
  return out;
}

const std::string kUsage = "   Tidybytes [infile] [outfile]";
const std::string kShellUsage =
    "   Tidybytes [options] [infile|-] [outfile|-]\n   Tidybytes -i [options] file...\n"
    "   Tidybytes -check [options] [file...]";
// What the messages say of a name that opens no file (every open fails so).
const std::string kNoFile = ": No such file or directory";

// The tail: after the program name and the spaces behind it.
std::string_view TailOf(std::string_view line) {
  std::size_t at = 0;
  if (line.empty()) return {};
  if (line[0] == '"') {
    const std::size_t close = line.find('"', 1);
    if (close == std::string_view::npos) return {};
    at = close + 1;
  } else if (line[0] != ' ') {
    at = 1;
    while (at < line.size() && static_cast<unsigned char>(line[at]) > 0x20) ++at;
  }
  while (at < line.size() && line[at] == ' ') ++at;
  return line.substr(at);
}

char Lower(char c) {
  static const std::string_view kUpper = "\x80\x8E\x8F\x90\x99\x9A\xA5";
  static const std::string_view kLower = "\x87\x84\x86\x82\x94\x81\xA4";
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  const std::size_t at = kUpper.find(c);
  return at == std::string_view::npos ? c : kLower[at];
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

// Whether `text` is one number and nothing else: blanks, then a decimal
// number with at least one mantissa digit and an exponent only with digits,
// or "&", a radix letter, digits within 64 bits and a suffix.
bool WholeNumber(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && Blank(text[at])) ++at;
  if (at < text.size() && text[at] == '&') {
    ++at;
    unsigned base = 8;
    if (at < text.size()) {
      const char letter = text[at];
      if (letter == 'H' || letter == 'h') base = 16;
      if (letter == 'B' || letter == 'b') base = 2;
      if (base != 8 || letter == 'O' || letter == 'o' || letter == 'Q' || letter == 'q') ++at;
    }
    const std::size_t first = at;
    unsigned __int128 value = 0;
    for (; at < text.size(); ++at) {
      const int digit = model_detail::RadixDigit(text[at]);
      if (digit >= static_cast<int>(base)) break;
      value = value * base + static_cast<unsigned>(digit);
      if (value >> 64 != 0) return false;
    }
    if (at == first) return false;
    const std::string_view rest = text.substr(at);
    return rest.empty() || rest == "%" || rest == "&" || rest == "&&" || rest == "?" ||
           rest == "??" || rest == "???";
  }
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  bool digits = false;
  bool point = false;
  for (; at < text.size(); ++at) {
    if (Digit(text[at])) {
      digits = true;
    } else if (text[at] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!digits) return false;
  if (at == text.size()) return true;
  if (std::string_view("EeDd").find(text[at]) == std::string_view::npos) return false;
  ++at;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  if (at == text.size()) return false;
  for (; at < text.size(); ++at) {
    if (!Digit(text[at])) return false;
  }
  return true;
}

// A name as the messages show it: control bytes as "?".
std::string Shown(std::string name) {
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  }
  return name;
}

// `shell`: the fields came from a Unix shell, not from one command line.
// Standard input is no terminal in these runs.
Expected Model(const std::vector<std::string>& fields, bool shell) {
  const std::string end = shell ? "\n" : "\r\n";
  if (fields.size() == 1) {
    const std::string& only = fields[0];
    std::string word = only;
    for (char& c : word) c = Lower(c);
    const std::string usage = shell ? kShellUsage : kUsage;
    if (word == "--help" || word == "-help" || word == "-h" || word == "-?" ||
        (shell ? only == "/?" : word == "/?" || word == "/help")) {
      return {0, usage + end, {}, true};
    }
    if (word == "--version" || only == "-V") return {0, "tidybytes ", {}, true};
  }
  const std::string few = Lines(
      {"Invalid Command Format: incorrect number of command line arguments", shell ? kShellUsage : kUsage},
      6, shell);
  // Options with "-" or "--" anywhere, with "/" after the two names, "--"
  // ending them; empty fields after the names left out.
  const auto name_of = [](const std::string& field) {
    const std::size_t start = field.rfind("--", 0) == 0 ? 2 : 1;
    const std::size_t split = field.find_first_of("=:", start);
    std::string name = field.substr(start, split == std::string::npos ? std::string::npos
                                                                     : split - start);
    for (char& c : name) c = Lower(c);
    return name;
  };
  // "-i" before any "--": from a shell, names that begin with "/" are then
  // files, not options.
  // "-check" likewise, its names being files to check.
  bool in_place = false;
  bool check = false;
  for (const std::string& field : fields) {
    if (field == "--") break;
    if (field.size() > 1 && field[0] == '-') {
      const std::string name = name_of(field);
      in_place |= name == "i" || name == "in-place";
      check |= name == "check";
    }
  }
  std::vector<std::string> names;
  std::vector<std::string> options;
  bool ended = false;
  for (const std::string& field : fields) {
    if (!ended && field == "--") {
      ended = true;
    } else if (!ended && field.size() > 1 &&
               (field[0] == '-' ||
                (!((in_place || check) && shell) && field[0] == '/' && names.size() >= 2))) {
      options.push_back(field);
    } else if (!field.empty() || names.size() < 2) {
      names.push_back(field);
    }
  }
  // Two names, or from a shell one (copied to standard output) or none (a
  // filter of standard input); with "-i" any number but none.
  if (in_place) {
    if (names.empty()) return {6, few, {}, false, shell};
  } else if (check) {
    if (names.empty()) names.emplace_back("-");  // standard input
  } else {
    if (shell && names.empty()) names.emplace_back("-");
    if (shell && names.size() == 1) names.emplace_back("-");
    if (names.size() != 2) return {6, few, {}, false, shell};
  }
  // The table's options: a flag in its "--" form takes no value, "-i" is
  // only "-i" or "--in-place".
  // With "-check" the findings are the data: every line on standard error.
  const bool to_stderr = shell || (check && !in_place);
  const auto refused = [&](const std::string& field, const std::string& why) {
    return Expected{7, Lines({"Invalid option: " + Shown(field) + why}, 7, shell), {}, false,
                    to_stderr};
  };
  // What the combinations are judged by: the fields that set each.
  std::string first_in_place, first_prompt, first_crlf, last_replacement, last_max;
  bool checked = false, safe = false, drop = false;
  for (const std::string& field : options) {
    const std::string name = name_of(field);
    const bool gnu = field.rfind("--", 0) == 0;
    const bool valued = field.find_first_of("=:") != std::string::npos;
    const OptionSpec* option = FindOption(name);
    const bool bad_in_place = option != nullptr && option->id == OptionId::kInPlace &&
                              (field[0] == '/' || gnu != (name == "in-place") || valued);
    const std::size_t split = field.find_first_of("=:");
    const std::string value = split == std::string::npos ? "" : field.substr(split + 1);
    std::string lower_value = value;
    for (char& c : lower_value) c = Lower(c);
    // A flag's later rows name the words it takes ("-check=json", "-esc=sgr").
    bool word = false;
    for (const OptionSpec& row : Options()) {
      word |= option != nullptr && valued && row.id == option->id &&
              row.kind == OptionKind::kFlag && !row.value.empty() && row.value == lower_value;
    }
    if (option == nullptr || bad_in_place ||
        (gnu && valued && !word && option->kind == OptionKind::kFlag)) {
      return refused(field, "");
    }
    switch (option->id) {
      case OptionId::kInPlace: if (first_in_place.empty()) first_in_place = field; break;
      case OptionId::kPrompt: if (first_prompt.empty()) first_prompt = field; break;
      case OptionId::kCrlf: if (first_crlf.empty()) first_crlf = field; break;
      case OptionId::kChar: case OptionId::kIchar: last_replacement = field; break;
      case OptionId::kSafe: safe = true; break;
      case OptionId::kDrop: drop = true; break;
      case OptionId::kCheck:
        if (valued && !word) return refused(field, ": -check takes no value or =json");
        checked = true;
        break;
      case OptionId::kMax:
        if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) {
          return refused(field, ": a number of findings, 0 or more");
        }
        last_max = field;
        break;
      default: break;
    }
    if (option->id != OptionId::kIchar) continue;
    std::int32_t byte = 0;
    const bool hex = value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X') &&
                     value.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos;
    if (hex) {
      for (std::size_t at = 2; at < value.size(); ++at) {
        byte = std::min(256, byte * 16 + model_detail::RadixDigit(value[at]));
      }
    } else if (!WholeNumber(value) || !ModelRound(ModelParseNumber(value).value, &byte)) {
      byte = -1;
    }
    if (byte < 0 || byte > 255) {
      const std::string line = "The value for ichar is invalid (0-255)";
      return {8, Lines({shell ? line + ": " + Shown(value) : line}, 8, shell), {}, false,
              to_stderr};
    }
  }
  if (drop && !last_replacement.empty()) {
    return refused(last_replacement, ": -drop removes the bytes, nothing replaces them");
  }
  if (safe && !first_crlf.empty()) return refused(first_crlf, ": -safe replaces more than -crlf lets pass");
  if (!last_max.empty() && !checked) return refused(last_max, ": only with -check");
  if (checked && !first_in_place.empty()) return refused(first_in_place, ": -check writes no file");
  if (checked && !first_prompt.empty()) return refused(first_prompt, ": -check writes no file");
  // Names the open refuses before asking the system are never passed on; a
  // file named "CONIN$" or "CONOUT$" is asked for as "./CONIN$" or "./CONOUT$".
  const auto asked = [](const std::string& in) {
    if (in.empty() || in.find_first_of("*?") != std::string::npos) return std::string();
    return in == "CONIN$" || in == "CONOUT$" ? "./" + in : in;
  };
  const auto complaint = [&](const std::string& in) {
    return "No input file: " + Shown(in) + (shell ? kNoFile : "") + end;
  };
  // Each file fails on its own; the run ends with the first one's code.
  // "-check" reads each name, "-" standard input from a shell; a name with a
  // wildcard is looked up on the one command line.
  Expected want{0, "", {}, false, to_stderr, in_place || check};
  for (std::size_t i = 0; i < (in_place || check ? names.size() : 1); ++i) {
    const std::string& in = names[i];
    // From a shell "-" with "-i" is standard input: refused unopened.
    const bool stream = in_place && shell && in == "-";
    if (want.level == 0) want.level = stream ? 2 : 1;
    if (stream) {
      want.out += "Cannot overwrite output file: -: a stream or device\n";
      continue;
    }
    want.out += complaint(in);
    if (!asked(in).empty()) want.opened.push_back(asked(in));
  }
  want.out += "ErrorLevel: " + std::to_string(want.level) + end;
  return want;
}

// The arguments of a tail as the C runtime of Windows splits them, written
// from its rules a second way: backslashes are counted and settled when the
// byte after them is seen.
std::vector<std::string> CRuntimeArguments(std::string_view tail) {
  std::vector<std::string> arguments;
  std::string current;
  bool in_argument = false;
  bool quoted = false;
  std::size_t backslashes = 0;
  for (std::size_t i = 0; i <= tail.size(); ++i) {
    const char c = i < tail.size() ? tail[i] : '\0';
    if (c == '\\') {
      ++backslashes;
      in_argument = true;
      continue;
    }
    if (c == '"') {
      current.append(backslashes / 2, '\\');
      const bool escaped = backslashes % 2 == 1;
      backslashes = 0;
      in_argument = true;
      if (escaped) {
        current += '"';
      } else if (quoted && i + 1 < tail.size() && tail[i + 1] == '"') {
        current += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
      continue;
    }
    current.append(backslashes, '\\');
    backslashes = 0;
    if (c == '\0' || (!quoted && (c == ' ' || c == '\t'))) {
      if (in_argument) arguments.push_back(current);
      current.clear();
      in_argument = false;
      if (c == '\0') break;
      continue;
    }
    current += c;
    in_argument = true;
  }
  return arguments;
}

Expected ModelCommandLine(std::string_view line) {
  const std::vector<std::string> fields = CRuntimeArguments(TailOf(line));
  if (fields.empty()) {
    return {5, Lines({"Invalid Command Format: no command line arguments found", kUsage}, 5), {}};
  }
  return Model(fields, false);
}

Expected ModelShell(const std::vector<std::string>& arguments) {
  // No argument: a filter of standard input, which is no terminal here.
  return Model(arguments, true);
}

// One run of the program; aborts when it differs from `want`.
void Check(const Expected& want, const std::string& line,
           const std::optional<std::vector<ByteString>>& arguments) {
  NoFiles below;
  testing::TestProcess process(&below);
  process.command_line = line;
  SetArgumentFields(arguments);
  int level = -1;
  try {
    StartProcess();
  } catch (const testing::ProcessExit& exit) {
    level = static_cast<int>(exit.code);
  }
  SetArgumentFields(std::nullopt);
  const std::string& lines = want.on_stderr ? process.stderr_bytes : process.stdout_bytes;
  const std::string& other = want.on_stderr ? process.stdout_bytes : process.stderr_bytes;
  const bool out_ok = other.empty() && (want.out_is_start ? lines.rfind(want.out, 0) == 0
                                                          : lines == want.out);
  if (level != want.level || !out_ok || below.opened != want.opened ||
      below.other_file_calls != 0 || (!want.looks && below.looks != 0)) {
    std::fprintf(stderr, "%s: level %d (want %d), opened %zu (want %zu), other calls %d, looks %d\n"
                 "out:  \"%s\"\nerr:  \"%s\"\nwant: \"%s\"%s\n",
                 arguments ? "arguments" : "command line", level, want.level, below.opened.size(),
                 want.opened.size(), below.other_file_calls, below.looks,
                 process.stdout_bytes.c_str(), process.stderr_bytes.c_str(), want.out.c_str(),
                 want.on_stderr ? " on standard error" : "");
    std::abort();
  }
}

}  // namespace
}  // namespace tidy::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tidy;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // The system hands over a NUL-terminated line: whatever follows a NUL is not part of it.
  const std::string line(bytes.c_str());
  fuzzing::Check(fuzzing::ModelCommandLine(line), line, std::nullopt);

  // argv: the pieces between NULs, the first being the program name.
  std::vector<std::string> pieces(1);
  for (const char c : bytes) {
    if (c == '\0') {
      pieces.emplace_back();
    } else {
      pieces.back() += c;
    }
  }
  const std::vector<ByteString> arguments(pieces.begin() + 1, pieces.end());
  fuzzing::Check(fuzzing::ModelShell(arguments), "tidybytes never used", arguments);
  return 0;
}
