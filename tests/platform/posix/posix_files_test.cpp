// The file calls of the POSIX layer on real files, directories, links, FIFOs
// and sockets under a fresh directory per test.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/posix_win_api.h"
#include "support/temp_dir.h"

namespace tidy::win {
namespace {

using tidy::testing::PathExists;
using tidy::testing::ReadFileBytes;
using tidy::testing::TempDir;
using tidy::testing::WriteFileBytes;

// Lets others read and write while the handle is open. FILE_SHARE_DELETE is left out, so a
// deletion of the file is still refused during that time.
constexpr DWORD kShareBoth = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Fixture for the file tests. Fixtures are made with plain POSIX calls or WriteFileBytes, then
// looked at through api_, so the layer's answers are compared with a state it did not produce
// itself.
class PosixFilesTest : public ::testing::Test {
 protected:
  std::string At(const std::string& name) const { return dir_ / name; }

  // The last error is cleared first, so a test that reads it afterwards sees what this call left
  // and not a code from an earlier step. The defaults suit a plain open of a file that exists.
  HANDLE Open(const std::string& path, DWORD access, DWORD share = kShareBoth,
              DWORD disposition = OPEN_EXISTING) {
    api_.SetLastError(0);
    return api_.CreateFileA(path.c_str(), access, share, nullptr, disposition,
                            FILE_ATTRIBUTE_NORMAL, 0);
  }
  // Makes a single read of at most 64 bytes and cuts the string down to the count reported. The
  // data used in these tests is shorter than that; a longer file would come back cut off at 64
  // bytes.
  std::string ReadAll(HANDLE file) {
    std::string bytes(64, '\0');
    DWORD got = 0;
    EXPECT_TRUE(api_.ReadFile(file, bytes.data(), 64, &got, nullptr));
    bytes.resize(got);
    return bytes;
  }
  void Close(HANDLE file) { EXPECT_TRUE(api_.CloseHandle(file)); }

