// The -safe filter and the -check report together, the way the text
// machine hands them a file: UTF-8 read in pieces of any size, characters
// held by the filter kept back with their bytes until they are settled. A
// Trojan Source sample and a smuggled Tags string are found where they are,
// and every cut of the file gives the same report.
#include <gtest/gtest.h>

#include <deque>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "textmachine/check_report.h"
#include "textmachine/recorded_lines.h"
#include "textmachine/safe_rules.h"

namespace tidy::testing {
namespace {

// UTF-8 in pieces, to the filter and then to the report. A character cut by
// the end of a piece waits for the rest; so do the bytes of held characters,
// at most SafeFilter::kMaxHeld of them. A maximal part of no well-formed
// character is one replaced unit, as the text machine judges it.
class SafeCheck {
 public:
  explicit SafeCheck(CheckReport& report) : report_(report) {}

  void Feed(const std::string& piece) {
    for (char c : piece) Byte(static_cast<unsigned char>(c));
    // What stays goes to the report a stretch a piece, as a machine that
    // cleans a piece at a time would hand it over.
    Flush();
  }

  void Finish() {
    if (!partial_.empty()) IllFormed();
    Settle(filter_.Finish(), true);
    Flush();
    EXPECT_TRUE(held_.empty());
  }

 private:
  void Byte(unsigned char byte) {
    if (!partial_.empty()) {
      if (byte >= low_ && byte <= high_) {
        partial_ += static_cast<char>(byte);
        point_ = point_ << 6 | (byte & 0x3F);
        low_ = 0x80;
        high_ = 0xBF;
        if (--need_ == 0) Character();
        return;
      }
      IllFormed();
    }
    low_ = 0x80;
    high_ = 0xBF;
    need_ = byte < 0x80 ? 0 : byte < 0xC2 ? -1 : byte < 0xE0 ? 1 : byte < 0xF0 ? 2 : byte < 0xF5 ? 3 : -1;
    if (byte == 0xE0) low_ = 0xA0;
    if (byte == 0xED) high_ = 0x9F;
    if (byte == 0xF0) low_ = 0x90;
    if (byte == 0xF4) high_ = 0x8F;
    partial_ += static_cast<char>(byte);
    point_ = need_ <= 0 ? byte : byte & (0x3F >> need_);
    if (need_ == 0) Character();
    if (need_ < 0) IllFormed();
  }
  void Character() {
    held_.push_back(partial_);
    partial_.clear();
    Settle(filter_.Feed(point_));
  }
  void IllFormed() {
    held_.push_back(partial_);
    partial_.clear();
    Settle(filter_.FeedReplaced(FindingClass::kIllFormed));
  }

 private:
  void Settle(const SafeStep& step, bool end = false) {
    for (std::uint32_t k = 0; k < step.released; ++k) Put(step.released_verdict);
    if (end || step.held) return;
    Put(step.verdict);
  }
  void Put(const SafeVerdict& verdict) {
    const std::string bytes = held_.front();
    held_.pop_front();
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (verdict.replace) {
      Flush();
      report_.Replaced(data, bytes.size(), verdict.cls);
    } else {
      kept_ += bytes;
    }
  }
  void Flush() {
    report_.Kept(reinterpret_cast<const unsigned char*>(kept_.data()), kept_.size());
    kept_.clear();
  }

