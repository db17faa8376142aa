// kestravo.exe on a real console: a pseudo console made by the test, on
// which kestravo_console_reader starts the program (or shows a text through
// the host console in its own process) and then reads the console's cells
// back. Each window is compared cell by cell, character and attribute, with
// the screen the local screen emulation computes for the same texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/run.h"
#include "door/ansi_screen.h"
#include "door/colour.h"
#include "door/connection.h"
#include "door/door_output.h"
#include "door/error_report.h"
#include "door/run_end.h"
#include "door/session.h"
#include "door/switches.h"
#include "platform/cp437.h"
#include "platform/win32/win32_calls.h"
#include "tests/doubles/host_doubles.h"
#include "tests/support/temp_dir.h"
#include "tests/windows/built_programs.h"
#include "tools/bbs_home/bbs_home.h"

namespace kestravo {
namespace {

using test::ReadFile;
using test::WindowsPath;

// What the console held when the reader had finished.
struct ConsoleCell {
  unsigned character = 0;  // UTF-16
  unsigned attribute = 0;
};
struct ConsoleDump {
  bool read = false;
  unsigned long exitCode = 0;
  int cursorColumn = -1;
  int cursorRow = -1;
  unsigned attributes = 0;  // the console's text attributes
  unsigned long mode = 0;
  int columns = 0;
  int rows = 0;
  std::vector<ConsoleCell> cells;  // row by row

