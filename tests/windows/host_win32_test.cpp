// The Windows host layer under Wine: the directory separator, the DOS
// numbers of Windows errors, files under native sharing modes, the
// bulletin replacement, the environment, and the FOSSIL driver's take-over
// of a socket handle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/directory.h"
#include "platform/dos_error.h"
#include "platform/failure_text.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/serial.h"
#include "platform/serial_line.h"
#include "platform/win32/win32_calls.h"
#include "tests/support/temp_dir.h"

namespace kestravo::platform {
namespace {

// The temporary stream is destroyed at the end of the statement, so the bytes are written and the
// handle is closed before a test opens the same path. Binary mode keeps "\r\n" as two bytes. A
// file already there is cut to nothing first.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Binary mode again, so comparisons see the exact bytes, line ends included. A file that cannot be
// opened reads as an empty string rather than as an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(HostDirectory, SeparatorIsBackslashUnlessOneEndsTheName) {
  // An empty name must stay empty: a separator added to it would turn a relative file name into
  // one at the root of the drive.
  EXPECT_EQ(DirectoryPrefix(""), "");
  EXPECT_EQ(DirectoryPrefix("C:\\BBS"), "C:\\BBS\\");
  EXPECT_EQ(DirectoryPrefix("C:\\BBS\\"), "C:\\BBS\\");
  EXPECT_EQ(DirectoryPrefix("C:/BBS/"), "C:/BBS/");
  EXPECT_EQ(DirectoryPrefix("\\\\server\\share"), "\\\\server\\share\\");
}

TEST(HostErrors, WindowsErrorsBecomeDosNumbers) {
  using win32::Operation;
  struct Case {
    DWORD error;
    Operation operation;
    int dos;
  };
  // The operation counts as well as the error: ERROR_NETNAME_DELETED is 100 for a read, 101 for a
  // write and 5 for a rename. Sharing and lock violations share 5 with a plain refusal, so the DOS
  // number alone cannot tell a lock from missing rights.
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, Operation::kOpen, 2},
      {ERROR_PATH_NOT_FOUND, Operation::kOpen, 3},
      {ERROR_TOO_MANY_OPEN_FILES, Operation::kOpen, 4},
      {ERROR_ACCESS_DENIED, Operation::kOpen, 5},
      {ERROR_INVALID_HANDLE, Operation::kRead, 6},
      {ERROR_SHARING_VIOLATION, Operation::kOpen, 5},
      {ERROR_LOCK_VIOLATION, Operation::kRead, 5},
      {ERROR_WRITE_PROTECT, Operation::kWrite, 150},
      {ERROR_NOT_READY, Operation::kRead, 152},
      {ERROR_GEN_FAILURE, Operation::kRead, 162},
      {ERROR_HANDLE_DISK_FULL, Operation::kWrite, 101},
      {ERROR_DISK_FULL, Operation::kWrite, 101},
      {ERROR_NETNAME_DELETED, Operation::kRead, 100},
      {ERROR_NETNAME_DELETED, Operation::kWrite, 101},
      {ERROR_NETNAME_DELETED, Operation::kRename, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(win32::DosErrorOf(c.error, c.operation), c.dos) << c.error;
  }
}

TEST(HostFiles, MissingNamesAreTheirDosErrors) {
  test::TempDir dir;
  auto files = MakeHostFileSystem();
  // The two opens differ only in what is missing: the last part of the name gives file not found,
  // a folder on the way gives path not found.
  EXPECT_EQ(files->Open(dir.File("USERS.DAT"), kOpenRead).error(), dos::kFileNotFound);
  EXPECT_EQ(files->Open(dir.File("NODIR\\USERS.DAT"), kOpenRead).error(), dos::kPathNotFound);
  // Find reports "no file" with a null pointer, and does so for a directory and a device just as
  // for a missing name.
  EXPECT_EQ(files->Find(dir.File("USERS.DAT")).file, nullptr);
  EXPECT_EQ(files->Find(dir.path().string()).file, nullptr);
  EXPECT_EQ(files->Find("NUL").file, nullptr);
  WriteFile(dir.File("users.dat"), "x");
  // Names are case-insensitive natively.
  EXPECT_NE(files->Find(dir.File("USERS.DAT")).file, nullptr);
}

