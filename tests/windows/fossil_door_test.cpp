// kestravo.exe as a door with the FOSSIL driver, started by this test the
// way a Windows board starts it: the test listens on 127.0.0.1, plays the
// caller too, accepts the connection and starts the door with the accepted
// socket inherited, as its standard input or named with -H<n>. The caller
// receives exactly the door's bytes; a caller that has hung up, or reset
// the connection, before the door looks gives "No carrier...".
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/win32/win32_calls.h"
#include "tests/support/caller_home.h"
#include "tests/support/temp_dir.h"
#include "tests/windows/built_programs.h"
#include "tools/bbs_home/bbs_home.h"

namespace kestravo {
namespace {

// The Windows name of the program under test (built beside this one).
std::wstring DoorProgram() { return test::WindowsPath(KESTRAVO_WINDOWS_BINARY); }

using test::ReadFile;

enum class Handover { kStandardInput, kHandleSwitch };
// What the caller does before the door starts.
enum class CallerBefore { kStays, kCloses, kResets };

struct DoorRun {
  DWORD exitCode = 0xFFFFFFFF;
  std::string caller;  // what the caller received
  std::string err;     // the door's standard error
};

class FossilDoorTest : public testing::Test {
 protected:
  void SetUp() override {
    WSADATA data{};
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
    fixture::WriteBbsHome(home_.path(),
                          test::CallerHome(test::CallerOnCom1(test::kFossilDriver), {{2, 3}}));
  }
  void TearDown() override { ::WSACleanup(); }

  // Connects a caller, starts the door on the accepted socket and reads
  // what the caller receives until the door has ended.
  DoorRun Run(Handover handover, CallerBefore before) {
    DoorRun run;
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    SOCKET caller = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_EQ(::connect(caller, reinterpret_cast<sockaddr*>(&address), size), 0);
    const SOCKET door = ::accept(listener, nullptr, nullptr);
    ::closesocket(listener);
    EXPECT_NE(door, INVALID_SOCKET);
    ::SetHandleInformation(reinterpret_cast<HANDLE>(door), HANDLE_FLAG_INHERIT,
                           HANDLE_FLAG_INHERIT);
    if (before == CallerBefore::kResets) {
      // A zero linger makes the close a reset.
      const linger abort{1, 0};
      EXPECT_EQ(::setsockopt(caller, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort),
                             sizeof abort),
                0);
    }
    if (before != CallerBefore::kStays) {
      ::closesocket(caller);
      caller = INVALID_SOCKET;
    }

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const std::wstring errPath = (work_.path() / "stderr.txt").wstring();
    HANDLE err = ::CreateFileW(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                               CREATE_ALWAYS, 0, nullptr);
    HANDLE nul =
        ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = handover == Handover::kStandardInput ? reinterpret_cast<HANDLE>(door) : nul;
    startup.hStdOutput = nul;
    startup.hStdError = err;
    std::wstring command = L"\"" + DoorProgram() + L"\"";
    if (handover == Handover::kHandleSwitch) {
      command += L" -H" + std::to_wstring(static_cast<std::uint64_t>(door));
    }
    const std::wstring home = home_.path().wstring();
    ::SetEnvironmentVariableW(L"PCEXPRESS", home.c_str());
    PROCESS_INFORMATION process{};
    const std::wstring workDir = work_.path().wstring();
    const BOOL started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0,
                                          nullptr, workDir.c_str(), &startup, &process);
    EXPECT_TRUE(started) << ::GetLastError();
    // The board's own handle of the connection stays open in this process.
    if (started) {
      if (caller != INVALID_SOCKET) {
        // Read until the door has ended and nothing more comes.
        for (;;) {
          fd_set readable;
          FD_ZERO(&readable);
          FD_SET(caller, &readable);
          timeval wait{0, 100000};
          if (::select(0, &readable, nullptr, nullptr, &wait) > 0) {
            char buffer[256];
            const int got = ::recv(caller, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            run.caller.append(buffer, static_cast<std::size_t>(got));
            continue;
          }
          if (::WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) break;
        }
      }
      ::WaitForSingleObject(process.hProcess, 30000);
      ::GetExitCodeProcess(process.hProcess, &run.exitCode);
      ::CloseHandle(process.hThread);
      ::CloseHandle(process.hProcess);
    }
    ::CloseHandle(err);
    ::CloseHandle(nul);
    ::SetEnvironmentVariableW(L"PCEXPRESS", nullptr);
    if (caller != INVALID_SOCKET) ::closesocket(caller);
    ::closesocket(door);
    run.err = ReadFile(work_.path() / "stderr.txt");
    return run;
  }