  const ConsoleCell& At(int column, int row) const {
    return cells[static_cast<std::size_t>(row * columns + column)];
  }
  std::wstring RowText(int row) const {
    std::wstring text;
    for (int column = 0; column < columns; ++column)
      text.push_back(static_cast<wchar_t>(At(column, row).character));
    return text;
  }
};

ConsoleDump ParseDump(const std::string& text) {
  ConsoleDump dump;
  std::istringstream in(text);
  std::string word;
  in >> word >> dump.exitCode >> word >> dump.cursorColumn >> dump.cursorRow >> word >> std::hex >>
      dump.attributes >> word >> dump.mode >> std::dec >> word >> dump.columns >> dump.rows;
  if (!in || dump.columns <= 0 || dump.rows <= 0) return dump;
  for (int i = 0; i < dump.columns * dump.rows; ++i) {
    std::string cell;
    if (!(in >> cell)) return dump;
    ConsoleCell c;
    if (std::sscanf(cell.c_str(), "%x:%x", &c.character, &c.attribute) != 2) return dump;
    dump.cells.push_back(c);
  }
  dump.read = true;
  return dump;
}

// The pseudo console calls, which this MinGW's headers do not declare.
using PseudoConsole = void*;
using CreatePseudoConsoleCall = HRESULT(WINAPI*)(COORD, HANDLE, HANDLE, DWORD, PseudoConsole*);
using ClosePseudoConsoleCall = void(WINAPI*)(PseudoConsole);
constexpr DWORD_PTR kPseudoConsoleAttribute = 0x00020016;

// Runs the reader with the given arguments on a new pseudo console of the
// given size, in workDir, and returns its dump.
ConsoleDump RunOnConsole(COORD size, const std::filesystem::path& workDir,
                         const std::wstring& arguments) {
  const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  const auto create = reinterpret_cast<CreatePseudoConsoleCall>(
      reinterpret_cast<void*>(::GetProcAddress(kernel, "CreatePseudoConsole")));
  const auto close = reinterpret_cast<ClosePseudoConsoleCall>(
      reinterpret_cast<void*>(::GetProcAddress(kernel, "ClosePseudoConsole")));
  if (create == nullptr || close == nullptr) {
    ADD_FAILURE() << "no pseudo console";
    return {};
  }
  HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
  ::CreatePipe(&inRead, &inWrite, nullptr, 0);
  ::CreatePipe(&outRead, &outWrite, nullptr, 0);
  PseudoConsole console = nullptr;
  if (create(size, inRead, outWrite, 0, &console) != S_OK) {
    ADD_FAILURE() << "CreatePseudoConsole failed";
    return {};
  }
  // The console's own output must be read, or it stops drawing.
  std::thread drain([outRead] {
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(outRead, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    }
  });
  SIZE_T listSize = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  std::vector<unsigned char> listBytes(listSize);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBytes.data());
  ::InitializeProcThreadAttributeList(list, 1, 0, &listSize);
  ::UpdateProcThreadAttribute(list, 0, kPseudoConsoleAttribute, console, sizeof console, nullptr,
                              nullptr);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.lpAttributeList = list;
  const std::filesystem::path dumpPath = workDir / "console.dump";
  std::wstring command = L"\"" + WindowsPath(KESTRAVO_CONSOLE_READER) + L"\" \"" +
                         dumpPath.wstring() + L"\" " + arguments;
  PROCESS_INFORMATION process{};
  const std::wstring directory = workDir.wstring();
  const BOOL started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                                        EXTENDED_STARTUPINFO_PRESENT, nullptr, directory.c_str(),
                                        &startup.StartupInfo, &process);
  EXPECT_TRUE(started) << ::GetLastError();
  if (started) {
    EXPECT_EQ(::WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  }
  ::DeleteProcThreadAttributeList(list);
  close(console);
  ::CloseHandle(outWrite);
  drain.join();
  ::CloseHandle(outRead);
  ::CloseHandle(inRead);
  ::CloseHandle(inWrite);
  ConsoleDump dump = ParseDump(ReadFile(dumpPath));
  EXPECT_TRUE(dump.read) << "no console dump";
  return dump;
}

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

// The reader's "run" arguments for kestravo.exe with the given switches.
std::wstring RunDoor(unsigned attributes, const std::filesystem::path& errFile,
                     const std::wstring& switches) {
  wchar_t hex[8];
  std::swprintf(hex, 8, L"%x", attributes);
  std::wstring door = L"\\\"" + WindowsPath(KESTRAVO_WINDOWS_BINARY) + L"\\\"";
  if (!switches.empty()) door += L" " + switches;
  return std::wstring(hex) + L" run " + Quoted(errFile.wstring()) + L" " + Quoted(door);
}

// The reader's "show" arguments for a text through the host console.
std::wstring ShowText(unsigned attributes, bool direct, bool virtualTerminal,
                      const std::string& text) {
  wchar_t hex[8];
  std::swprintf(hex, 8, L"%x", attributes);
  std::wstring bytes;
  for (const char c : text) {
    wchar_t pair[3];
    std::swprintf(pair, 3, L"%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
    bytes += pair;
  }
  return std::wstring(hex) + L" show " + (direct ? L"1 " : L"0 ") +
         (virtualTerminal ? L"1 " : L"0 ") + bytes;
}

// Every cell of the console's window is the model's cell as screen memory
// shows it.
void ExpectConsoleShowsModel(const ConsoleDump& dump, const ScreenModel& model) {
  ASSERT_TRUE(dump.read);
  ASSERT_EQ(dump.columns, model.Columns());
  ASSERT_EQ(dump.rows, model.Rows());
  int mismatches = 0;
  for (int row = 0; row < model.Rows(); ++row) {
    for (int column = 0; column < model.Columns(); ++column) {
      const platform::ScreenCell expected = ScreenCellOf(model.At(column, row));
      const ConsoleCell& shown = dump.At(column, row);
      const unsigned character = platform::Cp437ToUnicode(expected.character);
      if (shown.character != character || shown.attribute != expected.attribute) {
        if (++mismatches <= 10) {
          ADD_FAILURE() << "cell " << column << "," << row << ": U+" << std::hex << shown.character
                        << " attribute " << shown.attribute << ", expected U+" << character
                        << " attribute " << unsigned{expected.attribute};
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// A BBS home whose user file ends inside a record (so the run ends with
// run-time error 100 and its report), or a whole one.
void WriteHome(const std::filesystem::path& home, bool cutUsersFile) {
  fixture::BbsHome bbs;
  bbs.users = fixture::UsersOfTypes(std::vector<fixture::TypeCount>{{1, 2}, {4, 3}});
  fixture::WriteBbsHome(home, bbs);
  if (cutUsersFile) {
    fixture::ResizeFile(home / "USERS.DAT", 4 * fixture::kUserRecordSize + 100);
  }
}

// Equal bytes, or where they first differ.
testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return testing::AssertionFailure()
         << actual.size() << " bytes where " << expected.size() << " were expected; the first "
         << "difference at offset " << at;
}

// Runs a command line in workDir with the given standard handles (which it
// inherits) and creation flags, and waits for it; its exit code, or
// 0xFFFFFFFF when it could not start.
DWORD RunWithHandles(const std::filesystem::path& workDir, std::wstring command, HANDLE in,
                     HANDLE out, HANDLE err, DWORD flags) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  const std::wstring directory = workDir.wstring();
  DWORD exitCode = 0xFFFFFFFF;
  if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, flags, nullptr,
                       directory.c_str(), &startup, &process)) {
    ::WaitForSingleObject(process.hProcess, 30000);
    ::GetExitCodeProcess(process.hProcess, &exitCode);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  }
  return exitCode;
}

// Runs a command line with no console at all (DETACHED_PROCESS), its
// standard output and standard error going to a file; its exit code.
DWORD RunDetached(const std::filesystem::path& workDir, std::wstring command,
                  const std::filesystem::path& outFile) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const std::wstring outName = outFile.wstring();
  HANDLE out = ::CreateFileW(outName.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, 0, nullptr);
  HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ, 0, &inherit, OPEN_EXISTING, 0, nullptr);
  const DWORD exitCode = RunWithHandles(workDir, std::move(command), nul, out, out,
                                        DETACHED_PROCESS);
  ::CloseHandle(out);
  ::CloseHandle(nul);
  return exitCode;
}

class ConsoleScreenTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::wstring homeName = home_.path().wstring();
    ::SetEnvironmentVariableW(L"PCEXPRESS", homeName.c_str());
  }
  void TearDown() override { ::SetEnvironmentVariableW(L"PCEXPRESS", nullptr); }

  // A local screen the size of the console, as a run has it at its start.
  static test::RecordingConsole ConsoleOfSize(COORD size, std::uint8_t startAttribute = 0x07) {
    test::RecordingConsole console;
    console.size = {size.X, size.Y};
    console.startAttribute = startAttribute;
    return console;
  }

  test::TempDir home_;
  test::TempDir work_;
};