// A found file is the file that was under the name: its opens reach it,
// and none once another file has taken the name (which stays as it is).
TEST(HostFiles, AFoundFileIsOpenedOnlyWhileItsNameHoldsIt) {
  test::TempDir dir;
  auto files = MakeHostFileSystem();
  const std::string path = dir.File("PCEDOOR.DA0");
  WriteFile(path, "read at the start");
  Found found = files->Find(path);
  ASSERT_NE(found.file, nullptr);
  // Each open is closed again before the next one and before the move below, since an open handle
  // could make either fail for a reason this test is not about.
  for (const std::uint8_t mode : {kOpenRead, kOpenReadWrite}) {
    auto opened = found.file->Open(mode);
    ASSERT_TRUE(opened.ok()) << opened.error();
    ASSERT_TRUE(opened.value()->Close().ok());
  }
  // The new content is written under another name and then moved over the old one. Writing to the
  // path directly would only change the same file's bytes, and the found file would still be the
  // one under its name.
  WriteFile(dir.File("NEW"), "put in its place");
  ASSERT_TRUE(::MoveFileExW(win32::Widen(dir.File("NEW")).c_str(), win32::Widen(path).c_str(),
                            MOVEFILE_REPLACE_EXISTING));
  // The refusal is by identity, not by name: the path exists and can be opened, yet this open
  // through the earlier Find must fail. The content check at the end shows that the newcomer was
  // not touched.
  auto again = found.file->Open(kOpenReadWrite | kShareDenyAll);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), dos::kAccessDenied);
  EXPECT_EQ(again.failure().cause().reason, "no longer the file read at the start");
  EXPECT_EQ(ReadFile(path), "put in its place");
}

// DOS sharing: what a held open's mode lets a second open do.
TEST(HostFiles, SharingModesAreNative) {
  // An error of 0 means that the second open must succeed.
  struct Case {
    const char* name;
    std::uint8_t held;
    std::uint8_t second;
    int error;
  };
  // Both directions of sharing are covered. In "deny write, read/write" the second open asks for
  // the writing that the first denies. In "compat, deny all" the first denies nothing, but the
  // second is refused because its own mode forbids the access already held.
  const Case cases[] = {
      {"compat, compat", kOpenReadWrite | kShareCompat, kOpenReadWrite | kShareCompat, 0},
      {"deny write, read", kOpenRead | kShareDenyWrite, kOpenRead | kShareDenyWrite, 0},
      {"deny write, read/write", kOpenReadWrite | kShareDenyWrite, kOpenReadWrite | kShareCompat,
       5},
      {"deny all, read", kOpenReadWrite | kShareDenyAll, kOpenRead | kShareCompat, 5},
      {"compat, deny all", kOpenReadWrite | kShareCompat, kOpenReadWrite | kShareDenyAll, 5},
  };
  test::TempDir dir;
  const std::string path = dir.File("EXPRESS.CF0");
  WriteFile(path, std::string(64, 'c'));
  auto files = MakeHostFileSystem();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first open has to last until the second has been tried, and it is closed at the end of
    // each pass so that the next case starts with no one holding the file.
    auto held = files->Open(path, c.held);
    ASSERT_TRUE(held.ok()) << held.error();
    auto second = files->Open(path, c.second);
    // The error is compared for successful opens too, which works because error() is 0 for them.
    EXPECT_EQ(second.error(), c.error);
    if (second.ok()) {
      EXPECT_TRUE(second.value()->Close().ok());
    }
    EXPECT_TRUE(held.value()->Close().ok());
  }
}

