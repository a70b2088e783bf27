// Any bytes as the process command line, through the whole program in
// process. The layer below refuses to open any file, so every run ends at the
// latest at the input open (level 1). The outcome is checked against a second
// reading of the command line written from the rules: the level, the exact
// lines, and that no file was examined, deleted or written on the way.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/process.h"
#include "fuzz/number_model.h"
#include "platform/posix_win_api.h"
#include "support/forwarding_win_api.h"
#include "support/test_process.h"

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
};

std::string Lines(std::initializer_list<std::string> lines, int level) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out + "ErrorLevel: " + std::to_string(level) + "\r\n";
}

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

Expected Model(std::string_view line) {
  const std::string_view tail = TailOf(line);
  if (tail.empty()) {
    return {5, Lines({"Invalid Command Format: no command line arguments found",
                      "   Tidybytes [infile] [outfile]"}, 5), ""};
  }
  std::vector<std::string> fields(1);
  for (const char c : tail) {
    if (c == ' ' || c == '\t') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  if (fields.size() < 2) {
    return {6, Lines({"Invalid Command Format: incorrect number of command line arguments",
                      "   Tidybytes [infile] [outfile]"}, 6), ""};
  }
  for (std::size_t i = 2; i < fields.size(); ++i) {
    const std::string& field = fields[i];
    if (field.empty() || (field[0] != '-' && field[0] != '/')) continue;
    const std::size_t split = field.find_first_of("=:");
    std::string name = field.substr(1, split == std::string::npos ? std::string::npos : split - 1);
    for (char& c : name) c = Lower(c);
    if (name == "oprompt" || name == "crlf" || name == "char") continue;
    if (name != "ichar") return {7, Lines({"Invalid option: " + field}, 7), ""};
    const std::string value = split == std::string::npos ? "" : field.substr(split + 1);
    std::int32_t byte = 0;
    if (!ModelRound(ModelParseNumber(value).value, &byte) || byte < 0 || byte > 255) {
      return {8, Lines({"The value for ichar is invalid (0-255)"}, 8), ""};
    }
  }
  // Names the open refuses before asking the system are never passed on; a
  // file named "CONIN$" is asked for as "./CONIN$".
  const std::string& in = fields[0];
  const bool passed = !in.empty() && in.find_first_of("*?") == std::string::npos;
  const std::string asked = in == "CONIN$" ? "./CONIN$" : in;
  return {1, Lines({"No input file: " + in}, 1), passed ? asked : ""};
}

}  // namespace
}  // namespace tidy::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tidy;
  // The system hands over a NUL-terminated line: whatever follows a NUL is not part of it.
  std::string line(reinterpret_cast<const char*>(data), size);
  line.resize(std::string_view(line.c_str()).size());
  const fuzzing::Expected want = fuzzing::Model(line);

  fuzzing::NoFiles below;
  testing::TestProcess process(&below);
  process.command_line = line;
  int level = -1;
  try {
    StartProcess();
  } catch (const testing::ProcessExit& exit) {
    level = static_cast<int>(exit.code);
  }
  const std::string opened = below.opened.empty() ? "" : below.opened.front();
  if (level != want.level || process.stdout_bytes != want.out || below.opened.size() > 1 ||
      opened != want.opened || below.other_file_calls != 0) {
    std::fprintf(stderr, "level %d (want %d), opened %zu \"%s\" (want \"%s\"), other calls %d\n"
                 "out:  \"%s\"\nwant: \"%s\"\n",
                 level, want.level, below.opened.size(), opened.c_str(), want.opened.c_str(),
                 below.other_file_calls, process.stdout_bytes.c_str(), want.out.c_str());
    std::abort();
  }
  return 0;
}
