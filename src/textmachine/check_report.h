// The report of -check: each finding (one escape sequence, or one run of
// adjacent replaced bytes of one class) as a line, and a summary a file.
// The report is handed the whole file in order, a stretch at a time, each
// stretch either kept or replaced for a class; it counts lines and columns
// itself, so a finding cut between two stretches or two reads is reported
// as one, in the same place as in one piece. It keeps only the finding it is
// building: memory does not grow with the file.
//
// A finding, in the text form:
//   NAME:LINE:COLUMN: CLASS at byte OFFSET (N bytes: HEX)
// and as JSON, one object a line:
//   {"name":"a.c","line":3,"column":7,"offset":52,"length":3,"class":"bidi",
//    "bytes":"e280ae","truncated":false}
// LINE and COLUMN count from 1, a line ends after its LF, and a column is a
// byte without -utf8 and a character with it (a maximal ill-formed part of
// a character counts as one, as decoders that substitute U+FFFD count it; a
// TAB as one). OFFSET counts bytes from 0. HEX shows the first 32 bytes, in
// the text form as "1b 5b 33 31 6d" and followed by " ..." when there are
// more; in JSON as one string, with "truncated" saying whether bytes are
// left out. In the text form a control byte of NAME shows as '?'; in JSON
// NAME is escaped to ASCII (\uXXXX, surrogate pairs above U+FFFF), a byte of
// no well-formed character stands as \ufffd and then "name_hex" follows
// "name" with all its bytes in hex.
//
// The summary of a file, one line for standard error:
//   NAME: no findings
//   NAME: 1 finding: 1 bidi
//   NAME: 250 findings (100 shown): 200 control, 50 escape
// the classes in the order of FindingClass.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "textmachine/finding_class.h"

namespace tidy {

enum class CheckFormat : std::uint8_t { kText, kJson };

struct CheckSettings {
  CheckFormat format = CheckFormat::kText;
  bool utf8 = false;  // columns count characters
  // Findings printed a file at most (-max=N); the counts stay exact.
  std::uint64_t max_printed = std::numeric_limits<std::uint64_t>::max();
};

// Where the lines go; each ends with LF.
class CheckSink {
 public:
  virtual ~CheckSink() = default;
  virtual void Finding(std::string_view line) = 0;  // standard output
  virtual void Summary(std::string_view line) = 0;  // standard error
};

struct CheckCounts {
  std::array<std::uint64_t, kFindingClasses> by_class{};
  std::uint64_t printed = 0;

  std::uint64_t total() const;
};

class CheckReport {
 public:
  // The sink must outlive the report.
  CheckReport(const CheckSettings& settings, CheckSink& sink);

  // A new file, by its name as typed (any bytes): offset 0, line 1, column 1.
  void StartFile(std::string_view name);
  // The next `count` bytes of the file, which stay.
  void Kept(const unsigned char* bytes, std::size_t count);
  // The same, with the number of LF bytes among them already counted.
  void Kept(const unsigned char* bytes, std::size_t count, std::uint64_t line_feeds);
  // The next `count` bytes, replaced as `cls`. They belong to the finding
  // just before them when nothing was kept between and it is of the same
  // class, unless `opens` (an escape sequence begins: each is one finding).
  void Replaced(const unsigned char* bytes, std::size_t count, FindingClass cls,
                bool opens = false);
  // The end of the file: its last finding and its summary are written.
  CheckCounts EndFile();

 private:
  static constexpr std::size_t kShown = 32;

  struct Building {
    bool open = false;
    FindingClass cls = FindingClass::kControl;
    std::uint64_t offset = 0;
    std::uint64_t line = 0;
    std::uint64_t column = 0;
    std::uint64_t length = 0;
    std::array<unsigned char, kShown> bytes{};
  };

  // Moves the position over one byte; the column of the character it is
  // part of.
  std::uint64_t Step(unsigned char byte);
  void Close();
  void WriteText(const Building& finding);
  void WriteJson(const Building& finding);

  CheckSettings settings_;
  CheckSink& sink_;
  std::string name_;
  std::uint64_t offset_ = 0;
  std::uint64_t line_ = 1;
  std::uint64_t column_ = 1;  // of the next character
  std::uint64_t unit_column_ = 1;  // of the character being read
  // A UTF-8 character being read: how many bytes it still needs, and the
  // range its next byte must be in.
  int need_ = 0;
  unsigned char low_ = 0x80;
  unsigned char high_ = 0xBF;
  Building building_;
  CheckCounts counts_;
  std::string line_buffer_;  // reused from finding to finding
};

}  // namespace tidy
