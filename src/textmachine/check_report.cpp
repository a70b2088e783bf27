/*
 * Turns a file's bytes, handed over in order as kept or replaced stretches, into finding lines and
 * a summary line. StartFile resets the position, Kept and Replaced move it, and EndFile writes the
 * summary and resets again. Replaced gathers bytes into building_; a kept stretch, a change of
 * class, a new escape sequence or the end of the file closes it, and Close counts it and sends it
 * to the sink as text or JSON. Line, column and any half-read UTF-8 character live in members, so
 * they carry over from one call to the next.
 */
#include "textmachine/check_report.h"

#include <algorithm>
#include <cstring>

namespace tidy {
namespace {

// How many of the `count` bytes at `bytes` are `value`: sixty-four at a
// time in four sums of byte lanes, so that the additions of one wait less
// for each other, summed before they can overflow. A clean log spends most
// of -check here.
std::uint64_t CountOf(const unsigned char* bytes, std::size_t count, unsigned char value) {
  using Lanes = unsigned char __attribute__((vector_size(16)));
  constexpr std::size_t kWidth = sizeof(Lanes);
  constexpr std::size_t kSums = 4;
  Lanes wanted;
  std::memset(&wanted, value, sizeof wanted);
  std::uint64_t total = 0;
  std::size_t at = 0;
  while (count - at >= kSums * kWidth) {
    Lanes sums[kSums] = {};
    // A lane grows by at most 1 a round, so 255 rounds just fit in an unsigned char; a 256th could
    // wrap a full lane to 0 and lose 256 matches.
    const std::size_t rounds = std::min<std::size_t>((count - at) / (kSums * kWidth), 255);
    for (std::size_t r = 0; r < rounds; ++r, at += kSums * kWidth) {
      for (std::size_t k = 0; k < kSums; ++k) {
        Lanes lanes;
        std::memcpy(&lanes, bytes + at + k * kWidth, kWidth);
        sums[k] -= reinterpret_cast<Lanes>(lanes == wanted);  // a match is all ones
      }
    }
    for (std::size_t lane = 0; lane < kWidth; ++lane) {
      for (std::size_t k = 0; k < kSums; ++k) total += sums[k][lane];
    }
  }
  for (; at < count; ++at) total += bytes[at] == value ? 1 : 0;
  return total;
}

constexpr char kHex[] = "0123456789abcdef";

void AppendHexByte(std::string& out, unsigned char byte) {
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

void AppendNumber(std::string& out, std::uint64_t value) { out += std::to_string(value); }

// A name as the program's messages show one: a control byte as '?', so no
// name can move the cursor or colour the terminal of whoever reads it.
void AppendShownName(std::string& out, std::string_view name) {
  for (char c : name) {
    // Where char is signed, a byte from 0x80 up would be negative, pass the test below 0x20 and
    // show as '?'; the cast lets it through unchanged.
    const auto byte = static_cast<unsigned char>(c);
    out += byte < 0x20 || byte == 0x7F ? '?' : c;
  }
}

void AppendEscape(std::string& out, char32_t unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[unit >> shift & 15];
}

void AppendJsonPoint(std::string& out, char32_t point) {
  if (point >= 0x10000) {
    point -= 0x10000;
    AppendEscape(out, 0xD800 + (point >> 10));
    AppendEscape(out, 0xDC00 + (point & 0x3FF));
    return;
  }
  if (point >= 0x80) {
    AppendEscape(out, point);
    return;
  }
  switch (point) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default:
      if (point < 0x20 || point == 0x7F) {
        AppendEscape(out, point);
      } else {
        out += static_cast<char>(point);
      }
  }
}

// `text` as a JSON string of ASCII; a maximal part of no well-formed UTF-8
// character becomes U+FFFD. Whether the text was well-formed.
bool AppendJsonString(std::string& out, std::string_view text) {
  bool whole = true;
  out += '"';
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t need = 0;
    char32_t point = lead;
    // The range narrows for the second byte only: after E0 and F0 it shuts out overlong forms,
    // after ED the surrogates, after F4 anything above U+10FFFF. Once that byte is taken, the
    // range goes back to 80-BF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
      point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      point = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      point = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else if (lead >= 0x80) {
      AppendJsonPoint(out, 0xFFFD);
      whole = false;
      ++at;
      continue;
    }
    std::size_t taken = 1;
    for (; taken <= need && at + taken < text.size(); ++taken) {
      const auto next = static_cast<unsigned char>(text[at + taken]);
      if (next < low || next > high) break;
      point = point << 6 | (next & 0x3F);
      low = 0x80;
      high = 0xBF;
    }
    // The byte that broke the sequence is not consumed: E2 80 41 stops with taken at 2, gives one
    // U+FFFD, and 41 is then read as 'A'. A character cut off by the end of the text lands here
    // too. ASCII has need 0 and is always complete.
    if (taken <= need) {
      AppendJsonPoint(out, 0xFFFD);
      whole = false;
    } else {
      AppendJsonPoint(out, point);
    }
    at += taken;
  }
  out += '"';
  return whole;
}

}  // namespace

