// Writes the seed corpora of the fuzz targets, one directory per target,
// in the input layouts the targets describe at their heads:
//
//   make_fuzz_seeds OUT_DIR
//
// The user files, drop files and configurations are built field by field by
// tools/bbs_home; the screen seeds are the door's own texts (the bulletin's
// ANSI lines, the error report's colours) and hand-written sequences,
// proper and broken.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/bulletins.h"
#include "app/tally.h"
#include "tools/bbs_home/bbs_home.h"

namespace {

namespace fs = std::filesystem;
using kestravo::fixture::Bytes;

// Builds each seed in memory, with the bytes a target reads first placed before its payload, and
// saves it as one numbered file. The six seed functions each open a SeedWriter on their own
// subdirectory and pass finished seeds to Add; they share only the output path, so main may call
// them in any order. Inside four of them the order of entries matters: the option bytes step from
// seed to seed, so moving an entry pairs it with other options. The layouts are repeated here by
// hand and must change together with the targets' reads.
class SeedWriter {
 public:
  SeedWriter(const fs::path& out, const char* target) : dir_(out / target) {
    // Creates missing parents too, and an existing directory is no error, so a second run over the
    // same OUT_DIR works.
    fs::create_directories(dir_);
  }
  void Add(const Bytes& bytes) {
    // Numbers start at 1 and follow the order of the calls; a seed inserted in the middle renames
    // all later ones.
    kestravo::fixture::WriteFileBytes(dir_ / ("seed-" + std::to_string(++count_)), bytes);
  }
  void Add(const std::string& bytes) { Add(Bytes(bytes.begin(), bytes.end())); }