// Why a session file is left out, in the words the other host uses; the
// DOS numbers stay Windows' own.
TEST(HostFiles, FailuresSayWhyInTheSysopsWords) {
  struct Cause {
    DWORD windowsError;
    int error;
    const char* reason;
    bool heldElsewhere;
  };
  // Five of these causes become DOS error 5 and only the reason and the flag separate them; only
  // the sharing and lock violations count as held elsewhere. Write protection has no words of its
  // own here and falls back to its Windows number, 19.
  const Cause causes[] = {
      {ERROR_SHARING_VIOLATION, 5, "held by another program", true},
      {ERROR_LOCK_VIOLATION, 5, "held by another program", true},
      {ERROR_ACCESS_DENIED, 5, "permission denied (not a lock)", false},
      {ERROR_FILE_NOT_FOUND, 2, "no such file or directory", false},
      {ERROR_PATH_NOT_FOUND, 3, "no such file or directory", false},
      {ERROR_WRITE_PROTECT, 150, "Windows error 19", false},
      {ERROR_BROKEN_PIPE, 5, "broken pipe", false},
      {ERROR_NO_DATA, 5, "broken pipe", false},
      {ERROR_DISK_FULL, 101, "no space left on device", false},
  };
  for (const Cause& c : causes) {
    SCOPED_TRACE(c.windowsError);
    // The Windows error is passed in directly, so causes that are hard to bring about with real
    // files, such as a full disk, are covered as well.
    const Failure failure = win32::FailureOf(c.windowsError, "CreateFileW", win32::Operation::kOpen);
    EXPECT_EQ(failure.error(), c.error);
    EXPECT_EQ(failure.cause().reason, c.reason);
    EXPECT_EQ(failure.cause().heldElsewhere, c.heldElsewhere);
    // The cause keeps the Windows number beside the DOS one, so nothing is lost where several
    // errors fold into one: a sharing violation is 5 as the DOS error but still 32 here.
    EXPECT_EQ(failure.cause().code, static_cast<int>(c.windowsError));
  }

  test::TempDir dir;
  auto files = MakeHostFileSystem();
  const std::string held = dir.File("PCEDOOR.DA0");
  WriteFile(held, std::string(64, 'd'));
  // This open denies all sharing and must stay open through the loop below, because the first case
  // depends on it.
  auto holder = files->Open(held, kOpenReadWrite | kShareDenyAll);
  ASSERT_TRUE(holder.ok()) << holder.error();
  struct Case {
    const char* name;
    std::string path;
    int error;
    const char* reason;
    bool heldElsewhere;
  };
  // The first three cases all give error 5, but only the real lock may set heldElsewhere. A
  // directory or a device is not held by anyone.
  const Case cases[] = {
      {"held by another open", held, 5, "held by another program", true},
      {"a directory", dir.path().string(), 5, "not a regular file", false},
      {"a device", "NUL", 5, "not a regular file", false},
      {"missing", dir.File("USERS.DAT"), 2, "no such file or directory", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = files->Open(c.path, kOpenReadWrite | kShareDenyWrite);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), c.error);
    EXPECT_EQ(opened.failure().cause().reason, c.reason);
    EXPECT_EQ(opened.failure().cause().heldElsewhere, c.heldElsewhere);
  }
  EXPECT_TRUE(holder.value()->Close().ok());
}

// The line before a run-time error's termination line, in the words the
// other host uses where they apply: a bulletin that may not be replaced
// names its read-only attribute and the run's account, a missing folder on
// the way is named, a lock is held by another program.
TEST(HostFiles, RunTimeErrorsSayWhy) {
  test::TempDir dir;
  auto files = MakeHostFileSystem();
  const std::string bulletin = dir.File("KESTRAVO.ASC");
  WriteFile(bulletin, "an earlier bulletin\r\n");
  ASSERT_TRUE(::SetFileAttributesW(win32::Widen(bulletin).c_str(), FILE_ATTRIBUTE_READONLY));
  // The read-only file already under the name is enough to refuse the creation. The attribute is
  // cleared again afterwards so that the temporary directory can be removed.
  auto created = files->CreateScratch(bulletin);
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error(), 5);
  // Only the beginning is compared, since the words after it depend on the account that runs the
  // test.
  EXPECT_THAT(FailureInWords(created.failure(), "create", bulletin),
              testing::StartsWith("permission denied: the file is read-only; this run is "));
  ::SetFileAttributesW(win32::Widen(bulletin).c_str(), FILE_ATTRIBUTE_NORMAL);

  const std::string missing = dir.File("NODIR\\USERS.DAT");
  auto opened = files->Open(missing, kOpenRead | kShareDenyWrite);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), 3);
  // The text names the missing folder, not the file that was asked for, and gives it as an
  // absolute path; the expected value goes through AbsolutePath to match.
  EXPECT_EQ(FailureInWords(opened.failure(), "open", missing),
            "no such file or directory: " + AbsolutePath(dir.File("NODIR")) + " is missing");

  const std::string users = dir.File("USERS.DAT");
  WriteFile(users, std::string(64, 'u'));
  auto holder = files->Open(users, kOpenReadWrite | kShareDenyAll);
  ASSERT_TRUE(holder.ok());
  auto held = files->Open(users, kOpenRead | kShareDenyWrite);
  ASSERT_FALSE(held.ok());
  // The comparison is of the whole text: for a lock, nothing about attributes or the account is
  // added.
  EXPECT_EQ(FailureInWords(held.failure(), "open", users), "held by another program");
  EXPECT_TRUE(holder.value()->Close().ok());
}