std::uint64_t CheckCounts::total() const {
  std::uint64_t sum = 0;
  for (std::uint64_t count : by_class) sum += count;
  return sum;
}

CheckReport::CheckReport(const CheckSettings& settings, CheckSink& sink)
    : settings_(settings), sink_(sink) {}

void CheckReport::StartFile(std::string_view name) {
  name_.assign(name);
  offset_ = 0;
  line_ = 1;
  column_ = 1;
  unit_column_ = 1;
  need_ = 0;
  building_ = Building();
  counts_ = CheckCounts();
}

// The column moves on at a character's first byte, and its later bytes return the saved
// unit_column_: E2 80 AE at column 7 returns 7 three times and leaves column_ at 8. An LF still
// belongs to the line it ends. A byte that does not fit the open character falls through and is
// judged as a new one, with its own column.
std::uint64_t CheckReport::Step(unsigned char byte) {
  if (!settings_.utf8) {
    const std::uint64_t column = column_;
    if (byte == '\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
    return column;
  }
  if (need_ > 0) {
    if (byte >= low_ && byte <= high_) {
      --need_;
      low_ = 0x80;
      high_ = 0xBF;
      return unit_column_;
    }
    need_ = 0;  // cut short: what came of it was one ill-formed part
  }
  unit_column_ = column_;
  if (byte == '\n') {
    ++line_;
    column_ = 1;
    return unit_column_;
  }
  ++column_;
  low_ = 0x80;
  high_ = 0xBF;
  if (byte >= 0xC2 && byte <= 0xDF) {
    need_ = 1;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    need_ = 2;
    if (byte == 0xE0) low_ = 0xA0;
    if (byte == 0xED) high_ = 0x9F;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    need_ = 3;
    if (byte == 0xF0) low_ = 0x90;
    if (byte == 0xF4) high_ = 0x8F;
  }
  return unit_column_;
}

void CheckReport::Kept(const unsigned char* bytes, std::size_t count) {
  if (count == 0) return;
  // The walk back from the end passes only bytes that are not LF, so just the part up to and
  // including the last LF needs counting.
  std::size_t from = count;
  while (from > 0 && bytes[from - 1] != '\n') --from;
  Kept(bytes, count, from > 0 ? CountOf(bytes, from, '\n') : 0);
}

// `line_feeds` must be the true count: when it is above 0, the search for the last LF has no other
// bound. An empty stretch returns before Close, so it does not split a finding.
void CheckReport::Kept(const unsigned char* bytes, std::size_t count, std::uint64_t line_feeds) {
  if (count == 0) return;
  Close();
  offset_ += count;
  // Up to the last LF only the line ends matter; after an LF no character
  // is open.
  std::size_t from = 0;
  if (line_feeds > 0) {
    from = count;
    while (bytes[from - 1] != '\n') --from;
    line_ += line_feeds;
    column_ = 1;
    need_ = 0;
  }
  if (!settings_.utf8) {
    column_ += count - from;
    return;
  }
  for (std::size_t at = from; at < count;) {
    // The quick loop may run only when no character is open; otherwise an ASCII byte has to go
    // through Step, which drops the unfinished character. No LF can turn up here, as `from` lies
    // past the last one.
    if (need_ == 0) {
      // ASCII a column a byte, counted where it stays in a register.
      std::uint64_t column = column_;
      while (at < count && bytes[at] < 0x80) {
        ++column;
        ++at;
      }
      column_ = column;
      if (at == count) break;
    }
    Step(bytes[at++]);
  }
}

void CheckReport::Replaced(const unsigned char* bytes, std::size_t count, FindingClass cls,
                           bool opens) {
  if (count == 0) return;
  if (building_.open && (opens || building_.cls != cls)) Close();
  std::size_t at = 0;
  if (!building_.open) {
    building_.open = true;
    building_.cls = cls;
    // Offset and line are saved before Step, which may move line_ when the first byte is an LF.
    building_.offset = offset_;
    building_.line = line_;
    building_.column = Step(bytes[0]);
    building_.bytes[0] = bytes[0];
    building_.length = 1;
    at = 1;
  }
  for (; at < count; ++at) {
    Step(bytes[at]);
    // Length goes on counting past the 32 stored bytes. The array is not cleared between findings,
    // so readers must stop at the smaller of length and kShown.
    if (building_.length < kShown) {
      building_.bytes[static_cast<std::size_t>(building_.length)] = bytes[at];
    }
    ++building_.length;
  }
  offset_ += count;
}

void CheckReport::Close() {
  if (!building_.open) return;
  building_.open = false;
  // Counted before the print limit is tested, so totals stay exact: with a limit of 100, 250
  // findings give 250 counted and 100 printed.
  ++counts_.by_class[static_cast<std::size_t>(building_.cls)];
  if (counts_.printed >= settings_.max_printed) return;
  ++counts_.printed;
  line_buffer_.clear();
  if (settings_.format == CheckFormat::kJson) {
    WriteJson(building_);
  } else {
    WriteText(building_);
  }
  // The view points into line_buffer_, which the next line overwrites; a sink that needs the text
  // later must copy it.
  sink_.Finding(line_buffer_);
}

void CheckReport::WriteText(const Building& finding) {
  std::string& out = line_buffer_;
  AppendShownName(out, name_);
  out += ':';
  AppendNumber(out, finding.line);
  out += ':';
  AppendNumber(out, finding.column);
  out += ": ";
  out += FindingClassName(finding.cls);
  out += " at byte ";
  AppendNumber(out, finding.offset);
  out += " (";
  AppendNumber(out, finding.length);
  out += " bytes: ";
  const auto shown = static_cast<std::size_t>(std::min<std::uint64_t>(finding.length, kShown));
  for (std::size_t k = 0; k < shown; ++k) {
    if (k > 0) out += ' ';
    AppendHexByte(out, finding.bytes[k]);
  }
  if (finding.length > kShown) out += " ...";
  out += ")\n";
}

void CheckReport::WriteJson(const Building& finding) {
  std::string& out = line_buffer_;
  out += "{\"name\":";
  if (!AppendJsonString(out, name_)) {
    out += ",\"name_hex\":\"";
    for (char c : name_) AppendHexByte(out, static_cast<unsigned char>(c));
    out += '"';
  }
  out += ",\"line\":";
  AppendNumber(out, finding.line);
  out += ",\"column\":";
  AppendNumber(out, finding.column);
  out += ",\"offset\":";
  AppendNumber(out, finding.offset);
  out += ",\"length\":";
  AppendNumber(out, finding.length);
  out += ",\"class\":\"";
  out += FindingClassName(finding.cls);
  out += "\",\"bytes\":\"";
  const auto shown = static_cast<std::size_t>(std::min<std::uint64_t>(finding.length, kShown));
  for (std::size_t k = 0; k < shown; ++k) AppendHexByte(out, finding.bytes[k]);
  out += "\",\"truncated\":";
  out += finding.length > kShown ? "true" : "false";
  out += "}\n";
}

CheckCounts CheckReport::EndFile() {
  // The last finding is still open and uncounted until this call, so it must come before the
  // counts are copied; the copy in turn must precede StartFile, which clears them.
  Close();
  const CheckCounts counts = counts_;
  std::string& out = line_buffer_;
  out.clear();
  AppendShownName(out, name_);
  const std::uint64_t total = counts.total();
  if (total == 0) {
    out += ": no findings\n";
  } else {
    out += ": ";
    AppendNumber(out, total);
    out += total == 1 ? " finding" : " findings";
    if (counts.printed < total) {
      out += " (";
      AppendNumber(out, counts.printed);
      out += " shown)";
    }
    const char* separator = ": ";
    for (std::size_t k = 0; k < kFindingClasses; ++k) {
      if (counts.by_class[k] == 0) continue;
      out += separator;
      AppendNumber(out, counts.by_class[k]);
      out += ' ';
      out += kFindingClassNames[k];
      separator = ", ";
    }
    out += '\n';
  }
  sink_.Summary(out);
  StartFile(std::string_view());
  return counts;
}

}  // namespace tidy