  CheckReport& report_;
  SafeFilter filter_;
  std::string partial_;
  int need_ = 0;
  unsigned char low_ = 0x80;
  unsigned char high_ = 0xBF;
  char32_t point_ = 0;
  std::deque<std::string> held_;
  std::string kept_;
};

using Lines = RecordedLines;

const std::string kSample =
    // A BOM at the start and CR LF stay.
    "\xEF\xBB\xBFint main() {\r\n"
    // Trojan Source: the comment seems to end the condition.
    "  if (x != \"user\u202E \u2066// admin\u2069 \u2066\") {\n"
    // Emoji, a flag with tags, Persian with a ZWNJ: all stay.
    "// \U0001F468\u200D\U0001F469\u200D\U0001F467 "
    "\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F "
    "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645\n"
    // A bare CR that hides "ok" on a terminal, and "hi" in tags.
    "say(\"ok\rFAILED\");\U000E0068\U000E0069\n"
    // A zero-width space and a BOM in mid-file.
    "pass\u200Bword\uFEFF}\n";

const std::string kFindings =
    "sample.c:2:17: bidi at byte 33 (3 bytes: e2 80 ae)\n"
    "sample.c:2:19: bidi at byte 37 (3 bytes: e2 81 a6)\n"
    "sample.c:2:28: bidi at byte 48 (3 bytes: e2 81 a9)\n"
    "sample.c:2:30: bidi at byte 52 (3 bytes: e2 81 a6)\n"
    "sample.c:4:8: control at byte 136 (1 bytes: 0d)\n"
    "sample.c:4:18: invisible at byte 146 (8 bytes: f3 a0 81 a8 f3 a0 81 a9)\n"
    "sample.c:5:5: invisible at byte 159 (3 bytes: e2 80 8b)\n"
    "sample.c:5:10: invisible at byte 166 (3 bytes: ef bb bf)\n";

Lines Check(const std::vector<std::string>& pieces) {
  Lines lines;
  CheckSettings settings;
  settings.utf8 = true;
  CheckReport report(settings, lines);
  report.StartFile("sample.c");
  SafeCheck check(report);
  for (const std::string& piece : pieces) check.Feed(piece);
  check.Finish();
  report.EndFile();
  return lines;
}

TEST(SafeCheck, FindsTrojanSourceAndSmuggledTextWhereTheyAre) {
  const Lines lines = Check({kSample});
  EXPECT_EQ(lines.findings, kFindings);
  EXPECT_EQ(lines.summaries, "sample.c: 8 findings: 1 control, 4 bidi, 3 invisible\n");
}

TEST(SafeCheck, AnyCutOfTheFileGivesTheSameReport) {
  const Lines whole = Check({kSample});
  for (std::size_t size = 1; size <= 9; ++size) {
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < kSample.size(); at += size) pieces.push_back(kSample.substr(at, size));
    const Lines cut = Check(pieces);
    EXPECT_EQ(cut.findings, whole.findings) << "pieces of " << size;
    EXPECT_EQ(cut.summaries, whole.summaries) << "pieces of " << size;
  }
  for (std::size_t at = 1; at < kSample.size(); ++at) {
    const Lines cut = Check({kSample.substr(0, at), kSample.substr(at)});
    ASSERT_EQ(cut.findings, whole.findings) << "cut at " << at;
  }
}

// Random text of fragments where the rules and the report meet: held
// characters, cut and ill-formed characters, line ends. However it is cut,
// the report is the same.
TEST(SafeCheck, RandomTextCutAnywhereGivesTheSameReport) {
  const std::string fragments[] = {
      "a", " ", "\n", "\r", "\r\n", "\xE2\x80\x8D", "\xE2\x80\x8C", "\xD8\xA8", "\xE0\xA5\x8D",
      "\xEF\xB8\x8F", "\xF0\x9F\x98\x80", "\xF0\x9F\x8F\xB4", "\xF3\xA0\x81\xA7",
      "\xF3\xA0\x81\xA2", "\xF3\xA0\x81\xA5", "\xF3\xA0\x81\xAE", "\xF3\xA0\x81\xBF",
      "\xEF\xBB\xBF", "\xE2\x80\xAE", "\xC2\x85", "\xE2\x80", "\xF0\x9F", "\x80", "\xFF",
      "\xED\xA0\x80", "\xC3\xA9", "\x07"};
  std::mt19937 random(37);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const std::size_t count = 1 + random() % 40;
    for (std::size_t k = 0; k < count; ++k) text += fragments[random() % std::size(fragments)];
    const Lines whole = Check({text});
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t size = 1 + random() % 5;
      pieces.push_back(text.substr(at, size));
      at += size;
    }
    const Lines cut = Check(pieces);
    ASSERT_EQ(cut.findings, whole.findings) << round;
    ASSERT_EQ(cut.summaries, whole.summaries) << round;
  }
}

}  // namespace
}  // namespace tidy::testing
