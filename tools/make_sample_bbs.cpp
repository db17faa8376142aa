// make_sample_bbs [OPTION...] DIR: writes a small, realistic BBS home into
// DIR (created when missing) for trying kestravo by hand and as a door
// (installed as the command kestravo-sample-board; its texts name it as it
// was started):
//
//   USERS.DAT     a few hundred users over the ten computer types, with a
//                 handful of records whose type is out of range
//   PCEDOOR.DAn   the drop file of node n (0 unless --node says): a sysop
//                 logon with ANSI and 45 minutes left; local, so no line is
//                 needed, unless --remote asks for a caller
//   EXPRESS.CFn   the configuration: board, sysop, location and the names of
//                 the computer types
//
// The output is the same on every run: users are put in order by a fixed
// linear congruential sequence, not by a random device. A directory that
// already holds one of those files, under any case of its name, is left
// alone: the tool never replaces a board's files.

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/bbs_home/bbs_home.h"

namespace {

using kestravo::fixture::TypeCount;
using kestravo::fixture::UserRecord;

// How many users declared each type. 0, 11 and FFFFh are what a BBS leaves in
// records of users who never answered the question or of a damaged entry;
// kestravo reads them and counts them nowhere.
constexpr std::array<TypeCount, 13> kUsersByType = {{
    {1, 18},   // IBM PC/XT
    {2, 41},   // IBM PC/AT 286
    {3, 112},  // 386/486 PC
    {4, 57},   // Amiga
    {5, 23},   // Atari ST
    {6, 19},   // Macintosh
    {7, 33},   // Commodore 64
    {8, 9},    // Apple II
    {9, 4},    // Archimedes
    {10, 11},  // Unix Box
    {0, 6},    // never answered
    {11, 2},   // the eleventh name: never shown
    {0xFFFF, 1},
}};

constexpr std::array<const char*, 16> kFirstNames = {
    "ALAN", "BETTY", "CARL", "DIANE", "EDGAR", "FIONA", "GLEN", "HELGA",
    "IVAN", "JUDY",  "KURT", "LINDA", "MARTY", "NORA",  "OTTO", "PAULA"};
constexpr std::array<const char*, 12> kLastNames = {
    "ANDERSEN",  "BRODY", "CHANG",   "DUBOIS",  "EKLUND",   "FERRARI",
    "GALLAGHER", "HOLT",  "IWASAKI", "JANSSEN", "KOWALSKI", "LINDQVIST"};

// A fixed sequence for the order of the users (Numerical Recipes' constants).
class FixedSequence {
 public:
  std::uint32_t Next() {
    state_ = state_ * 1664525U + 1013904223U;
    return state_;
  }

 private:
  std::uint32_t state_ = 19940314U;
};

std::vector<UserRecord> SampleUsers() {
  std::vector<UserRecord> users = kestravo::fixture::UsersOfTypes(kUsersByType);
  FixedSequence sequence;
  for (std::size_t i = users.size(); i > 1; --i) {
    std::swap(users[i - 1], users[sequence.Next() % i]);
  }
  for (std::size_t i = 0; i < users.size(); ++i) {
    users[i].name = std::string(kFirstNames[i % kFirstNames.size()]) + " " +
                    kLastNames[(i / kFirstNames.size() + i) % kLastNames.size()];
  }
  return users;
}

// The caller the node's drop file asks for.
enum class Caller { kLocal, kFossil, kUart };

struct Options {
  std::filesystem::path dir;
  int node = 0;
  Caller caller = Caller::kLocal;
  int port = 1;  // COM1 to COM8, for the UART driver
};

// The usage line after "usage: <name>", then the help text.
constexpr std::string_view kUsage =
    " [--node N] [--remote fossil | --remote uart [--port N]] DIR\n"
    "\n"
    "Writes a sample BBS home into DIR (made when missing): USERS.DAT, and the\n"
    "drop file PCEDOOR.DAn and configuration EXPRESS.CFn of one node.\n"
    "\n"
    "  --node N         the node, 0 to 9 (default 0): run kestravo with -NN\n"
    "  --remote fossil  the drop file asks for a caller on the FOSSIL driver:\n"
    "                   the connection is kestravo's standard input (a socket)\n"
    "  --remote uart    the drop file asks for a caller on the UART driver, on\n"
    "                   the serial port DIR/COMn (or /dev/ttyS(n-1))\n"
    "  --port N         that port, COM1 to COM8 (default 1); with --remote uart\n"
    "  --help           this text\n"
    "\n"
    "Without --remote the drop file says local logon: no line is opened.\n";

// The tool's name as it was started: its file name without a directory
// or an ".exe".
std::string ProgramName(const char* argv0) {
  std::string name = argv0 != nullptr ? argv0 : "";
  name = name.substr(name.find_last_of("/\\") + 1);
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower.ends_with(".exe")) name.resize(name.size() - 4);
  return name.empty() ? "make_sample_bbs" : name;
}

// A whole number from `low` to `high`, or nothing.
std::optional<int> NumberIn(std::string_view text, int low, int high) {
  if (text.empty() || text.size() > 2) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < low || value > high) return std::nullopt;
  return value;
}