constexpr COORD kWindow{80, 25};

// The banner of a run that ends normally: the window as the emulation shows
// the banner's lines after the clear, in the console's own colours (after
// "color 1E" yellow on blue, one background over the whole window); the
// cursor below the last line, the console's colours as they were.
TEST_F(ConsoleScreenTest, BannerMatchesTheLocalScreen) {
  WriteHome(home_.path(), false);
  for (const unsigned attributes : {0x07U, 0x1EU}) {
    SCOPED_TRACE(attributes);
    const ConsoleDump dump =
        RunOnConsole(kWindow, work_.path(), RunDoor(attributes, work_.path() / "stderr.txt", L""));
    EXPECT_EQ(dump.exitCode, 0UL) << ReadFile(work_.path() / "stderr.txt");

    test::RecordingConsole console =
        ConsoleOfSize(kWindow, static_cast<std::uint8_t>(attributes));
    LocalAnsiScreen screen(console);
    for (const std::string& line : BannerLines()) screen.Show(line + "\r\n");
    ExpectConsoleShowsModel(dump, screen.Model());
    for (const ConsoleCell& cell : dump.cells) ASSERT_EQ(cell.attribute, attributes);
    EXPECT_EQ(dump.cursorColumn, 0);
    EXPECT_EQ(dump.cursorRow, screen.Model().Cursor().row);
    EXPECT_EQ(dump.attributes, attributes);
  }
}

// With -D, after "color 1E": the console's colours come back at the end of
// a run that ends normally and of one that ends with its error report.
TEST_F(ConsoleScreenTest, NoDirectWritesPutTheConsolesColoursBack) {
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "error report" : "banner");
    WriteHome(home_.path(), cut);
    const std::filesystem::path errFile = work_.path() / "stderr.txt";
    const ConsoleDump dump = RunOnConsole(kWindow, work_.path(), RunDoor(0x1E, errFile, L"-D"));
    ASSERT_TRUE(dump.read);
    EXPECT_EQ(dump.exitCode, cut ? 100UL : 0UL) << ReadFile(errFile);
    EXPECT_EQ(dump.attributes, 0x1EU);
  }
}

