#include "driver/check_run.h"

#include <array>
#include <cstring>
#include <vector>

#include "console/console_handles.h"
#include "driver/translation.h"
#include "console/stdout_lines.h"
#include "driver/run_filter.h"
#include "platform/win_api.h"
#include "text/command_tail.h"
#include "textmachine/machine.h"

namespace tidy {

namespace {
constexpr std::size_t kGathered = 64 * 1024;
}  // namespace

void CheckOutput::Finding(std::string_view line) {
  pending_.append(line);
  if (pending_.size() >= kGathered) Flush();
}

void CheckOutput::Summary(std::string_view line) {
  Flush();
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  WriteMessageLine(run_.Error, line);
  ClearErrorNumber(run_.Error);  // a lost summary leaves the findings and the code
}

void CheckOutput::Flush() {
  if (pending_.empty()) return;
  const std::string text = std::move(pending_);
  pending_.clear();
  for (std::size_t at = 0; at < text.size();) {
    win::DWORD written = 0;
    const auto count = static_cast<win::DWORD>(text.size() - at);
    const auto result = CallSystem([&] {
      return win::Sys().WriteFile(Handles().StdOutput, text.data() + at, count, &written, nullptr);
    });
    if (result.failed || written == 0) {
      FailOn(run_, level::kWriteFailed, "-");
    }
    at += written;
  }
}

CheckSettings CheckSettingsOf(const FilterSettings& settings) {
  CheckSettings check;
  check.format = settings.CheckJson != 0 ? CheckFormat::kJson : CheckFormat::kText;
  check.utf8 = settings.Utf8Flag != 0;
  check.max_printed = settings.MaxFindings;
  return check;
}

namespace {

// Without the text rules each byte is judged alone, by the sets: a C0
// control or DEL, a byte 0x80-0x9F, or another byte above 126.
struct ByteJudge {
  std::array<bool, 256> replaced{};

  explicit ByteJudge(DriverState& run) {
    const ReplaceSets sets = BuildReplaceSets(run.Error, run.settings);
    replaced[0] = true;  // NUL is replaced by every option
    for (const char c : sets.ReplaceFromSet.View()) replaced[static_cast<unsigned char>(c)] = true;
  }

  static FindingClass ClassOf(unsigned char byte) {
    if (byte < 0x20 || byte == 0x7F) return FindingClass::kControl;
    return byte < 0xA0 ? FindingClass::kC1 : FindingClass::kNonAscii;
  }

  // Hands `count` bytes to the report.
  void Judge(const unsigned char* bytes, std::size_t count, CheckReport& report) const {
    for (std::size_t at = 0; at < count;) {
      std::size_t end = at;
      while (end < count && !replaced[bytes[end]]) ++end;
      report.Kept(bytes + at, end - at);
      if (end == count) break;
      const FindingClass cls = ClassOf(bytes[end]);
      at = end;
      while (end < count && replaced[bytes[end]] && ClassOf(bytes[end]) == cls) ++end;
      report.Replaced(bytes + at, end - at, cls);
      at = end;
    }
  }
};

}  // namespace

// How many bytes from the start of `bytes` the fast copy of the rules keeps
// as they stand, ending between sequences and characters: stretches that
// hold no finding need no report of each byte (for a machine without a
// look at kept text, which is as fast). Only for rules whose whole
// state there is "between sequences" (not -safe, whose filter remembers
// what came before, nor -esc=sgr).
// `cleaner` is between sequences when called, and is left so when it
// returns more than 0; otherwise it is made anew.
std::size_t UnchangedStretch(const DriverState& run, const TextRules& rules,
                             const unsigned char* bytes, std::size_t count, bool final,
                             std::vector<unsigned char>& scratch, TextMachine& cleaner) {
  std::memcpy(scratch.data(), bytes, count);
  const std::size_t cleaned = cleaner.Clean(scratch.data(), count, final);
  if (cleaner.InText() && std::memcmp(scratch.data(), bytes, cleaned) == 0) return cleaned;
  cleaner = TextMachine(run.Table, run.EscapeByte, rules);
  return 0;
}

void CheckChunks(DriverState& run, CheckReport& report) {
  unsigned char* buffer = run.ChunkBuffer.Data();
  TextRules rules = TextRulesOf(run.settings);
  rules.drop = false;  // removing or replacing finds the same
  // As the copy: the byte rules alone by the sets, the others by the text
  // machine, a new one a file, which leaves undecided bytes for the next
  // read to decide. A chunk that starts between sequences goes first through
  // the fast copy: unchanged, it is kept whole.
  const ByteJudge judge(run);
  TextMachine machine(run.Table, run.EscapeByte, rules);
  const bool quick = ByText(rules) && !rules.safe && !rules.keep_sgr && !machine.Looks();
  std::vector<unsigned char> scratch(quick ? static_cast<std::size_t>(run.ChunkSize) : 0);
  TextMachine cleaner(run.Table, run.EscapeByte, rules);
  std::int32_t filled = 0;
  for (;;) {
    const bool ended = FillChunk(run, filled, false);
    auto count = static_cast<std::size_t>(filled);
    std::size_t counted = count;
    if (!ByText(rules)) {
      judge.Judge(buffer, count, report);
    } else {
      counted = quick && machine.InText()
                    ? UnchangedStretch(run, rules, buffer, count, ended, scratch, cleaner)
                    : 0;
      report.Kept(buffer, counted);
      if (counted < count && (counted == 0 || count - counted > 4)) {
        counted += machine.Check(buffer + counted, count - counted, ended, report);
      }
    }
    std::memmove(buffer, buffer + counted, count - counted);
    filled = static_cast<std::int32_t>(count - counted);
    if (ended) break;
  }
}

std::string CheckedName(std::string_view name) {
  if (ArgumentFields() && name == "-") return "(standard input)";
  return std::string(name);
}

}  // namespace tidy
