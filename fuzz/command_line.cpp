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
  int other_file_calls = 0;

  HANDLE CreateFileA(const char* name, DWORD, DWORD, SecurityAttributes*, DWORD, DWORD,
                     HANDLE) override {
    opened.emplace_back(name);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  DWORD GetFileAttributesA(const char*) override { return Touched(INVALID_FILE_ATTRIBUTES); }
  HANDLE FindFirstFileA(const char*, FindData*) override { return Touched(INVALID_HANDLE_VALUE); }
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
  T Touched(T failure) {
    ++other_file_calls;
    SetLastError(ERROR_ACCESS_DENIED);
    return failure;
  }
};

struct Expected {
  int level;
  std::string out;
  std::string opened;  // the one name the input open is given; empty: no open
  bool out_is_start = false;  // `out` is only how the output begins (the help)
  bool on_stderr = false;  // the lines go to standard error: the data would be on standard output
};

std::string Lines(std::initializer_list<std::string> lines, int level) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out + "ErrorLevel: " + std::to_string(level) + "\r\n";
}

const std::string kUsage = "   Tidybytes [infile] [outfile]";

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

// The names a shell user gives standard output by.
bool NamesStandardOutput(const std::string& name) {
  return name == "-" || name == "/dev/stdout" || name == "/dev/fd/1" ||
         name == "/proc/self/fd/1" || name == "/proc/thread-self/fd/1";
}

// `shell`: the fields came from a Unix shell, not from one command line.
Expected Model(const std::vector<std::string>& fields, bool shell) {
  const std::string end = shell ? "\n" : "\r\n";
  if (fields.size() == 1) {
    const std::string& only = fields[0];
    std::string word = only;
    for (char& c : word) c = Lower(c);
    const std::string usage = "   Tidybytes [options] infile outfile [options]";
    if (word == "--help" || only == "-h" || only == "/?") return {0, usage + end, "", true};
    if (word == "--version") return {0, "tidybytes ", "", true};
  }
  const std::string few =
      Lines({"Invalid Command Format: incorrect number of command line arguments", kUsage}, 6);
  // Options with "-" or "--" anywhere, with "/" after the two names, "--"
  // ending them, exactly two names; empty fields after the names left out.
  std::vector<std::string> names;
  std::vector<std::string> options;
  bool ended = false;
  for (const std::string& field : fields) {
    if (!ended && field == "--") {
      ended = true;
    } else if (!ended && field.size() > 1 &&
               (field[0] == '-' || (field[0] == '/' && names.size() >= 2))) {
      options.push_back(field);
    } else if (!field.empty() || names.size() < 2) {
      names.push_back(field);
    }
  }
  // The data would go to standard output: the lines go to standard error.
  const bool quiet = shell && names.size() >= 2 && NamesStandardOutput(names[1]);
  if (names.size() != 2) return {6, few, "", false, quiet};
  for (const std::string& field : options) {
    const std::size_t start = field.rfind("--", 0) == 0 ? 2 : 1;
    const std::size_t split = field.find_first_of("=:", start);
    std::string name = field.substr(start, split == std::string::npos ? std::string::npos
                                                                     : split - start);
    for (char& c : name) c = Lower(c);
    if (name == "oprompt" || name == "crlf" || name == "char" || name == "lines" ||
        name == "utf8" || name == "esc") {
      continue;
    }
    if (name != "ichar") return {7, Lines({"Invalid option: " + Shown(field)}, 7), "", false, quiet};
    const std::string value = split == std::string::npos ? "" : field.substr(split + 1);
    std::int32_t byte = 0;
    if (!WholeNumber(value) || !ModelRound(ModelParseNumber(value).value, &byte) || byte < 0 ||
        byte > 255) {
      return {8, Lines({"The value for ichar is invalid (0-255)"}, 8), "", false, quiet};
    }
  }
  // Names the open refuses before asking the system are never passed on; a
  // file named "CONIN$" or "CONOUT$" is asked for as "./CONIN$" or "./CONOUT$".
  const std::string& in = names[0];
  const bool passed = !in.empty() && in.find_first_of("*?") == std::string::npos;
  const std::string asked = in == "CONIN$" || in == "CONOUT$" ? "./" + in : in;
  return {1, Lines({"No input file: " + Shown(in)}, 1), passed ? asked : "", false, quiet};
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
    return {5, Lines({"Invalid Command Format: no command line arguments found", kUsage}, 5), ""};
  }
  return Model(fields, false);
}

Expected ModelShell(const std::vector<std::string>& arguments) {
  if (arguments.empty()) {
    return {5, Lines({"Invalid Command Format: no command line arguments found", kUsage}, 5), ""};
  }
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
  const std::string opened = below.opened.empty() ? "" : below.opened.front();
  const std::string& lines = want.on_stderr ? process.stderr_bytes : process.stdout_bytes;
  const std::string& other = want.on_stderr ? process.stdout_bytes : process.stderr_bytes;
  const bool out_ok = other.empty() && (want.out_is_start ? lines.rfind(want.out, 0) == 0
                                                          : lines == want.out);
  if (level != want.level || !out_ok || below.opened.size() > 1 || opened != want.opened ||
      below.other_file_calls != 0) {
    std::fprintf(stderr, "%s: level %d (want %d), opened %zu \"%s\" (want \"%s\"), other calls %d\n"
                 "out:  \"%s\"\nerr:  \"%s\"\nwant: \"%s\"%s\n",
                 arguments ? "arguments" : "command line", level, want.level, below.opened.size(),
                 opened.c_str(), want.opened.c_str(), below.other_file_calls,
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