// The help screen, on a console that was blank with the cursor home. The
// help is text, not screen: the console wraps it, and Wine's console wraps
// a line that fills the last column only when the next character comes, as
// terminals do, where the screen (and DOS) wrap at once; so the window here
// is wider than the help's widest line.
TEST_F(ConsoleScreenTest, HelpMatchesTheLocalScreen) {
  constexpr COORD kWide{100, 25};
  for (const std::wstring help : {L"-?", L"--help"}) {
    SCOPED_TRACE(platform::win32::Narrow(help));
    const ConsoleDump dump =
        RunOnConsole(kWide, work_.path(), RunDoor(0x07, work_.path() / "stderr.txt", help));
    EXPECT_EQ(dump.exitCode, 0UL);

    test::RecordingConsole helpText;
    EXPECT_THROW(ShowSwitchHelp(helpText), OrderlyStop);
    test::RecordingConsole console = ConsoleOfSize(kWide);
    LocalAnsiScreen screen(console);
    screen.Show(helpText.written);
    ExpectConsoleShowsModel(dump, screen.Model());
    EXPECT_EQ(dump.cursorRow, screen.Model().Cursor().row);
  }
}

// The run-time error report after a user file that ends inside a record:
// drawn in its own colours whatever the console's were (white on blue
// here), the cursor left below its last line, and the console's colours put
// back at the end.
TEST_F(ConsoleScreenTest, ErrorReportMatchesTheLocalScreenAndTheColoursComeBack) {
  WriteHome(home_.path(), true);
  const std::filesystem::path errFile = work_.path() / "stderr.txt";
  const ConsoleDump dump = RunOnConsole(kWindow, work_.path(), RunDoor(0x1F, errFile, L""));
  EXPECT_EQ(dump.exitCode, 100UL);
  EXPECT_NE(ReadFile(errFile).find("Runtime error 100 at read("), std::string::npos)
      << ReadFile(errFile);

  test::HostDoubles doubles;
  doubles.console.size = {kWindow.X, kWindow.Y};
  Session session;
  session.State.LocalMode = true;
  CallerConnection connection(doubles.host, session);
  LocalAnsiScreen screen(doubles.console);
  DoorOutput output(doubles.host, session, connection, screen);
  ReportRunTimeError(output, platform::win32::Narrow(WindowsPath(KESTRAVO_WINDOWS_BINARY)), 100);
  ExpectConsoleShowsModel(dump, screen.Model());
  EXPECT_EQ(dump.cursorColumn, 0);
  EXPECT_EQ(dump.cursorRow, screen.Model().Cursor().row);
  EXPECT_EQ(dump.attributes, 0x1FU);
}

// Every foreground on every background, bright, blinking, reversed and
// hidden, an erase in a colour and a scroll: the local screen drawn into the
// console's cells by this process's host console, the console's colours
// (black on green here) put back afterwards.
TEST_F(ConsoleScreenTest, EveryColourIsDrawnAsItsConsoleAttribute) {
  constexpr COORD kSmall{40, 12};
  std::string text;
  for (int background = 0; background < 8; ++background) {
    for (int foreground = 0; foreground < 16; ++foreground) {
      text += ColourSequence(foreground, background);
      text += static_cast<char>('A' + foreground);
    }
    text += "\r\n";
  }
  text += "\x1B[0;5;33;41mblink\x1B[0;1;7;32;44mreverse\x1B[27m \x1B[8mhidden\x1B[0m\r\n";
  text += "\x1B[45m\x1B[2;20H\x1B[K\x1B[0m\x1B[12;1Hbottom\r\nscrolled\xB3\xC4\xDA\r\n";
  const ConsoleDump dump = RunOnConsole(kSmall, work_.path(), ShowText(0x20, true, true, text));
  EXPECT_EQ(dump.exitCode, 0UL);

  // The screen starts from the console's colours: its clear and the line
  // scrolled in are black on green.
  test::RecordingConsole console = ConsoleOfSize(kSmall, 0x20);
  LocalAnsiScreen screen(console);
  screen.ClearWindow();
  screen.Show(text);
  screen.Reset();
  ExpectConsoleShowsModel(dump, screen.Model());
  EXPECT_EQ(dump.cursorColumn, 0);
  EXPECT_EQ(dump.cursorRow, screen.Model().Cursor().row);
  EXPECT_EQ(dump.attributes, 0x20U);
}