  // Runs `body` in a child process with a layer of its own (no open-file
  // table shared with this one); returns its exit code.
  static int InChild(const std::function<int(PosixWinApi&)>& body) {
    // The child gets a copy of this process's memory, so a gtest failure recorded there would
    // never reach the parent. The body therefore reports through its return value, which becomes
    // the exit code.
    const pid_t child = ::fork();
    if (child == 0) {
      // The child leaves through _exit, which runs no destructors of the parent's objects. The
      // copy of dir_ in the child thus cannot clean up the directory while the parent is still
      // using it.
      PosixWinApi fresh;
      ::_exit(body(fresh));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // An exit status keeps just the low 8 bits, so bodies must return values from 0 to 255. A
    // child ended by a signal gives -1, which no exit code can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // A reference to an object the fixture does not own. Its last-error code may carry over from
  // earlier calls, which is why tests reset it with SetLastError(0) before they expect 0.
  PosixWinApi& api_ = ThePosixWinApi();
  TempDir dir_;
};

// Runs a table of opens over a file, a directory, a good link and a dangling one. The rows share
// one directory and run in order, so a row that creates a name changes what a later row would
// find.
TEST_F(PosixFilesTest, CreateFileFollowsTheDisposition) {
  WriteFileBytes(At("file"), "0123456789");
  ASSERT_EQ(::mkdir(At("dir").c_str(), 0777), 0);
  ASSERT_EQ(::symlink(At("file").c_str(), At("link").c_str()), 0);
  ASSERT_EQ(::symlink(At("nowhere").c_str(), At("dangling").c_str()), 0);
  // One open and its expected outcome. A nonzero error means the open must fail with that code;
  // otherwise left is compared with the last error after the success.
  struct Case {
    const char* name;
    DWORD access;
    DWORD disposition;
    DWORD error;  // 0: the open succeeds
    DWORD left;   // the last-error code after a success
  };
  // A missing last component gives ERROR_FILE_NOT_FOUND, while a missing or non-directory parent
  // gives ERROR_PATH_NOT_FOUND, as in "file/none". A directory is denied whatever the disposition.
  // For a creation the link itself occupies the name, so "dangling" counts as existing although
  // its target does not.
  const Case cases[] = {
      {"file", GENERIC_READ, OPEN_EXISTING, 0, 0},
      {"file", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, 0, 0},
      // A creation never opens what is at the name.
      {"file", GENERIC_WRITE, OPEN_ALWAYS, ERROR_FILE_EXISTS, 0},
      {"new", GENERIC_WRITE, OPEN_ALWAYS, 0, 0},
      {"link", GENERIC_READ, OPEN_EXISTING, 0, 0},
      {"none", GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND, 0},
      {"nodir/none", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND, 0},
      {"nodir/none", GENERIC_WRITE, OPEN_ALWAYS, ERROR_PATH_NOT_FOUND, 0},
      {"file/none", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND, 0},
      {"dir", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED, 0},
      {"dir", GENERIC_WRITE, OPEN_ALWAYS, ERROR_ACCESS_DENIED, 0},
      {"link", GENERIC_WRITE, OPEN_ALWAYS, ERROR_FILE_EXISTS, 0},
      {"dangling", GENERIC_WRITE, OPEN_ALWAYS, ERROR_FILE_EXISTS, 0},
      {"file", GENERIC_WRITE, CREATE_NEW, ERROR_FILE_EXISTS, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " disposition " + std::to_string(c.disposition));
    const HANDLE file = Open(At(c.name), c.access, kShareBoth, c.disposition);
    if (c.error != 0) {
      EXPECT_EQ(file, INVALID_HANDLE_VALUE);
      EXPECT_EQ(api_.GetLastError(), c.error);
    } else {
      // ASSERT leaves the test at once, so Close is never called with an invalid handle.
      ASSERT_NE(file, INVALID_HANDLE_VALUE) << api_.GetLastError();
      EXPECT_EQ(api_.GetLastError(), c.left);
      Close(file);
    }
  }
  // Several rows opened this file for writing or tried to create over it. Unchanged bytes show
  // that none of them truncated it.
  EXPECT_EQ(ReadFileBytes(At("file")), "0123456789");
  EXPECT_FALSE(PathExists(At("nowhere")));  // no link was written through
  EXPECT_FALSE(PathExists(At("none")));
}

TEST_F(PosixFilesTest, OpenAlwaysCreatesUnderTheUmaskAndNeverOpensWhatIsThere) {
  // The mask belongs to the whole process, so it is put back right after the creation, before an
  // assertion can leave the test with the changed mask in force.
  const mode_t saved = ::umask(027);
  const HANDLE created = Open(At("new"), GENERIC_WRITE, 0, OPEN_ALWAYS);
  ::umask(saved);
  ASSERT_NE(created, INVALID_HANDLE_VALUE);
  Close(created);
  struct stat info;
  ASSERT_EQ(::stat(At("new").c_str(), &info), 0);
  // A creation mode of 0666 under the mask 027 leaves 0640: the group loses write, and others lose
  // read and write.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(info.st_size, 0);

  WriteFileBytes(At("old"), "0123456789");
  // On Windows OPEN_ALWAYS would open the old file and CREATE_ALWAYS would empty it. Here all
  // three dispositions behave like CREATE_NEW and leave the ten bytes alone.
  for (const DWORD disposition : {OPEN_ALWAYS, CREATE_ALWAYS, CREATE_NEW}) {
    EXPECT_EQ(Open(At("old"), GENERIC_WRITE, 0, disposition), INVALID_HANDLE_VALUE);
    EXPECT_EQ(api_.GetLastError(), ERROR_FILE_EXISTS);
  }
  EXPECT_EQ(ReadFileBytes(At("old")), "0123456789");
}

TEST_F(PosixFilesTest, AHandleOnlyDoesWhatItsAccessAllows) {
  WriteFileBytes(At("file"), "data");
  const HANDLE reader = Open(At("file"), GENERIC_READ);
  const HANDLE writer = Open(At("file"), GENERIC_WRITE);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  // Starts at a value no call here would report, so the later check for 0 proves that the refused
  // read did write the count.
  DWORD count = 99;
  char buffer[4];
  EXPECT_FALSE(api_.WriteFile(reader, "x", 1, &count, nullptr));
  EXPECT_EQ(api_.GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(api_.ReadFile(writer, buffer, 4, &count, nullptr));
  EXPECT_EQ(api_.GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(count, 0u);
  Close(reader);
  Close(writer);
  // No open comes between the two closes and this read, so the old handle value cannot have been
  // handed out again and must be reported as invalid.
  EXPECT_FALSE(api_.ReadFile(reader, buffer, 4, &count, nullptr));
  EXPECT_EQ(api_.GetLastError(), ERROR_INVALID_HANDLE);
}

// Two opens of one file, the second made while the first is held. The check works both ways: the
// second access must be covered by the first share, and the first access by the second share.
struct ShareCase {
  DWORD first_access, first_share, second_access, second_share;
  bool allowed;
};

// Both opens go through the same api_ object. In the last row the first handle shares everything,
// yet the second is refused: it shares reading alone while the first already holds write access.
TEST_F(PosixFilesTest, SharingWithinTheProcessFollowsTheWindowsRules) {
  WriteFileBytes(At("file"), "data");
  const ShareCase cases[] = {
      {GENERIC_READ, kShareBoth, GENERIC_READ, kShareBoth, true},
      {GENERIC_READ, kShareBoth, GENERIC_WRITE, kShareBoth, true},
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
      {GENERIC_WRITE, FILE_SHARE_WRITE, GENERIC_WRITE, FILE_SHARE_WRITE, true},
      {GENERIC_READ, kShareBoth, GENERIC_WRITE, 0, false},  // the input, then as output
      {GENERIC_WRITE, 0, GENERIC_READ, kShareBoth, false},  // the output, then as input
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, kShareBoth, false},
      {GENERIC_WRITE, kShareBoth, GENERIC_READ, FILE_SHARE_READ, false},
  };
  for (const ShareCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.first_access << "/" << c.first_share
                                      << " then " << c.second_access << "/" << c.second_share);
    const HANDLE first = Open(At("file"), c.first_access, c.first_share);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    // Not const, because a refused open is tried again below and the new handle is stored here for
    // the common Close.
    HANDLE second = Open(At("file"), c.second_access, c.second_share);
    if (c.allowed) {
      EXPECT_NE(second, INVALID_HANDLE_VALUE);
    } else {
      EXPECT_EQ(second, INVALID_HANDLE_VALUE);
      EXPECT_EQ(api_.GetLastError(), ERROR_SHARING_VIOLATION);
    }
    // No handle shares deletion, so the file stays while one is open.
    EXPECT_FALSE(api_.DeleteFileA(At("file").c_str()));
    // The deletion is refused in the allowed rows as well, where two handles are open, because
    // sharing reads and writes does not include deletion.
    EXPECT_EQ(api_.GetLastError(), ERROR_SHARING_VIOLATION);
    Close(first);
    // The retry shows that the refusal came from the first handle and that closing it gave up its
    // claim. It also leaves second valid for the Close that follows in both branches.
    if (second == INVALID_HANDLE_VALUE) {  // free once the first is closed
      second = Open(At("file"), c.second_access, c.second_share);
      EXPECT_NE(second, INVALID_HANDLE_VALUE);
    }
    Close(second);
  }
  EXPECT_EQ(ReadFileBytes(At("file")), "data");
  // By now both handles of each row are closed, so the same deletion that failed inside the loop
  // has to succeed.
  EXPECT_TRUE(api_.DeleteFileA(At("file").c_str()));
  EXPECT_FALSE(PathExists(At("file")));
}

// The parent holds the file while a child with its own layer tries to open or delete it. The rules
// are looser than within one process: a writer that shares nothing still lets a foreign reader in.
TEST_F(PosixFilesTest, SharingBetweenProcessesUsesLocks) {
  const std::string path = At("file");
  WriteFileBytes(path, "data");
  struct Case {
    DWORD held_access, held_share;  // held here
    DWORD access, share;            // tried by another process; 0 access: a deletion
    int error;
  };
  const Case cases[] = {
      {GENERIC_READ, kShareBoth, GENERIC_READ, kShareBoth, 0},
      {GENERIC_READ, kShareBoth, GENERIC_WRITE, kShareBoth, 0},
      {GENERIC_READ, kShareBoth, GENERIC_WRITE, 0, ERROR_SHARING_VIOLATION},
      // A reader is not kept out by another's lock (cat is not either); a
      // deletion and a second writer are.
      {GENERIC_WRITE, 0, GENERIC_READ, kShareBoth, 0},
      {GENERIC_WRITE, 0, GENERIC_WRITE, 0, ERROR_SHARING_VIOLATION},
      {GENERIC_READ, kShareBoth, 0, 0, ERROR_SHARING_VIOLATION},
      {GENERIC_WRITE, 0, 0, 0, ERROR_SHARING_VIOLATION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.held_access << "/" << c.held_share
                                      << " held, " << c.access << "/" << c.share << " tried");
    const HANDLE held = Open(path, c.held_access, c.held_share);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // The child sends back the last-error code as its exit code, with 0 for success. The parent
    // compares that number with the row.
    const int error = InChild([&](PosixWinApi& other) {
      // A row with no access bits stands for a deletion, so the share value of that row is not
      // used.
      if (c.access == 0) {
        return other.DeleteFileA(path.c_str()) ? 0 : static_cast<int>(other.GetLastError());
      }
      const HANDLE file = other.CreateFileA(path.c_str(), c.access, c.share, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
      return file != INVALID_HANDLE_VALUE ? 0 : static_cast<int>(other.GetLastError());
    });
    EXPECT_EQ(error, c.error);
    Close(held);
    // Checked after each row, so a deletion that was reported as refused but removed the file
    // anyway would show up here.
    EXPECT_TRUE(PathExists(path));
  }
  // Nothing holds it any more: another process may delete it.
  EXPECT_EQ(InChild([&](PosixWinApi& other) { return other.DeleteFileA(path.c_str()) ? 0 : 1; }),
            0);
  EXPECT_FALSE(PathExists(path));
}

TEST_F(PosixFilesTest, FileTypeTellsDisksDevicesAndPipes) {
  WriteFileBytes(At("file"), "x");
  ASSERT_EQ(::mkfifo(At("fifo").c_str(), 0666), 0);
  const int fifo_writer = ::open(At("fifo").c_str(), O_RDWR);  // so the read open won't wait
  int pipe_ends[2];
  int sockets[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  const HANDLE file = Open(At("file"), GENERIC_READ);
  // The device exists, and still OPEN_ALWAYS must succeed here, unlike for a regular file, where
  // the same disposition fails with ERROR_FILE_EXISTS.
  const HANDLE null_device = Open("/dev/null", GENERIC_WRITE, 0, OPEN_ALWAYS);
  const HANDLE fifo = Open(At("fifo"), GENERIC_READ);
  struct Case {
    HANDLE handle;
    DWORD type;
  };
  // Raw descriptors from pipe() and socketpair() are passed as handles, so the layer must judge
  // descriptors it did not open. The unknown handle has to stay in the last row, because the last
  // error is read after the loop.
  const Case cases[] = {{file, FILE_TYPE_DISK},       {null_device, FILE_TYPE_CHAR},
                        {fifo, FILE_TYPE_PIPE},       {pipe_ends[0], FILE_TYPE_PIPE},
                        {sockets[0], FILE_TYPE_PIPE}, {0x7FFF0000, FILE_TYPE_UNKNOWN}};
  for (const Case& c : cases) {
    EXPECT_EQ(api_.GetFileType(c.handle), c.type) << "handle " << c.handle;
  }
  EXPECT_EQ(api_.GetLastError(), ERROR_INVALID_HANDLE);
  // Handles opened through the layer are closed through it; descriptors made by plain POSIX calls
  // are closed with close().
  for (const HANDLE handle : {file, null_device, fifo}) Close(handle);
  for (const int fd : {fifo_writer, pipe_ends[0], pipe_ends[1], sockets[0], sockets[1]}) {
    ::close(fd);
  }
}

TEST_F(PosixFilesTest, SetFilePointerMovesOnFilesAndNotOnPipes) {
  WriteFileBytes(At("file"), "0123456789");
  const HANDLE file = Open(At("file"), GENERIC_READ);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  struct Case {
    LONG distance;
    DWORD method;
    DWORD position;
    char next;
  };
  // Each step starts where the one before set the position.
  const Case cases[] = {{3, FILE_BEGIN, 3, '3'}, {2, FILE_CURRENT, 5, '5'},
                        {-1, FILE_END, 9, '9'},  {-5, FILE_CURRENT, 4, '4'}};
  // With ten bytes in the file the steps run 0+3=3, 3+2=5, 10-1=9 and 9-5=4. The digit at each
  // offset equals the offset, so the byte read next confirms the position.
  for (const Case& c : cases) {
    // A negative distance needs a high half of -1 to stay negative in 64 bits. With 0 there, -1
    // would be taken as 4294967295.
    LONG high = c.distance < 0 ? -1 : 0;  // the distance is the low half of 64 bits
    EXPECT_EQ(api_.SetFilePointer(file, c.distance, &high, c.method), c.position);
    EXPECT_EQ(high, 0);
    EXPECT_EQ(ReadAll(file).substr(0, 1), std::string(1, c.next));
    // ReadAll moved the position to the end of the file. It is set back here because the next row
    // may count from FILE_CURRENT.
    api_.SetFilePointer(file, c.position, nullptr, FILE_BEGIN);
  }
  // The high half counts in units of 4 GiB, both ways.
  LONG high = 1;
  // The target is 1 * 4294967296 + 2, far past the end of the ten bytes. Seeking there is allowed,
  // and the answer comes back split into low 2 and high 1.
  EXPECT_EQ(api_.SetFilePointer(file, 2, &high, FILE_BEGIN), 2u);
  EXPECT_EQ(high, 1);
  api_.SetLastError(0);
  // Without a high half the distance is a signed 32-bit number, so -20 from the start lies before
  // the file and must fail. The last error is checked too, since the failure value could also be
  // the low half of a real position.
  EXPECT_EQ(api_.SetFilePointer(file, -20, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_NE(api_.GetLastError(), 0u);
  Close(file);

  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // The bytes are in the pipe before the seek, so the read below can show that the seek consumed
  // none of them.
  ASSERT_EQ(::write(ends[1], "piped", 5), 5);
  api_.SetLastError(0);
  // Set to a wrong value on purpose: the call on a pipe must overwrite it with 0, not leave it
  // alone.
  high = 7;
  // On a pipe the call reports position 0 without an error instead of failing, although nothing
  // moves.
  EXPECT_EQ(api_.SetFilePointer(ends[0], 0, &high, FILE_BEGIN), 0u);
  EXPECT_EQ(high, 0);
  EXPECT_EQ(api_.GetLastError(), 0u);
  EXPECT_EQ(ReadAll(ends[0]), "piped");
  ::close(ends[0]);
  ::close(ends[1]);
}

// The size is split at 32 bits. For the last row, 6442450945 - 4294967296 = 2147483649, which is
// 0x80000001, so the low half has its top bit set and must not be taken as negative.
TEST_F(PosixFilesTest, FileSizeComesInTwoExactHalves) {
  struct Case {
    off_t size;
    DWORD high, low;
  };
  const Case cases[] = {{0, 0, 0},
                        {10, 0, 10},
                        {4294967295LL, 0, 0xFFFFFFFFu},
                        {4294967296LL, 1, 0},
                        {6442450945LL, 1, 0x80000001u}};
  for (const Case& c : cases) {
    const int fd = ::open(At("sized").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(fd, 0);
    // Extending by ftruncate writes no data, so sizes beyond 4 GiB take almost no disk space where
    // the file system supports holes.
    const bool sized = ::ftruncate(fd, c.size) == 0;  // sparse
    ::close(fd);
    // The skip leaves the whole test, not just this row. The descriptor is already closed at this
    // point.
    if (!sized) GTEST_SKIP() << "the file system refuses a file of " << c.size << " bytes";
    const HANDLE file = Open(At("sized"), GENERIC_READ);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD high = 99;
    api_.SetLastError(0);
    EXPECT_EQ(api_.GetFileSize(file, &high), c.low) << c.size;
    EXPECT_EQ(high, c.high) << c.size;
    // For a size of 4294967295 the low half equals the value GetFileSize returns on failure. A
    // last error of 0 is what tells the two apart.
    EXPECT_EQ(api_.GetLastError(), 0u);
    Close(file);
  }
}

// Builds one entry of each kind, then compares the exact attribute set, not single bits.
// FILE_ATTRIBUTE_NORMAL is expected alone, for writable regular files that have nothing else to
// report.
TEST_F(PosixFilesTest, AttributesFollowTheModeAndTheKind) {
  WriteFileBytes(At("plain"), "x");
  WriteFileBytes(At("locked"), "x");
  WriteFileBytes(At(".hidden"), "x");
  WriteFileBytes(At(".locked"), "x");
  ASSERT_EQ(::chmod(At("locked").c_str(), 0444), 0);
  ASSERT_EQ(::chmod(At(".locked").c_str(), 0444), 0);
  ASSERT_EQ(::mkdir(At("dir").c_str(), 0777), 0);
  ASSERT_EQ(::mkdir(At(".dir").c_str(), 0777), 0);
  ASSERT_EQ(::mkfifo(At("fifo").c_str(), 0666), 0);
  // Relative targets are resolved from the directory that holds the link, so these work whatever
  // the current directory of the test is.
  ASSERT_EQ(::symlink("plain", At("to_plain").c_str()), 0);
  ASSERT_EQ(::symlink("locked", At("to_locked").c_str()), 0);
  ASSERT_EQ(::symlink("dir", At("to_dir").c_str()), 0);
  ASSERT_EQ(::symlink("fifo", At("to_fifo").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", At("dangling").c_str()), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string sock_path = At("sock");
  // sun_path is a fixed array. The strict comparison leaves room for the terminating null that the
  // copy includes, and a temporary path that is too long stops the test before the copy.
  ASSERT_LT(sock_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, sock_path.c_str(), sock_path.size() + 1);
  // Binding the socket is what creates its entry in the directory; the descriptor stays open until
  // the table has been checked.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  struct Case {
    std::string path;
    DWORD attributes;  // INVALID_FILE_ATTRIBUTES: fails with `error`
    DWORD error;
  };
  // Links to a file or directory add FILE_ATTRIBUTE_REPARSE_POINT to what the target has, so
  // to_locked is read-only as well. A link to a FIFO reports the stream itself, without that bit.
  // A dangling link still succeeds, with the link bit alone.
  const Case cases[] = {
      {At("plain"), FILE_ATTRIBUTE_NORMAL, 0},
      {At("locked"), FILE_ATTRIBUTE_READONLY, 0},
      // A leading "." protects nothing here.
      {At(".hidden"), FILE_ATTRIBUTE_NORMAL, 0},
      {At(".locked"), FILE_ATTRIBUTE_READONLY, 0},
      {At("dir"), FILE_ATTRIBUTE_DIRECTORY, 0},
      {At("dir/"), FILE_ATTRIBUTE_DIRECTORY, 0},
      {At(".dir"), FILE_ATTRIBUTE_DIRECTORY, 0},
      {At("dir/."), FILE_ATTRIBUTE_DIRECTORY, 0},
      {At("dir/.."), FILE_ATTRIBUTE_DIRECTORY, 0},
      // This user's FIFO and root's devices are streams, written as they stand.
      {At("fifo"), FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_SYSTEM, 0},
      {At("sock"), FILE_ATTRIBUTE_SYSTEM, 0},
      {"/dev/null", FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_SYSTEM, 0},
      {At("to_plain"), FILE_ATTRIBUTE_REPARSE_POINT, 0},
      {At("to_locked"), FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY, 0},
      {At("to_dir"), FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, 0},
      {At("to_fifo"), FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_SYSTEM, 0},
      {At("dangling"), FILE_ATTRIBUTE_REPARSE_POINT, 0},
      {At("missing"), INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
      {At("nodir/missing"), INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
      {At("plain/x"), INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // Successful rows expect a last error of 0, so the code of a failing row must not remain for
    // the next one.
    api_.SetLastError(0);
    EXPECT_EQ(api_.GetFileAttributesA(c.path.c_str()), c.attributes) << c.path;
    EXPECT_EQ(api_.GetLastError(), c.error) << c.path;
  }
  ::close(sock);
}

// Fixture for the searches, with a fixed set of entries. The names probe the matcher: "A.TXT" for
// letter case, "a.txt.bak" for a suffix that must end the name, "x\y" and "d:e" for characters
// that are separators on Windows but ordinary bytes here.
class SearchTest : public PosixFilesTest {
 protected:
  void SetUp() override {
    for (const char* name : {"a.txt", "b.txt", "ab.txt", "c.log", "noext", ".h", "A.TXT",
                             "x\\y", "d:e", "a.txt.bak"}) {
      WriteFileBytes(At(name), "x");
    }
    ASSERT_EQ(::mkdir(At("sub").c_str(), 0777), 0);
    WriteFileBytes(At("sub/inner.txt"), "x");
  }

  // Every name a search gives, in its order; the error after the last.
  std::vector<std::string> Search(const std::string& pattern, DWORD* end_error) {
    std::vector<std::string> names;
    // The same structure is filled by the first call and by each next one, so a name has to be
    // copied out before the search moves on.
    FindData data;
    api_.SetLastError(0);
    const HANDLE search = api_.FindFirstFileA(pattern.c_str(), &data);
    // A failed first call gives no handle, so there is nothing to close, and the error is the one
    // of that call.
    if (search == INVALID_HANDLE_VALUE) {
      *end_error = api_.GetLastError();
      return names;
    }
    // The first call already delivers an entry, so it is stored before the next one is asked for.
    // A plain while loop would lose it.
    do {
      names.emplace_back(data.cFileName);
    } while (api_.FindNextFileA(search, &data));
    *end_error = api_.GetLastError();
    // Closed after the last error has been taken, so that the result is the code that ended the
    // search and not one left by the close.
    EXPECT_TRUE(api_.FindClose(search));
    return names;
  }

  // The names of the directory in its own order, kept when in `wanted`.
  std::vector<std::string> InListingOrder(const std::string& directory,
                                          const std::set<std::string>& wanted) {
    // The order of readdir is not sorted or specified, so a fixed expected list would fail on some
    // file systems. Filtering a real listing of the unchanged directory gives the order to expect.
    std::vector<std::string> names;
    DIR* listing = ::opendir(directory.c_str());
    while (const dirent* entry = ::readdir(listing)) {
      if (wanted.count(entry->d_name) != 0) names.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    return names;
  }
};

// Each pattern must give the right names in the order the directory lists them. Matching is by
// case and whole name: "*.txt" takes neither "A.TXT" nor "a.txt.bak".
TEST_F(SearchTest, WildcardsMatchByteForByteInTheDirectorysOrder) {
  const std::set<std::string> all = {".",     "..",  "a.txt", "b.txt", "ab.txt", "c.log",
                                     "noext", ".h",  "A.TXT", "x\\y",  "d:e",    "a.txt.bak",
                                     "sub"};
  struct Case {
    std::string pattern;
    std::set<std::string> names;
  };
  // "*.*" follows the Windows habit of matching everything, so "noext" and "sub" are included
  // although they have no dot. "?" stands for exactly one character, which only "." satisfies
  // here, and a leading dot needs no explicit match.
  const Case cases[] = {
      {"*", all},
      {"*.*", all},
      {"*.txt", {"a.txt", "b.txt", "ab.txt"}},
      {"?.txt", {"a.txt", "b.txt"}},
      {"a*", {"a.txt", "ab.txt", "a.txt.bak"}},
      {"*.t?t", {"a.txt", "b.txt", "ab.txt"}},
      {"*b*", {"b.txt", "ab.txt", "a.txt.bak", "sub"}},
      {"x\\*", {"x\\y"}},
      {"d:*", {"d:e"}},
      {"?", {"."}},
      {".*", {".", "..", ".h"}},
  };
  for (const Case& c : cases) {
    DWORD end = 0;
    EXPECT_EQ(Search(At(c.pattern), &end), InListingOrder(dir_.Path(), c.names)) << c.pattern;
    EXPECT_EQ(end, ERROR_NO_MORE_FILES) << c.pattern;
  }
  DWORD end = 0;
  // The names come back without the directory part of the pattern, and the search does not descend
  // into "sub" unless the pattern names it.
  EXPECT_EQ(Search(At("sub/*"), &end), InListingOrder(At("sub"), {".", "..", "inner.txt"}));
}

// A pattern without wildcards looks up one entry, so "sub" gives the directory itself and not its
// contents. "A.txt" finds nothing, as it differs in case from both "a.txt" and "A.TXT".
TEST_F(SearchTest, NamesWithoutWildcardsAndFailures) {
  struct Case {
    std::string pattern;
    std::vector<std::string> names;
    DWORD error;  // after the last name, or of the first call
  };
  const Case cases[] = {
      {At("a.txt"), {"a.txt"}, ERROR_NO_MORE_FILES},
      {At("sub"), {"sub"}, ERROR_NO_MORE_FILES},
      {At("x\\y"), {"x\\y"}, ERROR_NO_MORE_FILES},
      {At("zz*"), {}, ERROR_FILE_NOT_FOUND},
      {At("A.txt"), {}, ERROR_FILE_NOT_FOUND},
      {At("nodir/*"), {}, ERROR_PATH_NOT_FOUND},
      {At("nodir/x"), {}, ERROR_PATH_NOT_FOUND},
      {At("a.txt/*"), {}, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    DWORD end = 0;
    EXPECT_EQ(Search(c.pattern, &end), c.names) << c.pattern;
    EXPECT_EQ(end, c.error) << c.pattern;
  }
}

TEST_F(SearchTest, EntriesCarryTheirAttributesAndARelativePatternUsesTheCurrentDirectory) {
  ASSERT_EQ(::chmod(At("b.txt").c_str(), 0444), 0);
  char saved[4096];
  // The current directory is shared by the whole process, so it is remembered here for the way
  // back after the search.
  ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(::chdir(dir_.Path().c_str()), 0);
  std::vector<std::pair<std::string, DWORD>> found;
  FindData data;
  const HANDLE search = api_.FindFirstFileA("*", &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  do {
    // Names and attributes are gathered first and compared later, once the search is closed and
    // the current directory has been restored.
    found.emplace_back(data.cFileName, data.dwFileAttributes);
  } while (api_.FindNextFileA(search, &data));
  EXPECT_TRUE(api_.FindClose(search));
  ASSERT_EQ(::chdir(saved), 0);
  const std::map<std::string, DWORD> expected = {
      {".", FILE_ATTRIBUTE_DIRECTORY},  {"..", FILE_ATTRIBUTE_DIRECTORY},
      {"sub", FILE_ATTRIBUTE_DIRECTORY}, {".h", FILE_ATTRIBUTE_NORMAL},
      {"b.txt", FILE_ATTRIBUTE_READONLY}, {"a.txt", FILE_ATTRIBUTE_NORMAL}};
  // Entries not in the expected map are passed over, so the loop alone would not notice a missing
  // one. The count at the end must equal the map's size, which proves that each of its names was
  // found.
  int checked = 0;
  for (const auto& [name, attributes] : found) {
    const auto wanted = expected.find(name);
    if (wanted == expected.end()) continue;
    EXPECT_EQ(attributes, wanted->second) << name;
    ++checked;
  }
  EXPECT_EQ(checked, static_cast<int>(expected.size()));
}

// A file handle and a search handle are open at the same time, and each is given to the calls
// meant for the other. Such a call must fail and must leave the handle usable.
TEST_F(SearchTest, SearchHandlesAreTheirOwn) {
  const HANDLE file = Open(At("a.txt"), GENERIC_READ);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  FindData data;
  const HANDLE search = api_.FindFirstFileA(At("*.txt").c_str(), &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  EXPECT_NE(search, file);
  // Neither kind of call takes the other kind of handle.
  EXPECT_FALSE(api_.FindNextFileA(file, &data));
  EXPECT_EQ(api_.GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(api_.FindClose(file));
  EXPECT_FALSE(api_.CloseHandle(search));
  EXPECT_EQ(api_.GetLastError(), ERROR_INVALID_HANDLE);
  // Reading the byte proves that neither the refused FindClose nor the refused CloseHandle closed
  // the file behind the handle.
  EXPECT_EQ(ReadAll(file), "x");  // still open
  EXPECT_TRUE(api_.FindClose(search));
  // The first close ended the search, so a second one must report an invalid handle instead of
  // succeeding again.
  EXPECT_FALSE(api_.FindClose(search));
  EXPECT_EQ(api_.GetLastError(), ERROR_INVALID_HANDLE);
  Close(file);
}

// A file without write permission cannot be deleted, as on Windows, although a plain unlink()
// would ask just for write access to the directory. For a link the target's mode does not matter.
TEST_F(PosixFilesTest, DeleteFileRemovesOnlyWhatItMay) {
  WriteFileBytes(At("plain"), "x");
  WriteFileBytes(At("locked"), "x");
  ASSERT_EQ(::chmod(At("locked").c_str(), 0444), 0);
  ASSERT_EQ(::mkdir(At("dir").c_str(), 0777), 0);
  ASSERT_EQ(::symlink("locked", At("to_locked").c_str()), 0);
  ASSERT_EQ(::mkfifo(At("fifo").c_str(), 0666), 0);
  struct Case {
    std::string name;
    DWORD error;  // 0: deleted
  };
  const Case cases[] = {
      {"plain", 0},
      {"to_locked", 0},  // the link goes, what it points to stays
      {"fifo", ERROR_ACCESS_DENIED},  // this user's FIFO is a stream, never deleted
      {"locked", ERROR_ACCESS_DENIED},
      {"dir", ERROR_ACCESS_DENIED},
      {"missing", ERROR_FILE_NOT_FOUND},
      {"nodir/missing", ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // Taken before the call, since afterwards a deleted entry and one that never existed look
    // alike.
    const bool existed = PathExists(At(c.name));
    api_.SetLastError(0);
    EXPECT_EQ(api_.DeleteFileA(At(c.name).c_str()), c.error == 0 ? kTrue : kFalse) << c.name;
    EXPECT_EQ(api_.GetLastError(), c.error) << c.name;
    // An entry must remain exactly when it existed and the deletion failed. For "missing" that
    // gives false, as there was nothing to keep.
    EXPECT_EQ(PathExists(At(c.name)), existed && c.error != 0) << c.name;
  }
  EXPECT_TRUE(PathExists(At("locked")));
}

TEST_F(PosixFilesTest, AWriteIsCompleteOrAnErrorWithWhatWasWritten) {
  // A file size limit makes write() take part of the buffer, then refuse.
  const std::string path = At("limited");
  // The limit and the signal setting apply to a whole process, and a lowered hard limit cannot be
  // raised again without privilege, so all of this happens in a child.
  const int outcome = InChild([&](PosixWinApi& api) {
    // Going over the limit raises SIGXFSZ, which ends the process by default. When it is ignored,
    // write() returns an error that the layer can translate.
    std::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit are both 4 bytes, so of the ten bytes offered below "0123" fits and the
    // rest is refused.
    const rlimit limit{4, 4};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const HANDLE file = api.CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, 0);
    if (file == INVALID_HANDLE_VALUE) return 100;
    DWORD written = 99;
    const BOOL done = api.WriteFile(file, "0123456789", 10, &written, nullptr);
    // The call must fail and still report the 4 bytes that reached the file. Exit codes 100 and
    // 101 mark a failed setup or a wrong result, apart from the error code expected by the parent.
    if (done || written != 4) return 101;
    return static_cast<int>(api.GetLastError());
  });
  EXPECT_EQ(outcome, static_cast<int>(ERROR_DISK_FULL));
  EXPECT_EQ(ReadFileBytes(path), "0123");
}

// The user "nobody" owns `path`; false when this user may not give it away.
bool GiveToNobody(const std::string& path) { return ::lchown(path.c_str(), 65534, 65534) == 0; }

// Checks the attributes of streams and then tries to delete them. A link that leads to a stream is
// judged as the stream, so "to_fifo" and "to_null" are kept too, unlike links to regular files.
TEST_F(PosixFilesTest, WhatIsAStreamIsDecidedAtTheFirstStepAndNeverDeleted) {
  ASSERT_EQ(::mkfifo(At("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(At("fifo").c_str(), At("to_fifo").c_str()), 0);
  ASSERT_EQ(::mkfifo(At("their_fifo").c_str(), 0666), 0);
  ASSERT_EQ(::symlink("/dev/null", At("to_null").c_str()), 0);
  // Changing the owner normally needs privilege. For an ordinary user this is false, and the row
  // for a foreign FIFO is left out of the table.
  const bool foreign = GiveToNobody(At("their_fifo"));
  struct Case {
    std::string path;
    DWORD attributes;
    bool deletable;
  };
  // Usable streams carry the device and system bits together. FILE_ATTRIBUTE_SYSTEM without the
  // device bit marks an entry that is refused as a stream and kept from deletion as well.
  std::vector<Case> cases = {
      {At("fifo"), FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_SYSTEM, false},
      {At("to_fifo"), FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_SYSTEM, false},
      {"/dev/null", FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_SYSTEM, false},
      {At("to_null"), FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_SYSTEM, false},
      {"/proc/self/fd/2", FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_SYSTEM, false},
      {"/dev/stderr", FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_SYSTEM, false},
      {"-", FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_SYSTEM, false},
      // A device that takes no stream of text is refused, neither written
      // nor deleted.
      {"/dev/zero", FILE_ATTRIBUTE_SYSTEM, false},
  };
  // Another user's FIFO is no stream of this run: refused likewise.
  if (foreign) cases.push_back({At("their_fifo"), FILE_ATTRIBUTE_SYSTEM, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    api_.SetLastError(0);
    EXPECT_EQ(api_.GetFileAttributesA(c.path.c_str()), c.attributes);
    EXPECT_EQ(api_.DeleteFileA(c.path.c_str()), c.deletable ? kTrue : kFalse);
    if (!c.deletable) {
      EXPECT_EQ(api_.GetLastError(), ERROR_ACCESS_DENIED);
      // "-" names standard input or output and is no entry in a directory, so its existence cannot
      // be looked up.
      EXPECT_TRUE(PathExists(c.path) || c.path == "-");
    }
  }
}

// What keeps a file is what it is, not where: a regular file under /dev (on
// /dev/shm) is an ordinary output; what is under /proc is the kernel's.
TEST_F(PosixFilesTest, ARegularFileUnderDevIsAnOrdinaryOutput) {
  struct stat shm;
  // The shared memory directory is not present on every system, and without it there is no regular
  // file under /dev to try.
  if (::stat("/dev/shm", &shm) != 0 || !S_ISDIR(shm.st_mode)) GTEST_SKIP() << "no /dev/shm";
  // The process id in the name keeps test runs going on at the same time from using the same file,
  // as this one lies outside the fresh directory.
  const std::string path = "/dev/shm/tidybytes-test-" + std::to_string(::getpid());
  WriteFileBytes(path, "old");
  api_.SetLastError(0);
  EXPECT_EQ(api_.GetFileAttributesA(path.c_str()), FILE_ATTRIBUTE_NORMAL);
  EXPECT_TRUE(api_.DeleteFileA(path.c_str()));
  EXPECT_FALSE(PathExists(path));
  ::unlink(path.c_str());

  // The entry is a regular file by type, but the system bit is expected along with read-only, and
  // the deletion must be denied.
  EXPECT_EQ(api_.GetFileAttributesA("/proc/version"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM);
  EXPECT_FALSE(api_.DeleteFileA("/proc/version"));
  EXPECT_EQ(api_.GetLastError(), ERROR_ACCESS_DENIED);
}

// Opening a stream hands over what was judged: standard output and links to
// a descriptor give that descriptor itself, which keeps its position; a FIFO
// is opened as it stands, never created or truncated, with no "it existed".
TEST_F(PosixFilesTest, AStreamIsOpenedAsItStands) {
  const std::string file = At("file");
  // The body replaces descriptor 1, which would take away the test program's own output, so it
  // runs in a child.
  const int outcome = InChild([&](PosixWinApi& api) {
    int ends[2];
    // Standard output becomes the write end of a pipe, so whatever is sent to "-" or /dev/stdout
    // can be read back from ends[0].
    if (::pipe(ends) != 0 || ::dup2(ends[1], 1) != 1) return 100;
    const int held = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (held < 0 || ::write(held, "head:", 5) != 5) return 101;
    struct Case {
      std::string name;
      int descriptor;
      const char* bytes;
    };
    const Case cases[] = {{"-", 1, "dash "},
                          {"/dev/stdout", 1, "link "},
                          {"/dev/fd/" + std::to_string(held), held, "kept"}};
    // Exit codes tell which check failed. The three rows start at 102, 112 and 122, and the
    // offsets 0 to 3 stand for attributes, open, seek and write; 113 is thus the open of
    // "/dev/stdout".
    int step = 102;
    for (const Case& c : cases) {
      api.SetLastError(0);
      if (api.GetFileAttributesA(c.name.c_str()) != (FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_SYSTEM))
        return step;
      const HANDLE handle = api.CreateFileA(c.name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                            FILE_ATTRIBUTE_NORMAL, 0);
      // The handle must be the very descriptor that was named, not a duplicate, and the last error
      // must stay 0 although OPEN_ALWAYS met something that exists.
      if (handle != c.descriptor || api.GetLastError() != 0) return step + 1;
      LONG high = 0;
      // A request to go to the start reports 0 without an error, even for the descriptor of a
      // regular file that already holds five bytes.
      if (api.SetFilePointer(handle, 0, &high, FILE_BEGIN) != 0 || api.GetLastError() != 0)
        return step + 2;
      DWORD written = 0;
      const auto size = static_cast<DWORD>(std::strlen(c.bytes));
      if (!api.WriteFile(handle, c.bytes, size, &written, nullptr)) return step + 3;
      step += 10;
    }
    char got[16] = {};
    // Both five-byte writes are in the pipe by now, so one read returns all ten. The zeroed buffer
    // is larger than that and so ends the string.
    if (::read(ends[0], got, sizeof got) != 10 || std::string(got) != "dash link ") return 140;
    return 0;
  });
  EXPECT_EQ(outcome, 0);
  EXPECT_EQ(ReadFileBytes(file), "head:kept");

  // A FIFO with a reader: opened as it stands, nothing created beside it.
  const std::string fifo = At("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // With O_NONBLOCK this open returns although there is no writer yet. Having a reader in place
  // also keeps the later open for writing from waiting.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // The look comes before the open on purpose: the FIFO is recognised as a stream here, and the
  // open that follows then accepts an existing entry.
  ASSERT_EQ(api_.GetFileAttributesA(fifo.c_str()), FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_SYSTEM);
  const HANDLE handle = Open(fifo, GENERIC_WRITE, 0, OPEN_ALWAYS);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(api_.GetLastError(), 0u);
  EXPECT_EQ(api_.GetFileType(handle), FILE_TYPE_PIPE);
  DWORD written = 0;
  EXPECT_TRUE(api_.WriteFile(handle, "through", 7, &written, nullptr));
  Close(handle);
  char got[8] = {};
  // Seven bytes leave the eighth element of the zeroed buffer as the terminator for the string
  // comparison.
  EXPECT_EQ(::read(reader, got, sizeof got), 7);
  EXPECT_EQ(std::string(got), "through");
  ::close(reader);
}

// Standard input as "-" is read from where it stands, to its end, as a stream.
TEST_F(PosixFilesTest, DashIsStandardInputAsItStands) {
  WriteFileBytes(At("in"), "skipped|read");
  const std::string in = At("in");
  const int outcome = InChild([&](PosixWinApi& api) {
    const int fd = ::open(in.c_str(), O_RDONLY);
    // "skipped|" is 8 bytes long, so the position stands at the "r" of "read". The work is done in
    // a child because descriptor 0 is replaced.
    if (fd < 0 || ::dup2(fd, 0) != 0 || ::lseek(0, 8, SEEK_SET) != 8) return 100;
    const HANDLE input = api.CreateFileA("-", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    if (input != 0) return 101;
    // Descriptor 0 is a regular file here, yet the type must be that of a character stream and not
    // of a disk file.
    if (api.GetFileType(input) != FILE_TYPE_CHAR) return 102;
    LONG high = 0;
    // A seek to the start must have no effect. Were it carried out, the read below would return
    // "skipped|" instead of "read".
    api.SetFilePointer(input, 0, &high, FILE_BEGIN);
    char got[8] = {};
    DWORD read = 0;
    if (!api.ReadFile(input, got, sizeof got, &read, nullptr)) return 103;
    return std::string(got, read) == "read" ? 0 : 104;
  });
  EXPECT_EQ(outcome, 0);
}

// The directory of the name is the one it named at the first step: the
// deletion, the second look and the creation act there even after the path
// was changed to lead elsewhere.
TEST_F(PosixFilesTest, EveryStepOnANameActsInTheDirectoryOfTheFirstStep) {
  ASSERT_EQ(::mkdir(At("d").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(At("other").c_str(), 0755), 0);
  WriteFileBytes(At("d/out"), "old");
  WriteFileBytes(At("other/out"), "other's");
  const std::string out = At("d/out");
  // This look is the first step: it ties the name to the directory that "d" is at this moment.
  ASSERT_EQ(api_.GetFileAttributesA(out.c_str()), FILE_ATTRIBUTE_NORMAL);
  // d is moved away and replaced by a link to another directory.
  auto exchange = [&] {
    ASSERT_EQ(::rename(At("d").c_str(), At("moved").c_str()), 0);
    ASSERT_EQ(::symlink(At("other").c_str(), At("d").c_str()), 0);
  };
  exchange();
  FindData data;
  const HANDLE search = api_.FindFirstFileA(out.c_str(), &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  // The files differ in length so that the size tells them apart: "old" has 3 bytes, "other's" has
  // 7.
  EXPECT_EQ(data.nFileSizeLow, 3u);  // the first directory's "old"
  api_.FindClose(search);
  EXPECT_TRUE(api_.DeleteFileA(out.c_str()));
  api_.SetLastError(0);
  // The name is now free in the first directory. If the path were followed anew, other/out would
  // be found and the result would be FILE_ATTRIBUTE_NORMAL.
  EXPECT_EQ(api_.GetFileAttributesA(out.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(api_.GetLastError(), ERROR_FILE_NOT_FOUND);
  const HANDLE created = Open(out, GENERIC_WRITE, 0, OPEN_ALWAYS);
  ASSERT_NE(created, INVALID_HANDLE_VALUE);
  EXPECT_EQ(api_.GetLastError(), 0u);
  DWORD written = 0;
  EXPECT_TRUE(api_.WriteFile(created, "new", 3, &written, nullptr));
  Close(created);
  // The new file is in the renamed directory, and the file that the path now leads to has kept its
  // bytes.
  EXPECT_EQ(ReadFileBytes(At("moved/out")), "new");
  EXPECT_EQ(ReadFileBytes(At("other/out")), "other's");
  // The creation ended the steps: a new first step follows the path anew.
  EXPECT_EQ(api_.GetFileAttributesA(out.c_str()), FILE_ATTRIBUTE_NORMAL);
  EXPECT_FALSE(api_.DeleteFileA(At("missing/x").c_str()));  // another name, another place
  // other/out is made read-only while moved/out stays writable, so the attributes returned next
  // show which directory the look went to.
  ASSERT_EQ(::chmod(At("other/out").c_str(), 0444), 0);
  EXPECT_EQ(api_.GetFileAttributesA(out.c_str()), FILE_ATTRIBUTE_READONLY);
}

// What appears under a name that was free, just before it is created: a
// regular file is opened and reported as found (so the caller can refuse it);
// anything else is refused without being opened, and all stay as they were.
// What another program puts at the name between the first look and the
// creation is only seen, never opened (no lease to wait on, no inotify event
// for its owner), and the creation fails.
TEST_F(PosixFilesTest, CreationNeverOpensWhatAppearedAtTheName) {
  WriteFileBytes(At("target"), "target");
  const struct {
    const char* name;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"empty", [](const std::string& p) { WriteFileBytes(p, ""); }},
      {"bytes", [](const std::string& p) { WriteFileBytes(p, "theirs"); }},
      {"link", [&](const std::string& p) { ASSERT_EQ(::symlink(At("target").c_str(), p.c_str()), 0); }},
      {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = At(c.name);
    api_.SetLastError(0);
    // This look has to find the name free. The entry is planted after it, between the two steps a
    // caller would make.
    ASSERT_EQ(api_.GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
    c.make(path);
    struct stat before;
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    // Non-blocking, so that the read further down returns an error at once when no event is
    // waiting, instead of hanging.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch starts after the entry was made, so the events of making it are not recorded.
    // IN_DONT_FOLLOW puts the watch on a link itself and not on its target.
    ASSERT_GE(::inotify_add_watch(watch, path.c_str(), IN_OPEN | IN_ACCESS | IN_MODIFY | IN_DONT_FOLLOW), 0);
    const HANDLE file = Open(path, GENERIC_WRITE, 0, OPEN_ALWAYS);  // a FIFO would block here
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(api_.GetLastError(), ERROR_FILE_EXISTS);
    char events[4096];
    // A read that fails here means that no open, access or change was recorded, so the creation
    // did not even open the entry briefly.
    EXPECT_LT(::read(watch, events, sizeof events), 0) << "the planted entry was opened";
    ::close(watch);
    struct stat after;
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    // The same inode shows that the entry was not replaced by a new one; mode and size show that
    // it was not altered or truncated.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_size, before.st_size);
  }
  // Contents are compared once more by reading, after the loop, since a read inside the watched
  // stretch would itself raise events. The link's target must be unchanged too.
  EXPECT_EQ(ReadFileBytes(At("bytes")), "theirs");
  EXPECT_EQ(ReadFileBytes(At("target")), "target");
}

}  // namespace
}  // namespace tidy::win