// A directory or a device under a session file's name is no file, but not
// nothing either: it is there and left out, as on the other host.
TEST(HostFiles, WhatIsThereButNoFileIsNamed) {
  test::TempDir dir;
  auto files = MakeHostFileSystem();
  const std::filesystem::path folder = dir.path() / "PCEDOOR.DA0";
  std::filesystem::create_directory(folder);
  struct Case {
    const char* name;
    std::string path;
    int error;
    const char* reason;
  };
  // For a name with nothing under it the error is set but the reason stays empty, unlike Open,
  // which says "no such file or directory". An empty reason is thus what separates "not there"
  // from "there, but no file".
  const Case cases[] = {
      {"a directory", folder.string(), 5, "not a regular file"},
      {"a device", "NUL", 5, "not a regular file"},
      {"nothing", dir.File("EXPRESS.CF0"), 2, ""},
      {"no directory", dir.File("NODIR\\EXPRESS.CF0"), 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Found found = files->Find(c.path);
    EXPECT_EQ(found.file, nullptr);
    const Failure& why = found.why;
    EXPECT_EQ(why.error(), c.error);
    EXPECT_EQ(why.cause().reason, c.reason);
  }
}

TEST(HostFiles, RecordsReadAndWrittenInPlace) {
  test::TempDir dir;
  const std::string path = dir.File("PCEDOOR.DA0");
  WriteFile(path, "abcdef");
  auto files = MakeHostFileSystem();
  auto opened = files->Open(path, kOpenReadWrite | kShareDenyAll);
  ASSERT_TRUE(opened.ok());
  std::uint8_t bytes[4] = {};
  // Reading and writing share one position. The read takes "abcd" and leaves the position at 4, so
  // the two bytes written next replace "ef" and the file stays six bytes long.
  auto read = opened.value()->Read(bytes);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), 4U);
  const std::uint8_t more[2] = {'X', 'Y'};
  EXPECT_TRUE(opened.value()->Write(more).ok());
  EXPECT_TRUE(opened.value()->Close().ok());
  EXPECT_EQ(ReadFile(path), "abcdXY");
}

// What a scan handed its visitor: the bytes in order, the calls.
struct Scanned {
  std::string bytes;
  std::size_t calls = 0;
  std::size_t largestCall = 0;  // bytes
  std::size_t stopAfter = 0;    // calls; 0: never
};

// The visitor given to ScanRecords; context must point to a Scanned. The count is in records of
// 1781 bytes, hence the multiplications. The call is counted before the limit is checked: with
// stopAfter at 1 the first call makes calls 1, and 1 < 1 is false, which asks the scan to stop.
bool Collect(const std::uint8_t* records, std::size_t count, void* context) {
  auto& scanned = *static_cast<Scanned*>(context);
  scanned.bytes.append(reinterpret_cast<const char*>(records), count * 1781);
  scanned.largestCall = std::max(scanned.largestCall, count * 1781);
  ++scanned.calls;
  return scanned.stopAfter == 0 || scanned.calls < scanned.stopAfter;
}