// Wherever the screen left the cursor, the console's cursor ends at the
// start of the line below the lowest one that shows anything; when that
// line is past the window's last, the window scrolls up one line for it.
TEST_F(ConsoleScreenTest, TheCursorEndsBelowTheLastLineShown) {
  constexpr COORD kSmall{20, 6};
  const struct {
    const char* name;
    std::string text;
    std::string after;  // what the console then does, as screen text
  } cases[] = {
      {"cursor moved up", "line one\r\nline two\x1B[1;5H", "\x1B[3;1H"},
      {"cursor mid-line", "one\r\n\r\nthree", "\r\n"},
      {"blank lines below", "one\r\n\r\n\r\n", ""},
      {"the last line shown", "\x1B[6;1Hbottom\x1B[2;2H", "\x1B[6;1H\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ConsoleDump dump = RunOnConsole(kSmall, work_.path(), ShowText(0x07, true, true, c.text));
    test::RecordingConsole console = ConsoleOfSize(kSmall);
    LocalAnsiScreen screen(console);
    screen.Show(c.text + c.after);
    ExpectConsoleShowsModel(dump, screen.Model());
    EXPECT_EQ(dump.cursorColumn, 0);
    EXPECT_EQ(dump.cursorRow, screen.Model().Cursor().row);
  }
}

// -D on a console that refused virtual-terminal processing: the text alone,
// in the console's colours, and not one escape byte.
TEST_F(ConsoleScreenTest, NoDirectWritesWithoutTerminalProcessingIsPlainText) {
  const std::string text =
      "\x1B[1;33;44mHello\x1B[5;10HWorld\x1B[2J\r\n\x1B[0;31mred?\x1B[K\x0Cnext\r\n\x1B[0m";
  const ConsoleDump dump = RunOnConsole(kWindow, work_.path(), ShowText(0x07, false, false, text));
  ASSERT_TRUE(dump.read);
  EXPECT_EQ(dump.exitCode, 0UL);
  for (const ConsoleCell& cell : dump.cells) {
    EXPECT_NE(cell.character, 0x1BU);
    EXPECT_NE(cell.character, static_cast<unsigned>(platform::Cp437ToUnicode(0x1B)));
    EXPECT_EQ(cell.attribute, 0x07U);
  }
  // What the screen writes as plain text, shown on a blank window.
  test::RecordingConsole plain = ConsoleOfSize(kWindow);
  {
    LocalAnsiScreen screen(plain);
    screen.SetDirectScreenWrites(false);
    screen.Show(text);
    screen.Reset();
  }
  test::RecordingConsole console = ConsoleOfSize(kWindow);
  LocalAnsiScreen shown(console);
  shown.Show(plain.written);
  for (int row = 0; row < kWindow.Y; ++row) {
    std::wstring expected;
    for (const char c : shown.Model().RowText(row)) {
      expected.push_back(
          static_cast<wchar_t>(platform::Cp437ToUnicode(static_cast<std::uint8_t>(c))));
    }
    EXPECT_EQ(dump.RowText(row), expected) << "row " << row;
  }
  EXPECT_EQ(dump.RowText(0).substr(0, 10), L"HelloWorld");
}

// The console's text redirected to a file, as "kestravo -? > out.txt" and a
// run's banner give it: in the console's output code page when the process
// has a console ("chcp"), a character the code page lacks as "?"; in the
// OEM code page when it has none. "more" then shows the box lines right in
// a console of code page 437.
TEST_F(ConsoleScreenTest, RedirectedTextIsInTheConsolesCodePage) {
  WriteHome(home_.path(), false);
  test::RecordingConsole helpConsole;
  EXPECT_THROW(ShowSwitchHelp(helpConsole), OrderlyStop);
  std::string banner;
  for (const std::string& line : BannerLines()) banner += line + "\r\n";
  // The code page 437 bytes as a redirected console writes them.
  const auto redirected = [](const std::string& cp437) {
    std::string bytes;
    for (const char c : cp437) {
      if (c == '\r') continue;
      if (c == '\n') bytes += '\r';
      bytes += c;
    }
    return bytes;
  };
  const auto eachHighByte = [](std::string bytes, char replacement) {
    for (char& c : bytes) {
      if (static_cast<unsigned char>(c) >= 0x80) c = replacement;
    }
    return bytes;
  };
  const auto utf8 = [](const std::string& bytes) {
    std::string text;
    for (const char c : bytes) {
      if (static_cast<unsigned char>(c) < 0x80) {
        text += c;
        continue;
      }
      const wchar_t wide[] = {
          static_cast<wchar_t>(platform::Cp437ToUnicode(static_cast<std::uint8_t>(c))), 0};
      text += platform::win32::Narrow(wide);
    }
    return text;
  };
  const std::string help = redirected(helpConsole.written);
  const std::string shown = redirected(banner);
  ASSERT_NE(shown.find("\xDA\xC4\xC4"), std::string::npos);
  const struct {
    unsigned codePage;
    std::string help;
    std::string banner;  // how the banner's lines begin
  } cases[] = {
      {437, help, shown},
      {1252, eachHighByte(help, '?'), eachHighByte(shown, '?')},
      {65001, utf8(help), utf8(shown)},
  };
  const std::wstring door = WindowsPath(KESTRAVO_WINDOWS_BINARY);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codePage);
    const std::wstring attributes = L"7@" + std::to_wstring(c.codePage);
    const std::wstring err = Quoted((work_.path() / "stderr.txt").wstring());
    RunOnConsole(kWindow, work_.path(),
                 attributes + L" run " + err + L" \"cmd /c \\\"" + door + L"\\\" -? >help.txt\"");
    EXPECT_TRUE(SameBytes(ReadFile(work_.path() / "help.txt"), c.help));
    RunOnConsole(kWindow, work_.path(),
                 attributes + L" run " + err + L" \"cmd /c \\\"" + door + L"\\\" -L >run.txt\"");
    EXPECT_EQ(ReadFile(work_.path() / "run.txt").substr(0, c.banner.size()), c.banner);
  }

  // No console: the OEM code page, 437 on a US system.
  if (::GetOEMCP() == 437) {
    const std::filesystem::path outFile = work_.path() / "detached.txt";
    EXPECT_EQ(RunDetached(work_.path(), Quoted(door) + L" -?", outFile), 0UL);
    EXPECT_TRUE(SameBytes(ReadFile(outFile), help));
  }

  // "more" in a console of code page 437 shows the help's box line.
  { std::ofstream(work_.path() / "help.txt", std::ios::binary) << help; }
  const ConsoleDump more = RunOnConsole(
      COORD{100, 40}, work_.path(),
      L"7@437 run - \"cmd /c more help.txt\"");
  ASSERT_TRUE(more.read);
  bool boxLine = false;
  for (int row = 0; row < more.rows; ++row) {
    if (more.RowText(row).find(L"\x2500\x2500\x2500\x2500") != std::wstring::npos) boxLine = true;
  }
  EXPECT_TRUE(boxLine);
}

