/*
 * Opens, numbers and closes files through the file table, on real files in the test's own
 * directory. A test opens by number, then reads the outcome from error_ and from FindFile, which
 * gives nullptr for a number that is not open. Where the system calls themselves matter, a wrapper
 * is put in front of win::Sys() to count them, make them fail or keep their parameters. Such a
 * wrapper sees just the calls made while it is installed, so its place before or after an open is
 * part of the test.
 */
#include "files/file_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "files/block_io.h"
#include "file_services_fixture.h"
#include "support/faulty_win_api.h"
#include "support/real_files.h"

namespace tidy {
namespace {

using testing::FaultyWinApi;
using testing::kCreationOpensWhatIsThere;
using testing::PathExists;
using testing::ReadFileBytes;
using testing::TestPipe;
using testing::WriteFileBytes;

using FileTableTest = FileServicesTest;

// With 1 and 2 given out and 1 closed again, the next number is 3: the counter moves on from the
// last number instead of looking for the lowest free one.
TEST_F(FileTableTest, NumbersRotateAndAClosedNumberWaitsItsTurn) {
  WriteFileBytes(At("in"), "x");
  const FileNumber first = Open(At("in"), kInputModeWord);
  const FileNumber second = Open(At("in"), kInputModeWord);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  CloseFile(error_, first);
  EXPECT_EQ(NextFreeFileNumber(), 3);
  EXPECT_EQ(NextFreeFileNumber(), 4);  // handed out, not reserved
  EXPECT_EQ(PeekErrorNumber(error_), 0);
}

TEST_F(FileTableTest, TheCounterWrapsToTheFirstNumberNotOpen) {
  WriteFileBytes(At("in"), "x");
  // Number 1 is taken by hand, so the first call in the loop skips it and gives 2. The 32,766
  // calls from there end at 32767, the highest number.
  OpenFile(error_, 1, At("in"), kInputModeWord);
  opened_.push_back(1);
  ASSERT_EQ(PeekErrorNumber(error_), 0);
  FileNumber number = 0;
  for (int i = 2; i <= 32767; ++i) number = NextFreeFileNumber();
  EXPECT_EQ(number, 32767);
  EXPECT_EQ(NextFreeFileNumber(), 2);  // 1 is open
}

// A refused open must leave no entry behind, whether the table refuses it before any system call
// or the system does.
TEST_F(FileTableTest, RefusedOpensRecordTheirNumberAndLeaveTheNumberFree) {
  WriteFileBytes(At("in"), "x");
  ASSERT_TRUE(std::filesystem::create_directory(At("dir")));
  struct Case {
    std::string path;
    ModeWord mode;
    FileNumber number;
    std::uint8_t error;
    int system_calls;  // CreateFileA calls made
  };
  // Wildcards are refused, not expanded: "in" would match both patterns. A missing last name gives
  // 53, a missing directory on the way 76, and a directory opened as a file 70.
  const Case cases[] = {
      {"", kInputModeWord, 1, 64, 0},
      {At("i*"), kInputModeWord, 1, 64, 0},
      {At("i?"), kOutputModeWord, 1, 64, 0},
      {At("in"), kInputModeWord, -1, 52, 0},
      {At("missing"), kInputModeWord, 1, 53, 1},
      {At("nodir/in"), kInputModeWord, 1, 76, 1},
      {At("nodir/out"), kOutputModeWord, 1, 76, 1},
      {At("dir"), kInputModeWord, 1, 70, 1},
      {At("dir"), kOutputModeWord, 1, 70, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Built anew for each case, so the count starts at zero.
    FaultyWinApi counter;
    ClearErrorNumber(error_);
    OpenFile(error_, c.number, c.path, c.mode);
    EXPECT_EQ(PeekErrorNumber(error_), c.error);
    EXPECT_EQ(counter.Calls("CreateFileA"), c.system_calls);
    EXPECT_EQ(FindFile(c.number), nullptr);
  }
  EXPECT_FALSE(PathExists(At("missing")));
}

// The second open must not replace the entry: the number still reads from "a". Asking for 100
// bytes and getting the 5 there are records no error.
TEST_F(FileTableTest, AnOpenNumberIsNotOpenedAgain) {
  WriteFileBytes(At("a"), "first");
  WriteFileBytes(At("b"), "second");
  const FileNumber number = Open(At("a"), kInputModeWord);
  OpenFile(error_, number, At("b"), kInputModeWord);
  EXPECT_EQ(PeekErrorNumber(error_), 55);
  ClearErrorNumber(error_);
  EXPECT_EQ(Read(number, 100), "first");
  EXPECT_EQ(PeekErrorNumber(error_), 0);
}

TEST_F(FileTableTest, TheModeWordsGiveTheirCreateFileParameters) {
  // Keeps the parameters of the last CreateFileA.
  struct Seen : testing::ForwardingWinApi {
    using ForwardingWinApi::ForwardingWinApi;
    win::HANDLE CreateFileA(const char* name, win::DWORD desired, win::DWORD sharing,
                            win::SecurityAttributes* attrs, win::DWORD creation,
                            win::DWORD flag_bits, win::HANDLE template_file) override {
      access = desired;
      share = sharing;
      disposition = creation;
      flags = flag_bits;
      // The structure is copied, because it may be a local of the caller that is gone when the
      // expectations run.
      security = *attrs;
      return inner_->CreateFileA(name, desired, sharing, attrs, creation, flag_bits,
                                 template_file);
    }
    // The starting values differ from the expected ones. A share of 0 is expected for the output,
    // so 9 shows when no call came through.
    win::DWORD access = 0, share = 9, disposition = 0, flags = 0;
    win::SecurityAttributes security{0, &access, win::kFalse};
  };
  WriteFileBytes(At("file"), "x");
  struct Case {
    const char* name;
    ModeWord mode;
    win::DWORD access, share, disposition;
  };
  const Case cases[] = {
      {"file", kInputModeWord, win::GENERIC_READ, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE,
       win::OPEN_EXISTING},
      {"new", kOutputModeWord, win::GENERIC_WRITE, 0, win::OPEN_ALWAYS},
  };
  for (const Case& c : cases) {
    Seen seen(&win::Sys());
    win::WinApi* previous = win::SetSys(&seen);
    const FileNumber number = Open(At(c.name), c.mode);
    // The wrapper is a local of the loop body, so the previous API must be back before the
    // iteration ends; the close below already goes there.
    win::SetSys(previous);
    EXPECT_EQ(PeekErrorNumber(error_), 0);
    EXPECT_EQ(seen.access, c.access);
    EXPECT_EQ(seen.share, c.share);
    EXPECT_EQ(seen.disposition, c.disposition);
    EXPECT_EQ(seen.flags, win::FILE_ATTRIBUTE_NORMAL);
    // Three fields of 4 bytes each. A sizeof in a build with 8-byte pointers would give more.
    EXPECT_EQ(seen.security.nLength, 12u);
    EXPECT_EQ(seen.security.bInheritHandle, win::kTrue);
    EXPECT_EQ(seen.security.lpSecurityDescriptor, nullptr);
    CloseFile(error_, number);
  }
}

TEST_F(FileTableTest, TheOutputWordCreatesOrKeepsTheFileAndNeverTruncates) {
  const FileNumber created = Open(At("new"), kOutputModeWord);
  EXPECT_EQ(PeekErrorNumber(error_), 0);
  EXPECT_FALSE(FindFile(created)->found_existing);
  CloseFile(error_, created);
  EXPECT_TRUE(PathExists(At("new")));
  EXPECT_EQ(ReadFileBytes(At("new")), "");

  // Ten bytes are there and three are written from the start: "abc" replaces "012" and "3456789"
  // stays. Where an existing file cannot be opened this way, the open records 75 and the content
  // is untouched.
  WriteFileBytes(At("old"), "0123456789");
  const FileNumber number = Open(At("old"), kOutputModeWord);
  if (kCreationOpensWhatIsThere) {
    EXPECT_EQ(PeekErrorNumber(error_), 0);  // "already exists" is no failure here
    EXPECT_TRUE(FindFile(number)->found_existing);
    WriteBlock(error_, number, "abc");
    CloseFile(error_, number);
    EXPECT_EQ(PeekErrorNumber(error_), 0);
    EXPECT_EQ(ReadFileBytes(At("old")), "abc3456789");
  } else {
    EXPECT_EQ(PeekErrorNumber(error_), 75);
    EXPECT_EQ(FindFile(number), nullptr);
    EXPECT_EQ(ReadFileBytes(At("old")), "0123456789");
  }
}

// Two inputs may hold one file together, but an output shares with nobody: it is refused while
// inputs are open, and refuses an input while it is open itself.
TEST_F(FileTableTest, TheOutputIsNotSharedTheInputIs) {
  WriteFileBytes(At("file"), "x");
  const FileNumber input = Open(At("file"), kInputModeWord);
  Open(At("file"), kInputModeWord);
  EXPECT_EQ(PeekErrorNumber(error_), 0);
  if (kCreationOpensWhatIsThere) {
    Open(At("file"), kOutputModeWord);
    EXPECT_EQ(PeekErrorNumber(error_), 70);
  }
  // Both inputs have to go before the output can open. The second one's number was not kept above,
  // so it is taken from opened_.
  CloseFile(error_, input);
  CloseFile(error_, opened_[1]);
  // Where an existing file cannot be opened for output, a new name is needed to get an output at
  // all.
  const std::string output = kCreationOpensWhatIsThere ? At("file") : At("new");
  Open(output, kOutputModeWord);
  EXPECT_EQ(PeekErrorNumber(error_), 0);
  Open(output, kInputModeWord);
  EXPECT_EQ(PeekErrorNumber(error_), 70);
}

TEST_F(FileTableTest, ALongPathIsOpenedWholeNeverUnderAShorterName) {
#ifdef _WIN32
  constexpr std::size_t kLength = 259;  // the longest path the "A" calls take
#else
  constexpr std::size_t kLength = 300;
#endif
  const std::string directory = dir_.Path() + "/" + std::string(120, 'd') + "/";
  ASSERT_TRUE(std::filesystem::create_directory(directory));
  // With at most 249 characters of directory, a path of 259 has a name of at least 10, and the cut
  // at 255 still falls inside the name. The two paths then name different files in one directory.
  ASSERT_LT(directory.size(), 250u);
  const std::string path = directory + std::string(kLength - directory.size(), 'n');
  WriteFileBytes(path, "whole");
  WriteFileBytes(path.substr(0, 255), "cut");  // what a shortened name would open
  const FileNumber number = Open(path, kInputModeWord);
  EXPECT_EQ(PeekErrorNumber(error_), 0);
  EXPECT_EQ(Read(number, 10), "whole");
}

TEST_F(FileTableTest, ClosingANumberThatIsNotOpenDoesNothing) {
  WriteFileBytes(At("in"), "x");
  const FileNumber number = Open(At("in"), kInputModeWord);
  // Installed after the open, so the one CloseHandle counted is that of the first CloseFile. The
  // loop, which closes the same number once more, adds none.
  FaultyWinApi counter;
  CloseFile(error_, number);
  for (const FileNumber unused : {FileNumber{0}, FileNumber{77}, number, FileNumber{-3}}) {
    CloseFile(error_, unused);
  }
  EXPECT_EQ(PeekErrorNumber(error_), 0);
  EXPECT_EQ(counter.Calls("CloseHandle"), 1);
}

// The entry goes even when the system reports a failure; otherwise the number would stay taken by
// a handle that may already be closed.
TEST_F(FileTableTest, AFailedCloseIsRecordedAndTheNumberIsFree) {
  WriteFileBytes(At("in"), "x");
  const FileNumber number = Open(At("in"), kInputModeWord);
  FaultyWinApi faults;
  faults.Fail("CloseHandle", 1, win::ERROR_GEN_FAILURE, FaultyWinApi::kAfterCall);
  CloseFile(error_, number);
  EXPECT_EQ(PeekErrorNumber(error_), 72);
  EXPECT_EQ(FindFile(number), nullptr);
}

// An open also positions the file after creating the handle. When that step fails, the handle is
// closed again and no entry is kept.
TEST_F(FileTableTest, AFailedPositioningUndoesTheOpen) {
  WriteFileBytes(At("in"), "x");
  FaultyWinApi faults;
  faults.Fail("SetFilePointer", 1, 25);
  const FileNumber number = Open(At("in"), kInputModeWord);
  EXPECT_EQ(PeekErrorNumber(error_), 72);
  EXPECT_EQ(FindFile(number), nullptr);
  EXPECT_EQ(faults.Calls("CloseHandle"), 1);  // the handle is not left behind
}

TEST_F(FileTableTest, TheEntryTellsDisksFromDevicesAndPipes) {
  WriteFileBytes(At("file"), "x");
  TestPipe pipe(dir_.Path());
  ASSERT_TRUE(pipe.Ready());
  // Must stay alive through the loop, since opening the pipe positions it too.
  testing::PipePositionsAsOnWindows positions;  // Wine cannot position a pipe
  struct Case {
    std::string path;
    ModeWord mode;
    std::uint16_t device_kind;
    win::DWORD file_type;
  };
  // The disk alone gets kDiskDevice; a character device and a pipe share kOtherDevice and are told
  // apart by file_type.
  const Case cases[] = {
      {At("file"), kInputModeWord, kDiskDevice, win::FILE_TYPE_DISK},
      {testing::kNullDevice, kOutputModeWord, kOtherDevice, win::FILE_TYPE_CHAR},
      {pipe.Name(), kInputModeWord, kOtherDevice, win::FILE_TYPE_PIPE},
  };
  for (const Case& c : cases) {
    const FileNumber number = Open(c.path, c.mode);
    EXPECT_EQ(PeekErrorNumber(error_), 0) << c.path;
    const FileEntry* entry = FindFile(number);
    ASSERT_NE(entry, nullptr) << c.path;
    EXPECT_EQ(entry->device_kind, c.device_kind) << c.path;
    EXPECT_EQ(entry->file_type, c.file_type) << c.path;
    EXPECT_EQ(entry->mode_kind, kBlockMode) << c.path;
  }
}

}  // namespace
}  // namespace tidy