// The user file's scan reads about 1 MiB of whole records at a time, from
// the file's position on, and finds the cut last record; a visitor that
// asks to stop ends it.
TEST(HostFiles, RecordScanReadsLargePiecesOfWholeRecords) {
  test::TempDir dir;
  const std::string path = dir.File("USERS.DAT");
  // 3 * 1781 * 600 + 1000 is 3,206,800 bytes: 1800 whole records and a last one cut to 1000 bytes,
  // a little over 3 MiB, so one read of about 1 MiB cannot hold it.
  std::string bytes(3 * 1781 * 600 + 1000, '\0');
  // A generator with a fixed start gives the same bytes in every run. Varied bytes make a piece
  // that is lost, repeated or out of order show up, which zeros would hide. The top byte is taken
  // because the low bits of such a generator repeat after short periods.
  std::uint32_t state = 1781;
  for (char& b : bytes) {
    state = state * 1664525U + 1013904223U;
    b = static_cast<char>(state >> 24);
  }
  WriteFile(path, bytes);
  auto files = MakeHostFileSystem();
  // The starts are the beginning, one whole record in, and the middle of a record. Records count
  // from the position, not from the start of the file: after 100 bytes there are still 1800 whole
  // records, but the cut one has 900 bytes instead of 1000.
  for (const std::size_t skip : {std::size_t{0}, std::size_t{1781}, std::size_t{100}}) {
    SCOPED_TRACE(skip);
    auto opened = files->Open(path, kOpenRead | kShareDenyWrite);
    ASSERT_TRUE(opened.ok());
    std::string skipped(skip, '\0');
    // This read is only there to move the position. For a skip of 0 it must succeed and report 0
    // bytes.
    ASSERT_EQ(opened.value()->Read({reinterpret_cast<std::uint8_t*>(skipped.data()), skip}).value(),
              skip);
    Scanned scanned;
    auto end = opened.value()->ScanRecords(1781, Collect, &scanned);
    ASSERT_TRUE(end.ok());
    const std::size_t whole = (bytes.size() - skip) / 1781;
    EXPECT_FALSE(end.value().stopped);
    EXPECT_EQ(end.value().cutBytes, (bytes.size() - skip) % 1781);
    // The joined pieces must equal the file from the skipped bytes up to the cut record, which is
    // reported in cutBytes but never handed to the visitor.
    EXPECT_EQ(scanned.bytes, bytes.substr(skip, whole * 1781));
    // The file holds more than a read's worth: the first read is a full one.
    EXPECT_EQ(scanned.largestCall, (std::size_t{1} << 20) / 1781 * 1781);
    EXPECT_TRUE(opened.value()->Close().ok());
  }
  auto opened = files->Open(path, kOpenRead | kShareDenyWrite);
  ASSERT_TRUE(opened.ok());
  Scanned scanned;
  scanned.stopAfter = 1;
  // The file was opened afresh, so this scan begins at its first byte. The stop must come after a
  // single call, and what that call received must be the file's beginning.
  auto end = opened.value()->ScanRecords(1781, Collect, &scanned);
  ASSERT_TRUE(end.ok());
  EXPECT_TRUE(end.value().stopped);
  EXPECT_EQ(scanned.calls, 1U);
  EXPECT_EQ(scanned.bytes, bytes.substr(0, scanned.bytes.size()));
  EXPECT_TRUE(opened.value()->Close().ok());
}