  // Starts the door with no caller at all (standard input and output NUL)
  // and returns its exit code and standard error.
  DoorRun RunWithoutCaller() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const std::wstring errPath = (work_.path() / "stderr.txt").wstring();
    HANDLE err = ::CreateFileW(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                               CREATE_ALWAYS, 0, nullptr);
    HANDLE nul =
        ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = nul;
    startup.hStdError = err;
    std::wstring command = L"\"" + DoorProgram() + L"\"";
    const std::wstring home = home_.path().wstring();
    ::SetEnvironmentVariableW(L"PCEXPRESS", home.c_str());
    PROCESS_INFORMATION process{};
    const std::wstring workDir = work_.path().wstring();
    DoorRun run;
    if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                         workDir.c_str(), &startup, &process)) {
      ::WaitForSingleObject(process.hProcess, 30000);
      ::GetExitCodeProcess(process.hProcess, &run.exitCode);
      ::CloseHandle(process.hThread);
      ::CloseHandle(process.hProcess);
    }
    ::CloseHandle(err);
    ::CloseHandle(nul);
    ::SetEnvironmentVariableW(L"PCEXPRESS", nullptr);
    run.err = ReadFile(work_.path() / "stderr.txt");
    return run;
  }

  test::TempDir home_;
  test::TempDir work_;
};

// The drop file says remote, FOSSIL driver, and no caller is on standard
// input: the door stops with no driver (134). While this process holds the
// drop file open without sharing, the door's opens of it meet a sharing
// violation every time: after its attempts it leaves the drop file out,
// runs in local mode and ends normally, says so on standard error, and
// the held file is unchanged.
TEST_F(FossilDoorTest, DropFileHeldWithoutSharingIsLeftOut) {
  EXPECT_EQ(RunWithoutCaller().exitCode, 134U);

  const std::filesystem::path drop = home_.path() / "PCEDOOR.DA0";
  const std::string before = ReadFile(drop);
  const std::wstring dropName = drop.wstring();
  HANDLE held =
      ::CreateFileW(dropName.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const DoorRun run = RunWithoutCaller();
  ::CloseHandle(held);
  EXPECT_EQ(run.exitCode, 0U) << run.err;
  EXPECT_EQ(run.err.rfind("kestravo: ", 0), 0U) << run.err;
  EXPECT_NE(run.err.find("\\PCEDOOR.DA0: left out: held by another program through 21 attempts; "
                         "the session runs local\r\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(ReadFile(drop), before);
  EXPECT_TRUE(std::filesystem::exists(work_.path() / "KESTRAVO.ASC"));
}

TEST_F(FossilDoorTest, CallerReceivesExactlyTheClearSequence) {
  for (const Handover handover : {Handover::kStandardInput, Handover::kHandleSwitch}) {
    SCOPED_TRACE(handover == Handover::kStandardInput ? "standard input" : "-H<n>");
    const DoorRun run = Run(handover, CallerBefore::kStays);
    EXPECT_EQ(run.exitCode, 0U) << run.err;
    EXPECT_EQ(run.caller, "\x1B[2J");
    EXPECT_TRUE(std::filesystem::exists(work_.path() / "KESTRAVO.ANS"));
  }
}

TEST_F(FossilDoorTest, CallerThatHungUpIsNoCarrier) {
  for (const CallerBefore before : {CallerBefore::kCloses, CallerBefore::kResets}) {
    SCOPED_TRACE(before == CallerBefore::kCloses ? "closed" : "reset");
    const DoorRun run = Run(Handover::kStandardInput, before);
    EXPECT_EQ(run.exitCode, 99U) << run.err;
    EXPECT_NE(run.err.find("No carrier...\r\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Error code: 99"), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace kestravo