 private:
  fs::path dir_;
  int count_ = 0;
};

void Append(Bytes& to, const Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

void PutU16(Bytes& to, std::uint16_t v) {
  // Low byte first, as FuzzInput::U16 reads it: 1704 (0x06A8) becomes A8 06.
  to.push_back(static_cast<std::uint8_t>(v & 0xFF));
  to.push_back(static_cast<std::uint8_t>(v >> 8));
}

Bytes Users(std::initializer_list<kestravo::fixture::TypeCount> counts) {
  const std::vector<kestravo::fixture::TypeCount> list(counts);
  return kestravo::fixture::BuildUsersFile(kestravo::fixture::UsersOfTypes(list));
}

void TallySeeds(const fs::path& out) {
  SeedWriter seeds(out, "tally");
  const Bytes files[] = {
      Bytes{},
      Users({{3, 1}}),
      Users({{1, 1}, {2, 1}, {3, 1}}),
      Users({{4, 1}, {9, 7}}),
      Users({{0, 1}, {11, 1}, {0xFFFF, 1}, {10, 1}}),
      Users({{0, 2}}),
  };
  // The six files get options 0 to 5, so the first four go through the sharing values and the last
  // two set bit 2, the "/bbs/" home.
  std::uint8_t options = 0;
  for (const Bytes& file : files) {
    Bytes seed{options++};
    Append(seed, file);
    seeds.Add(seed);
  }
  Bytes cut{4};
  Append(cut, Users({{5, 2}}));
  // With two records of 1781 bytes, 3462 bytes remain: one whole record and 1681 bytes of the
  // next, which takes the target into its run-time error 100 branch.
  cut.resize(cut.size() - 100);  // the last record cut short
  seeds.Add(cut);
}

// The clock runs from 23:50 to 0:10, so the target must count 20 minutes across midnight. The drop
// file's length has to fit in 16 bits, or the target would split drop file and configuration at
// the wrong place.
Bytes SessionSeed(std::uint8_t options, int node, const Bytes& drop, const Bytes& config) {
  Bytes seed{options, static_cast<std::uint8_t>(node), 23, 50, 0, 10};
  PutU16(seed, static_cast<std::uint16_t>(drop.size()));
  Append(seed, drop);
  Append(seed, config);
  return seed;
}

void SessionSeeds(const fs::path& out) {
  SeedWriter seeds(out, "session_files");
  kestravo::fixture::DropFileFields remote;
  remote.LocalLogon = 0;
  remote.MinutesLeft = 30;
  const Bytes drop = kestravo::fixture::BuildDropFile({});
  const Bytes remoteDrop = kestravo::fixture::BuildDropFile(remote);
  const Bytes config = kestravo::fixture::BuildSystemConfig({});
  Bytes longDrop = drop;
  for (int i = 0; i < 100; ++i) longDrop.push_back(static_cast<std::uint8_t>(i));
  const Bytes shortDrop(drop.begin(), drop.begin() + 1000);
  // Ends between the two bytes of MinutesLeft at 1317: the low byte comes from the file, the high
  // byte from the zero fill.
  const Bytes cutAtMinutes(drop.begin(), drop.begin() + 1318);
  const Bytes shortConfig(config.begin(), config.begin() + 2000);
  seeds.Add(SessionSeed(0x03, 0, drop, config));
  seeds.Add(SessionSeed(0x07, 3, remoteDrop, config));
  seeds.Add(SessionSeed(0x1B, 7, longDrop, shortConfig));
  // MinutesLeft lies wholly behind the 1000 bytes and reads as 0; without -T, 20 minutes later,
  // the write-back stores -20 as 0xFFEC.
  seeds.Add(SessionSeed(0x01, 0, shortDrop, {}));
  seeds.Add(SessionSeed(0x01, 9, cutAtMinutes, {}));
  // Both files are there but empty, unlike the next seed, whose cleared bit 0 means no drop file
  // at all.
  seeds.Add(SessionSeed(0x03, 0, {}, {}));
  seeds.Add(SessionSeed(0x02, 0, {}, config));
}

std::string Arguments(std::initializer_list<const char*> arguments) {
  std::string seed;
  for (const char* a : arguments) {
    seed += a;
    // The NUL ends the last argument as well; the target adds no empty argument after it.
    seed.push_back('\0');
  }
  return seed;
}

void SwitchSeeds(const fs::path& out) {
  SeedWriter seeds(out, "switches");
  const std::initializer_list<const char*> lists[] = {
      {},
      {"-N3"},
      {"/n3", "-L"},
      {"-N3", "-N5"},
      {"-N35"},
      {"-N:3"},
      {"-N"},
      {"-NX"},
      {"X"},
      {"N3"},
      {"-"},
      {"-Z"},
      {"-Q", "-?"},
      {"-?", "foo"},
      {"foo", "-?"},
      {"-Local", "-Tx", "-A", "-C", "-D"},
      {"--help"},
      {"--version"},
      {"/a", "/c", "/l", "/t", "/q", "/d", "/n9"},
  };
  std::uint8_t drop = 0;
  // The mask wraps the counter after 15. The list with "-Local" is entry 15 and so starts with all
  // four flags set, which lets -A, -C and -T each clear something.
  for (const auto& list : lists)
    seeds.Add(std::string(1, static_cast<char>(drop++ & 15)) + Arguments(list));
}

void AnsiSeeds(const fs::path& out) {
  using namespace std::string_literals;
  SeedWriter seeds(out, "ansi_screen");
  kestravo::TypeTally tally;
  for (std::size_t k = 0; k < tally.Rows.size(); ++k) {
    tally.Rows[k].Name = "Type " + std::to_string(k + 1) + std::string(9, ' ');
    tally.Rows[k].Count = static_cast<std::uint32_t>(k * 7);
    // The counts k * 7 add up to 315 over ten rows, so k * 100 / 45 is the true share: row 9 has
    // 63 of 315, 20 percent.
    tally.Rows[k].Percent = static_cast<double>(k) * 100.0 / 45.0;
    tally.Rows[k].CountText = std::to_string(k * 7) + "  ";
  }
  std::string bulletin;
  for (const std::string& line : kestravo::AnsiBulletinLines(tally)) bulletin += line + "\r\n";
  // The last text needs its s suffix: it begins with a NUL, and as a plain C string it would be
  // empty.
  const std::string texts[] = {
      bulletin,
      "\x1B[0;37;40m\x1B[2J\r\n  PCEKiT has intercepted a run-time error!\r\n",
      "plain text\r\nwith lines\r\n\a\f after a form feed",
      "\x1B[10;20Hat 10,20\x1B[5Aup\x1B[3Bdown\x1B[40Cright\x1B[2Dleft\x1B[H\x1B[f",
      "\x1B[s\x1B[24;80Hcorner\x1B[u\x1B[K\x1B[1K\x1B[2K\x1B[J\x1B[1J\x1B[2J",
      "\x1B[1;5;7;8;27m\x1B[31;44mcolours\x1B[mreset\x1B[0;1;4;6;33;46mX\x1B[=7h\x1B[?7l",
      "\x1B[1;2;3;4;5;6mtoo many\x1B[123456mtoo long\x1B[;;mempty\x1B]0;title\a\x1B(B\x1B",
      std::string(200, 'w') + "\n\n\n" + std::string(100, '\xDB') + "\r\x1B[25;1H\n\n",
      "\x00\x01\x08\x09\x0B\x0E\x1A\x7F\x9B\xFF"s,
  };
  std::uint8_t options = 0x35;  // 80 by 25 and its neighbours
  std::uint8_t chunk = 0;
  for (const std::string& text : texts) {
    seeds.Add(std::string{static_cast<char>(options), static_cast<char>(chunk)} + text);
    // The sum is cut to 8 bits, so the options wrap: 0x35, 0x7E, 0xC7, 0x10.
    options = static_cast<std::uint8_t>(options + 0x49);
    chunk = static_cast<std::uint8_t>(chunk + 17);
  }
}

void TextCodeSeeds(const fs::path& out) {
  SeedWriter seeds(out, "text_codes");
  using namespace std::string_literals;
  // The s suffix keeps the NUL separators. Two type names contain codes themselves, to try text
  // that is put in by a code. The whole must stay within 255 bytes, since one byte carries its
  // length.
  const std::string values =
      "JANE DOE\0SPRINGFIELD, IL\0THE KESTREL'S NEST\0ROSA\0DULUTH, MN\0IBM PC/XT\0"
      "|01Amiga@X1F\0@USER@"s;
  // The text of 254 x and "|0" is 256 bytes long; cut to 255 it ends in a bare "|".
  const std::string texts[] = {
      "",
      "no codes in this text",
      "|01blue |15white |16|23 back |24blink |32 |99 |1 |ab ||",
      "@USER@ @FIRST@ from @CITY@ at @BOARDNAME@ run by @SYSOP@ in @LOCATION@",
      "@SECURITY@ @CALLS@ @TIMELEFT@ @NODE@ @COMPUTER@ @DATE@ @TIME@ @user@ @@ @",
      "@X1F on blue @X07 @XCE @Xzz @X1 @|01X1F",
      std::string(254, 'x') + "|0",
      "  namely: /usr/local/bin/kestravo@X1F|09",
  };
  std::uint8_t flags = 0;
  for (const std::string& text : texts) {
    std::string seed{static_cast<char>(flags),        0x07, 21, 7, 45, 0, 3, 0,
                     static_cast<char>(values.size())};
    seed += values + text;
    seeds.Add(seed);
    // Adding 3 flips bit 0 each time, so ANSI is off for the first text, on for the second and so
    // on, while the node changes too.
    flags = static_cast<std::uint8_t>(flags + 3);
  }
}

void FormatRealSeeds(const fs::path& out) {
  SeedWriter seeds(out, "format_real");
  struct Case {
    double value;
    std::uint8_t width, decimals;
  };
  // Includes exact ties such as 2.5 and values that only look like ties: 1.005 is stored slightly
  // below its decimal form. Negative zero and the smallest subnormal are there for the extremes.
  const Case cases[] = {
      {100.0, 3, 0},         {12.5, 3, 0},          {100.0 / 3.0, 3, 0}, {200.0 / 3.0, 3, 0},
      {0.5, 3, 0},           {0.4, 3, 0},           {0.0, 3, 0},         {9.96, 0, 1},
      {-0.0, 5, 2},          {-0.004, 0, 2},        {1e300, 0, 11},      {5e-324, 0, 11},
      {0.045, 0, 2},         {2.5, 0, 0},           {1.005, 8, 2},       {123456789012.5, 0, 3},
      {99999999999.5, 0, 0}, {-1234.5678, 12, 255},
  };
  for (const Case& c : cases) {
    Bytes seed{0};
    std::uint64_t bits = 0;
    // Copying the bits keeps the sign of -0.0. The shifts then write the low byte first whatever
    // the machine's byte order: 100.0 gives six zero bytes, then 59 40.
    std::memcpy(&bits, &c.value, sizeof bits);
    for (int i = 0; i < 8; ++i) seed.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    seed.push_back(c.width);
    seed.push_back(c.decimals);
    seeds.Add(seed);
  }
  // Shares a * 100 / b, and decimals near halves.
  seeds.Add(Bytes{1, 1, 0, 8, 0, 3, 0});
  seeds.Add(Bytes{1, 2, 0, 3, 0, 3, 0});
  seeds.Add(Bytes{2, 0x7D, 0, 0, 0, 0, 0, 2, 0, 2});  // 125 / 10^3 to two places
  seeds.Add(Bytes{3, 0x05, 0, 0, 0, 0, 0, 0, 3, 0});  // -5 / 10, width 3
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
    return 2;
  }
  const fs::path out = argv[1];
  TallySeeds(out);
  SessionSeeds(out);
  SwitchSeeds(out);
  AnsiSeeds(out);
  TextCodeSeeds(out);
  FormatRealSeeds(out);
  return 0;
}
