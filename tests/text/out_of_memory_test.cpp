// Runs the services while every allocation fails, to see that they record 7
// and hand back the empty text instead of throwing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "text/byte_string.h"
#include "text/command_tail.h"
#include "text/fields.h"
#include "text/numbers.h"

namespace {
bool g_fail_allocations = false;
}  // namespace

void* operator new(std::size_t size) {
  if (g_fail_allocations) throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
// The nothrow and array forms too: a sanitizer runtime provides its own
// versions of them, which would bypass the failure above.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return g_fail_allocations ? nullptr : std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace tidy {
namespace {

// Texts longer than the in-place buffer of std::string, so copies allocate.
constexpr std::string_view kLong = "ABCDEFGHIJKLMNOPQRSTUVWXYZ=abcdefghijklmnopqrstuvwxyz";

class NoMemory {
 public:
  NoMemory() { g_fail_allocations = true; }
  ~NoMemory() { g_fail_allocations = false; }
};

TEST(OutOfMemoryTest, TextServicesRecordSevenAndGiveEmpty) {
  using Service = ByteString (*)(ErrorNumber&);
  const struct {
    const char* name;
    Service call;
  } services[] = {
      {"MidPart", [](ErrorNumber& e) { return MidPart(e, kLong, 1, 40); }},
      {"ExtractBeforeAny", [](ErrorNumber& e) { return ExtractBeforeAny(e, 1, kLong, "="); }},
      {"RemainAfterAny", [](ErrorNumber& e) { return RemainAfterAny(e, 1, kLong, "="); }},
      {"LowerCase", [](ErrorNumber& e) { return LowerCase(e, kLong); }},
      {"ReplaceAll", [](ErrorNumber& e) { return ReplaceAll(e, "=", "==", kLong); }},
      {"ReplaceAll copy", [](ErrorNumber& e) { return ReplaceAll(e, "", "x", kLong); }},
  };
  for (const auto& service : services) {
    ErrorNumber error;
    ByteString result = "not touched";
    {
      NoMemory no_memory;
      result = service.call(error);
    }
    EXPECT_EQ(result, "") << service.name;
    EXPECT_EQ(PeekErrorNumber(error), 7) << service.name;
  }
}

TEST(OutOfMemoryTest, SplitStopsAtTheFieldThatFails) {
  FieldArray fields(3);
  fields(1) = "old1";
  fields(2) = "old2";
  fields(3) = "old3";
  const std::string text = "a " + std::string(kLong) + " c";
  ErrorNumber error;
  {
    NoMemory no_memory;
    SplitFields(error, fields, text, " ");
  }
  EXPECT_EQ(fields(1), "a");  // short enough to need no memory
  EXPECT_EQ(fields(2), "old2");
  EXPECT_EQ(fields(3), "old3");
  EXPECT_EQ(PeekErrorNumber(error), 7);
}

TEST(OutOfMemoryTest, OtherServicesGiveEmptyWithoutThrowing) {
  static const char line[] = "prog in.txt out.txt -ichar=65 -oprompt";
  SetTailStart(SkipProgramName(line));
  ByteString tail = "x";
  ByteString number = "x";
  {
    NoMemory no_memory;
    tail = CommandTail();
    number = NumberToText(-999999999999999.0L);
  }
  SetTailStart(nullptr);
  EXPECT_EQ(tail, "");
  EXPECT_EQ(number, "");
}

TEST(OutOfMemoryTest, AFixedFieldWithoutMemoryHasNoBytes) {
  // More than any allocator hands out: the field is empty, and the stores
  // into it do nothing.
  // The largest size too, which leaves no room for aligning the field.
  for (const std::size_t size : {std::numeric_limits<std::size_t>::max() / 2 + 1,
                                 std::numeric_limits<std::size_t>::max()}) {
    FixedText field(size);
    AssignFixed(field, "abc");
    OverwriteAt(field, 1, 1, "z");
    EXPECT_EQ(field.Size(), 0u) << size;
  }
}

}  // namespace
}  // namespace tidy