// The options, or nothing after a message on standard error.
std::optional<Options> ParseOptions(int argc, char** argv, const std::string& name) {
  Options options;
  std::optional<std::filesystem::path> dir;
  bool portGiven = false;
  const auto refuse = [&name](const std::string& why) {
    (void)std::fprintf(stderr, "%s: %s\nusage: %s%.*s", name.c_str(), why.c_str(), name.c_str(),
                       static_cast<int>(kUsage.find('\n') + 1), kUsage.data());
    return std::nullopt;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    const bool last = i + 1 == argc;
    if (argument == "--node" || argument == "--remote" || argument == "--port") {
      if (last) return refuse(std::string(argument) + " needs a value");
      const std::string_view value = argv[++i];
      if (argument == "--node") {
        const std::optional<int> node = NumberIn(value, 0, 9);
        if (!node) return refuse("--node " + std::string(value) + ": not a node from 0 to 9");
        options.node = *node;
      } else if (argument == "--port") {
        const std::optional<int> port = NumberIn(value, 1, 8);
        if (!port) return refuse("--port " + std::string(value) + ": not a port from 1 to 8");
        options.port = *port;
        portGiven = true;
      } else if (value == "fossil") {
        options.caller = Caller::kFossil;
      } else if (value == "uart") {
        options.caller = Caller::kUart;
      } else {
        return refuse("--remote " + std::string(value) + ": fossil or uart");
      }
    } else if (argument.starts_with("-")) {
      return refuse("unknown option " + std::string(argument));
    } else if (dir) {
      return refuse("one directory only, a second: " + std::string(argument));
    } else {
      dir = argument;
    }
  }
  if (!dir) return refuse("no directory given");
  if (portGiven && options.caller != Caller::kUart) {
    return refuse("--port is the UART driver's: give --remote uart with it");
  }
  options.dir = *dir;
  return options;
}

kestravo::fixture::BbsHome SampleHome(const Options& options) {
  kestravo::fixture::BbsHome home;
  home.names = kestravo::fixture::HomeFileNames::ForNode(options.node);
  home.users = SampleUsers();

  kestravo::fixture::DropFileFields& drop = home.dropFile.emplace();
  drop.UserName = "ROSA ALVAREZ";
  drop.UserLocation = "DULUTH, MN";
  drop.UserPhone = "218-555-0199";
  drop.SecurityLevel = 110;
  drop.CallCount = 1432;
  drop.UserComputerType = 3;
  drop.ComPort = static_cast<std::uint8_t>(options.port);
  drop.ConnectSpeed = 0;
  drop.BbsNode = static_cast<std::uint8_t>(options.node);
  drop.MinutesLeft = 45;
  drop.AnsiCaller = 1;
  // The drivers' numbers in the drop file: 3 FOSSIL, 0 UART.
  drop.LocalLogon = options.caller == Caller::kLocal ? 1 : 0;
  drop.PortDriverType = options.caller == Caller::kFossil ? 3 : 0;

  kestravo::fixture::SystemConfigFields& config = home.config.emplace();
  config.BoardName = "THE KESTREL'S NEST";
  config.SysopName = "ROSA ALVAREZ";
  config.BbsLocation = "DULUTH, MN";
  config.ComputerTypeNames = {"IBM PC/XT",  "IBM PC/AT 286", "386/486 PC",   "Amiga",
                              "Atari ST",   "Macintosh",     "Commodore 64", "Apple II",
                              "Archimedes", "Unix Box",      "Other"};
  return home;
}

std::string CallerText(const Options& options) {
  switch (options.caller) {
    case Caller::kLocal: return "a local logon";
    case Caller::kFossil: return "a caller on the FOSSIL driver (standard input)";
    case Caller::kUart: return "a caller on the UART driver, COM" + std::to_string(options.port);
  }
  return "";
}

// The entry of `dir` that has one of the board's names in `home`, in any
// case (the names kestravo would read), or nothing.
std::optional<std::filesystem::path> BoardFileIn(const std::filesystem::path& dir,
                                                 const kestravo::fixture::BbsHome& home) {
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(dir, error))) return std::nullopt;
  const auto upper = [](std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
  };
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = upper(entry.path().filename().string());
    if (name == upper(home.names.users) || name == upper(home.names.dropFile) ||
        name == upper(home.names.config)) {
      return entry.path();
    }
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = ProgramName(argc > 0 ? argv[0] : nullptr);
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      (void)std::printf("usage: %s%s", name.c_str(), kUsage.data());
      return 0;
    }
  }
  const std::optional<Options> options = ParseOptions(argc, argv, name);
  if (!options) return 2;
  try {
    const kestravo::fixture::BbsHome home = SampleHome(*options);
    if (const std::optional<std::filesystem::path> found = BoardFileIn(options->dir, home)) {
      (void)std::fprintf(stderr, "%s: %s is there already: a sample board is made only where it "
                         "replaces no board's file\n", name.c_str(), found->string().c_str());
      return 1;
    }
    std::filesystem::create_directories(options->dir);
    kestravo::fixture::WriteBbsHome(options->dir, home);
    (void)std::printf("%s: %zu users in %s, %s and %s for node %d: %s\n",
                      options->dir.string().c_str(), home.users->size(),
                      home.names.users.c_str(), home.names.dropFile.c_str(),
                      home.names.config.c_str(), options->node, CallerText(*options).c_str());
  } catch (const std::exception& e) {
    (void)std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
    return 1;
  }
  return 0;
}