// Standard output a file that takes no writes (opened for reading only):
// the banner's flush fails, and the run ends with run-time error 101, the
// disk write error, whatever Windows's own error was.
TEST_F(ConsoleScreenTest, RedirectedOutputThatTakesNoTextIsError101) {
  WriteHome(home_.path(), false);
  const std::filesystem::path outFile = work_.path() / "stdout.txt";
  { std::ofstream(outFile) << ""; }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const std::wstring outName = outFile.wstring();
  const std::wstring errName = (work_.path() / "stderr.txt").wstring();
  HANDLE out = ::CreateFileW(outName.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inherit, OPEN_EXISTING, 0, nullptr);
  HANDLE err = ::CreateFileW(errName.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, 0, nullptr);
  HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ, 0, &inherit, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  const DWORD exitCode = RunWithHandles(work_.path(), Quoted(WindowsPath(KESTRAVO_WINDOWS_BINARY)),
                                        nul, out, err, 0);
  ::CloseHandle(out);
  ::CloseHandle(err);
  ::CloseHandle(nul);
  const std::string report = ReadFile(work_.path() / "stderr.txt");
  EXPECT_EQ(exitCode, 101UL) << report;
  EXPECT_NE(report.find("Runtime error 101 at write(console).\r\n"), std::string::npos) << report;
}

}  // namespace
}  // namespace kestravo
