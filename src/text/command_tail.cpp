#include "text/command_tail.h"

#include <new>
#include <utility>

namespace tidy {
namespace {

// The process's command line, as the system hands it over: one per process,
// set once at start-up, read-only afterwards.
const char* g_tail_start = nullptr;

const char* SkipSpaces(const char* at) {
  while (*at == ' ') ++at;
  return at;
}

}  // namespace

const char* SkipProgramName(const char* command_line) {
  const char* at = command_line;
  if (at == nullptr || *at == '\0') return at;
  if (*at == '"') {
    // The name runs to the closing quote, blanks included. Without one the
    // whole line is the name and the tail is empty.
    ++at;
    while (*at != '"') {
      if (*at == '\0') return at;
      ++at;
    }
    return SkipSpaces(at + 1);
  }
  if (*at == ' ') return SkipSpaces(at);
  // A plain name ends at the first byte of 0x20 or below; only a space is
  // skipped, any other control byte (a tab) already belongs to the tail.
  ++at;
  while (static_cast<unsigned char>(*at) > 0x20) ++at;
  return SkipSpaces(at);
}

std::vector<ByteString> SplitArguments(ErrorNumber& error, std::string_view tail) {
  const auto blank = [](char byte) { return byte == ' ' || byte == '\t'; };
  std::vector<ByteString> arguments;
  try {
    std::size_t at = 0;
    const std::size_t end = tail.size();
    for (;;) {
      while (at < end && blank(tail[at])) ++at;
      if (at == end) return arguments;
      ByteString argument;
      bool quoted = false;
      while (at < end && (quoted || !blank(tail[at]))) {
        if (tail[at] == '\\') {
          const std::size_t run = tail.find_first_not_of('\\', at);
          const std::size_t count = (run == std::string_view::npos ? end : run) - at;
          at += count;
          if (at < end && tail[at] == '"') {
            argument.append(count / 2, '\\');
            if (count % 2 == 1) {
              argument += '"';  // an escaped quote
              ++at;
            }
          } else {
            argument.append(count, '\\');  // not before a quote: as they are
          }
        } else if (tail[at] == '"') {
          if (quoted && at + 1 < end && tail[at + 1] == '"') {
            argument += '"';
            at += 2;
          } else {
            quoted = !quoted;
            ++at;
          }
        } else {
          argument += tail[at++];
        }
      }
      arguments.push_back(std::move(argument));
    }
  } catch (const std::bad_alloc&) {
    RecordError(error, errnum::kOutOfMemory);
    return {};
  }
}

void SetTailStart(const char* tail_start) { g_tail_start = tail_start; }

ByteString CommandTail() {
  if (g_tail_start == nullptr) return ByteString();
  try {
    return ByteString(g_tail_start);
  } catch (const std::bad_alloc&) {
    // The driver treats an empty tail as "no arguments"; that is all it can do.
    return ByteString();
  }
}

namespace {
std::optional<std::vector<ByteString>>& Arguments() {
  // The arguments a shell passed (one per process, like the command line).
  static std::optional<std::vector<ByteString>> fields;
  return fields;
}
}  // namespace

void SetArgumentFields(std::optional<std::vector<ByteString>> fields) {
  Arguments() = std::move(fields);
}

const std::optional<std::vector<ByteString>>& ArgumentFields() { return Arguments(); }

}  // namespace tidy
