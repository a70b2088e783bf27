/*
 * Exercises block reads, block writes and size queries on numbered files, checking both the bytes
 * moved and the error number left behind. The fixture's Open takes the next free number, clears
 * the shared error word and opens the file, and Read wraps ReadBlockInto so that results compare
 * as text. Failures don't throw: a refused or failed call yields an empty block or size 0 and
 * records its number in that word, so the tests clear or take it between provoked errors. Partial
 * transfers and system errors come from FaultyWinApi objects, which also count the calls that
 * reach the system.
 */
#include "files/block_io.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "file_services_fixture.h"
#include "support/faulty_win_api.h"
#include "support/real_files.h"

namespace tidy {
namespace {

using testing::FaultyWinApi;
using testing::ReadFileBytes;
using testing::TestPipe;
using testing::WriteFileBytes;

using BlockIoTest = FileServicesTest;

TEST_F(BlockIoTest, ReadsFollowEachOtherAndShortenAtTheEnd) {
  WriteFileBytes(At("in"), "0123456789abcd");
  const FileNumber number = Open(At("in"), kInputModeWord);
  EXPECT_EQ(Read(number, 0), "");
  EXPECT_EQ(Read(number, 10), "0123456789");  // from offset 0
  EXPECT_EQ(Read(number, 10), "abcd");
  EXPECT_EQ(Read(number, 10), "");
  EXPECT_EQ(Read(number, 10), "");
  EXPECT_EQ(PeekErrorNumber(error_), 0);
}

TEST_F(BlockIoTest, RefusedRequestsRecordTheirNumbers) {
  WriteFileBytes(At("in"), "data");
  const FileNumber input = Open(At("in"), kInputModeWord);
  const FileNumber output = Open(At("out"), kOutputModeWord);
  const FileNumber other_mode = Open(At("in"), 0x10A4);  // not block mode
  // The open itself must succeed for all three, the odd mode included, so that the errors below
  // come from the block calls alone.
  ASSERT_EQ(PeekErrorNumber(error_), 0);
  // SetUp empties the file table and only three numbers have been opened since, so 99 belongs to
  // no file.
  const FileNumber closed = 99;
  struct Case {
    FileNumber number;
    std::int32_t count;
    std::uint8_t error;
  };
  // Each row has one thing wrong: the -1 goes to a readable file, and the other rows ask for a
  // valid 4 bytes.
  const Case cases[] = {{input, -1, 7}, {closed, 4, 52}, {other_mode, 4, 54}, {output, 4, 70}};
  for (const Case& c : cases) {
    ClearErrorNumber(error_);
    EXPECT_EQ(Read(c.number, c.count), "");
    EXPECT_EQ(PeekErrorNumber(error_), c.error) << c.number << " " << c.count;
  }
  const std::pair<FileNumber, std::uint8_t> writes[] = {{closed, 52}, {other_mode, 54},
                                                        {input, 70}};
  for (const auto& [number, error] : writes) {
    ClearErrorNumber(error_);
    WriteBlock(error_, number, "xyz");
    EXPECT_EQ(PeekErrorNumber(error_), error) << number;
  }
  ClearErrorNumber(error_);
  EXPECT_EQ(FileSize(error_, closed), 0);
  EXPECT_EQ(PeekErrorNumber(error_), 52);
  // A refusal has no side effect: the input keeps its bytes and the output stays empty.
  EXPECT_EQ(ReadFileBytes(At("in")), "data");
  EXPECT_EQ(ReadFileBytes(At("out")), "");
}

TEST_F(BlockIoTest, EveryByteValuePassesUnchanged) {
  ByteString all;
  for (int value = 0; value < 256; ++value) all += static_cast<char>(value);
  const FileNumber output = Open(At("out"), kOutputModeWord);
  WriteBlock(error_, output, all.substr(0, 100));
  // An empty block between the two halves must neither add a byte nor record an error.
  WriteBlock(error_, output, "");
  WriteBlock(error_, output, all.substr(100));
  CloseFile(error_, output);
  EXPECT_EQ(PeekErrorNumber(error_), 0);
  EXPECT_EQ(ReadFileBytes(At("out")), all);
  const FileNumber input = Open(At("out"), kInputModeWord);
  EXPECT_EQ(FileSize(error_, input), 256);
  EXPECT_EQ(Read(input, 1000), all);
  EXPECT_EQ(PeekErrorNumber(error_), 0);
}

TEST_F(BlockIoTest, FileSizeIsExactBeyond4GiB) {
  // 4294967295 has all 32 low bits set, which is also what GetFileSize returns on failure;
  // 4294967296 has a low half of 0 and needs the high half.
  for (const std::int64_t size : {0LL, 10LL, 4294967295LL, 4294967296LL}) {
    WriteFileBytes(At("sized"), "");
    std::error_code refused;
    std::filesystem::resize_file(At("sized"), static_cast<std::uintmax_t>(size), refused);
    if (refused) GTEST_SKIP() << "the file system refuses a file of " << size << " bytes";
    const FileNumber number = Open(At("sized"), kInputModeWord);
    EXPECT_EQ(FileSize(error_, number), size);
    EXPECT_EQ(PeekErrorNumber(error_), 0) << size;
    CloseFile(error_, number);
  }
}

TEST_F(BlockIoTest, APipeIsReadAsItComesAndHasNoSize) {
  TestPipe pipe(dir_.Path());
  ASSERT_TRUE(pipe.Ready());
  testing::PipePositionsAsOnWindows positions;  // Wine cannot position a pipe
  const FileNumber number = Open(pipe.Name(), kInputModeWord);
  ASSERT_EQ(PeekErrorNumber(error_), 0);
  // No fault is set here; the object only counts, to show that a pipe's size is answered without
  // asking the system.
  FaultyWinApi counter;
  EXPECT_EQ(FileSize(error_, number), 0);
  EXPECT_EQ(counter.Calls("GetFileSize"), 0);
  ASSERT_TRUE(pipe.Write("abc"));
  EXPECT_EQ(Read(number, 100), "abc");  // short, not padded
  ASSERT_TRUE(pipe.Write("de"));
  // The writer closes before the last reads, since a read from an empty pipe with a live writer
  // would wait.
  pipe.CloseWriter();
  EXPECT_EQ(Read(number, 100), "de");  // what was left before the end
  EXPECT_EQ(Read(number, 100), "");    // the writer is gone: the end
  EXPECT_EQ(PeekErrorNumber(error_), 0);
}

// A write that takes only part of its bytes and says it succeeded (Windows on
// a disk that fills up) is continued; a failure after it is still a failure,
// and a write that takes nothing ends the block rather than loop.
TEST_F(BlockIoTest, AShortWriteIsContinuedToTheEndOrFails) {
  const FileNumber output = Open(At("out"), kOutputModeWord);
  FaultyWinApi faults;
  faults.LimitWrite(3);
  WriteBlock(error_, output, "0123456789");
  EXPECT_EQ(TakeErrorNumber(error_), 0);
  // Ten bytes at no more than 3 per call take four calls, the last for the one left over.
  EXPECT_EQ(faults.WriteSizes(), (std::vector<std::size_t>{3, 3, 3, 1}));

  faults.LimitWrite(4);
  faults.Fail("WriteFile", 2, 112);  // the disk is full after the first part
  WriteBlock(error_, output, "abcdefghij");
  EXPECT_EQ(TakeErrorNumber(error_), 61);

  faults.Clear();
  faults.LimitWrite(0);
  // Counted just before the write, so that exactly one more call proves there was no retry.
  const int before = faults.Calls("WriteFile");
  WriteBlock(error_, output, "xyz");
  EXPECT_EQ(TakeErrorNumber(error_), 61);
  EXPECT_EQ(faults.Calls("WriteFile"), before + 1);
  CloseFile(error_, output);
  // The second block left "abcd" from its first part before failing, and the third left nothing.
  EXPECT_EQ(ReadFileBytes(At("out")), "0123456789abcd");
}

TEST_F(BlockIoTest, SystemFailuresAreRecorded) {
  WriteFileBytes(At("in"), "0123456789");
  const FileNumber input = Open(At("in"), kInputModeWord);
  const FileNumber output = Open(At("out"), kOutputModeWord);
  FaultyWinApi faults;
  // The middle argument counts calls from the moment the fault is set: here the second read fails,
  // and further down a 1 hits the very next read although three have passed.
  faults.Fail("ReadFile", 2, 23);           // CRC: a medium error
  faults.Fail("WriteFile", 1, 112);         // disk full
  faults.Fail("GetFileSize", 1, 6);         // invalid handle
  EXPECT_EQ(Read(input, 4), "0123");
  EXPECT_EQ(TakeErrorNumber(error_), 0);
  EXPECT_EQ(Read(input, 4), "");
  EXPECT_EQ(TakeErrorNumber(error_), 72);
  // The failed read did not advance the position, so this one continues at offset 4.
  EXPECT_EQ(Read(input, 4), "4567");  // the file stays open and usable
  EXPECT_EQ(TakeErrorNumber(error_), 0);
  WriteBlock(error_, output, "abc");
  EXPECT_EQ(TakeErrorNumber(error_), 61);
  EXPECT_EQ(FileSize(error_, input), 0);
  EXPECT_EQ(TakeErrorNumber(error_), 51);
  faults.Fail("ReadFile", 1, 30);  // read fault
  unsigned char buffer[8];
  EXPECT_EQ(ReadBlockInto(error_, input, buffer, 8), 0);
  EXPECT_EQ(TakeErrorNumber(error_), 72);
  // "Broken pipe" ends only a pipe; from a disk file it is a failure.
  faults.Fail("ReadFile", 1, win::ERROR_BROKEN_PIPE);
  EXPECT_EQ(Read(input, 4), "");
  EXPECT_EQ(TakeErrorNumber(error_), 75);
  // Failed calls count too: two good reads and the failures 23, 30 and broken pipe make five.
  EXPECT_EQ(faults.Calls("ReadFile"), 5);  // one system call per block
}

}  // namespace
}  // namespace tidy