TEST(HostFiles, ReplaceWritesWholeAndLeavesNoScratchFile) {
  test::TempDir dir;
  const std::string path = dir.File("KESTRAVO.ASC");
  auto files = MakeHostFileSystem();
  // The first pass creates the bulletin where none exists; the second replaces the one left by the
  // first.
  for (const std::string text : {"first\r\n", "second, longer\r\n"}) {
    auto replaced = files->Replace(path);
    ASSERT_TRUE(replaced.ok()) << replaced.error();
    EXPECT_TRUE(replaced.value()->Write(text).ok());
    EXPECT_TRUE(replaced.value()->Close().ok());
    EXPECT_EQ(ReadFile(path), text);
  }
  // The default-made iterator is the end, so this counts the directory's entries. The single one
  // is the bulletin itself; a scratch file left behind would make it two or more.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A reader that holds the bulletin only for a moment: the move is retried
// until it has gone.
TEST(HostFiles, ReplaceWaitsBrieflyForAReader) {
  test::TempDir dir;
  const std::string path = dir.File("KESTRAVO.ANS");
  WriteFile(path, "old");
  const std::wstring wide = win32::Widen(path);
  // The reader shares reading but not deletion, so Windows refuses to move another file over this
  // one while the handle is open.
  HANDLE reader = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  // The handle now belongs to this thread, which closes it after 200 ms; the test itself must not
  // close it. The replacement below runs meanwhile and has to outlast that time.
  HANDLE timer = ::CreateThread(
      nullptr, 0,
      [](void* held) -> DWORD {
        ::Sleep(200);
        ::CloseHandle(static_cast<HANDLE>(held));
        return 0;
      },
      reader, 0, nullptr);
  auto files = MakeHostFileSystem();
  auto replaced = files->Replace(path);
  ASSERT_TRUE(replaced.ok());
  EXPECT_TRUE(replaced.value()->Write("new").ok());
  EXPECT_TRUE(replaced.value()->Close().ok());
  ::WaitForSingleObject(timer, INFINITE);
  ::CloseHandle(timer);
  EXPECT_EQ(ReadFile(path), "new");
}

TEST(HostProcess, UnsetAndEmptyDiffer) {
  auto process = MakeHostProcess();
  ::SetEnvironmentVariableW(L"KESTRAVO_TEST_VALUE", L"C:\\BBS");
  // An empty value is a variable that is set, and must not come back as nullopt. Passing a null
  // value to SetEnvironmentVariableW removes the variable, which also leaves nothing behind for
  // later tests in this process.
  EXPECT_EQ(process->Environment("KESTRAVO_TEST_VALUE"), std::optional<std::string>("C:\\BBS"));
  ::SetEnvironmentVariableW(L"KESTRAVO_TEST_VALUE", L"");
  EXPECT_EQ(process->Environment("KESTRAVO_TEST_VALUE"), std::optional<std::string>(""));
  ::SetEnvironmentVariableW(L"KESTRAVO_TEST_VALUE", nullptr);
  EXPECT_EQ(process->Environment("KESTRAVO_TEST_VALUE"), std::nullopt);
  const std::string self = process->ExecutablePath();
  // The folder depends on where the tests were built, so only the program's own name is looked
  // for.
  EXPECT_NE(self.find("kestravo_unit_tests.exe"), std::string::npos) << self;
}

// A connected pair over 127.0.0.1: the door's end and the caller's.
struct Connection {
  // INVALID_SOCKET marks an end that is not open. A test that closes one itself must set it back
  // to this, or the destructor would close the same number a second time.
  SOCKET door = INVALID_SOCKET;
  SOCKET caller = INVALID_SOCKET;

  // The address leaves the port at 0, so the system picks a free one and getsockname reads it back
  // for the caller. One thread is enough: the listener's queue completes the connection before
  // accept takes it.
  Connection() {
    WSADATA data{};
    ::WSAStartup(MAKEWORD(2, 2), &data);
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), size);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    caller = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ::connect(caller, reinterpret_cast<sockaddr*>(&address), size);
    door = ::accept(listener, nullptr, nullptr);
    ::closesocket(listener);
  }
  ~Connection() {
    if (door != INVALID_SOCKET) ::closesocket(door);
    if (caller != INVALID_SOCKET) ::closesocket(caller);
  }

  // Blocks until at least count bytes have come, since TCP may deliver them in pieces. It may
  // return more than count, and returns fewer if the connection ends or fails first.
  std::string Receive(std::size_t count) const {
    std::string got;
    char buffer[256];
    while (got.size() < count) {
      const int n = ::recv(caller, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
};

TEST(HostFossil, InheritedSocketHandleIsThePort) {
  Connection connection;
  ASSERT_NE(connection.door, INVALID_SOCKET);
  LineOpening opening = OpenFossilLine(0, static_cast<std::uint64_t>(connection.door));
  ASSERT_TRUE(opening.line) << opening.status;
  SerialLine& line = *opening.line;
  EXPECT_TRUE(line.CarrierPresent());
  EXPECT_EQ(line.WaitWritable(0), LineWait::kWritable);
  const std::string text = "\x1B[2J";
  // A write may take fewer bytes than it was given, so the caller is asked only for the number
  // reported and compared with that much of the text.
  const WriteResult written =
      line.Write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  EXPECT_EQ(written.outcome, WriteOutcome::kWritten);
  EXPECT_EQ(connection.Receive(written.bytes), text.substr(0, written.bytes));

  // The caller hangs up: the carrier goes once the wait has seen it.
  ::closesocket(connection.caller);
  connection.caller = INVALID_SOCKET;
  // The hang-up takes a moment to arrive, so this wait is given time, where the earlier one passes
  // 0.
  EXPECT_EQ(line.WaitWritable(2000), LineWait::kGone);
  EXPECT_FALSE(line.CarrierPresent());
  line.Close(false);
  // The board's own handle stays open.
  WSAPROTOCOL_INFOW info{};
  // Duplicating works only on a socket that is still open, so success shows that closing the line
  // did not close the handle it was opened from.
  EXPECT_EQ(::WSADuplicateSocketW(connection.door, ::GetCurrentProcessId(), &info), 0);
}

// A caller who reset the connection before the door started is a port with
// no carrier, as one who closed; a socket that never connected is no driver.
TEST(HostFossil, ResetConnectionIsAPortWithNoCarrier) {
  Connection connection;
  ASSERT_NE(connection.door, INVALID_SOCKET);
  // A zero linger makes the close a reset.
  const linger abort{1, 0};
  ASSERT_EQ(::setsockopt(connection.caller, SOL_SOCKET, SO_LINGER,
                         reinterpret_cast<const char*>(&abort), sizeof abort),
            0);
  ::closesocket(connection.caller);
  connection.caller = INVALID_SOCKET;
  // The reset has reached the door's end once that end shows readable.
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(connection.door, &readable);
  timeval wait{2, 0};
  // Without this wait the line could be opened before the reset arrives and still find a carrier.
  // The timeout is two seconds, and Windows ignores the first argument of select.
  ASSERT_EQ(::select(0, &readable, nullptr, nullptr, &wait), 1);
  LineOpening opening = OpenFossilLine(0, static_cast<std::uint64_t>(connection.door));
  ASSERT_TRUE(opening.line) << opening.status
                            << (opening.refused.empty() ? "" : opening.refused[0].reason);
  // Here the carrier is missing from the start, with no wait needed first to notice it.
  EXPECT_FALSE(opening.line->CarrierPresent());
  EXPECT_EQ(opening.line->WaitWritable(0), LineWait::kGone);
  opening.line->Close(false);

  WSADATA data{};
  ::WSAStartup(MAKEWORD(2, 2), &data);
  const SOCKET never = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(never, INVALID_SOCKET);
  // This socket is a valid handle, but it gives no line at all, whereas the reset connection above
  // still gave one.
  const LineOpening unconnected = OpenFossilLine(0, static_cast<std::uint64_t>(never));
  EXPECT_FALSE(unconnected.line);
  EXPECT_EQ(unconnected.status, kSerialNoFossil);
  // An assertion that ends the test, because the next check reads the first entry.
  ASSERT_EQ(unconnected.refused.size(), 1u);
  EXPECT_EQ(unconnected.refused[0].reason, "a socket that is not connected");
  ::closesocket(never);
}

TEST(HostFossil, HandleThatIsNoSocketIsNoDriver) {
  test::TempDir dir;
  const std::string path = dir.File("notasocket");
  WriteFile(path, "x");
  const std::wstring wide = win32::Widen(path);
  HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The handle is open and valid, so the refusal must come from finding out what it refers to, not
  // from the handle being unusable.
  const LineOpening opening =
      OpenFossilLine(0, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(file)));
  EXPECT_FALSE(opening.line);
  EXPECT_EQ(opening.status, kSerialNoFossil);
  // What was tried, and why it was no driver, for the sysop.
  ASSERT_EQ(opening.refused.size(), 1u);
  // The handle's number follows the word and changes from run to run, so only the beginning is
  // checked.
  EXPECT_EQ(opening.refused[0].device.rfind("handle ", 0), 0u) << opening.refused[0].device;
  EXPECT_EQ(opening.refused[0].reason, "not a socket");
  ::CloseHandle(file);
  // A number that the test did not get from the system. Only the status and the single refusal are
  // checked, not the wording of the reason.
  const LineOpening bad = OpenFossilLine(0, std::uint64_t{0x7FFFFFF0});
  EXPECT_EQ(bad.status, kSerialNoFossil);
  EXPECT_EQ(bad.refused.size(), 1u);
}

TEST(HostUart, MissingComPortIsNoUart) {
  // COM8 is no device in the test prefix (its default links are removed).
  const LineOpening opening = OpenUartLine("", 7);
  EXPECT_FALSE(opening.line);
  EXPECT_EQ(opening.status, kSerialNoUart);
  ASSERT_EQ(opening.refused.size(), 1u);
  EXPECT_EQ(opening.refused[0].device, "\\\\.\\COM8");
  EXPECT_EQ(opening.refused[0].reason, "missing");
}

}  // namespace
}  // namespace kestravo::platform
