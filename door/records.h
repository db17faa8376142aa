// The two session records, kept as the exact bytes of their files.
//
// A record is a fixed byte array with typed accessors at the documented
// offsets; nothing is ever cast onto a struct, so every byte outside the
// named fields travels through the program untouched and is written back as
// it was read. Integers are little-endian; a string is a length byte followed
// by that many code-page-437 characters.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestravo {

template <std::size_t N>
class FixedRecord {
 public:
  static constexpr std::size_t kSize = N;

  std::span<std::uint8_t> Bytes() { return bytes_; }
  std::span<const std::uint8_t> Bytes() const { return bytes_; }

  std::uint8_t U8(std::size_t offset) const { return bytes_.at(offset); }
  std::uint16_t U16(std::size_t offset) const {
    return static_cast<std::uint16_t>(bytes_.at(offset) | (bytes_.at(offset + 1) << 8));
  }
  std::int16_t S16(std::size_t offset) const { return static_cast<std::int16_t>(U16(offset)); }
  bool Flag(std::size_t offset) const { return U8(offset) != 0; }

  void SetU8(std::size_t offset, std::uint8_t v) { bytes_.at(offset) = v; }
  void SetU16(std::size_t offset, std::uint16_t v) {
    bytes_.at(offset) = static_cast<std::uint8_t>(v & 0xFFu);
    bytes_.at(offset + 1) = static_cast<std::uint8_t>(v >> 8);
  }
  void SetS16(std::size_t offset, std::int16_t v) { SetU16(offset, static_cast<std::uint16_t>(v)); }

  // The string at offset: its length byte, capped at maxLength and at the end
  // of the record, and that many characters.
  std::string Str(std::size_t offset, std::size_t maxLength) const {
    std::size_t length = U8(offset);
    if (length > maxLength) length = maxLength;
    if (length > N - offset - 1) length = N - offset - 1;
    const auto* first = bytes_.data() + offset + 1;
    return std::string(first, first + length);
  }
  // Stores a string, cut to maxLength; the bytes behind it are left alone.
  void SetStr(std::size_t offset, std::size_t maxLength, std::string_view value) {
    if (value.size() > maxLength) value = value.substr(0, maxLength);
    bytes_.at(offset) = static_cast<std::uint8_t>(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
      bytes_.at(offset + 1 + i) = static_cast<std::uint8_t>(value[i]);
    }
  }

 private:
  std::array<std::uint8_t, N> bytes_{};
};

// The caller and the session, as the BBS leaves them for a node.
class DropFile : public FixedRecord<1704> {
 public:
  static constexpr std::size_t kUserName = 0;  // at most 30 characters
  static constexpr std::size_t kUserLocation = 31;
  static constexpr std::size_t kUserPhone = 78;  // at most 15
  static constexpr std::size_t kLastCallTime = 94;
  static constexpr std::size_t kLastCallDate = 103;
  static constexpr std::size_t kMessagesPosted = 1139;
  static constexpr std::size_t kMessagesReceived = 1141;
  static constexpr std::size_t kSecurityLevel = 1143;
  static constexpr std::size_t kLastConference = 1145;
  static constexpr std::size_t kCallCount = 1147;
  static constexpr std::size_t kUploadCount = 1149;
  static constexpr std::size_t kDownloadCount = 1151;
  static constexpr std::size_t kUserComputerType = 1159;
  static constexpr std::size_t kComPort = 1306;
  static constexpr std::size_t kConnectSpeed = 1307;
  static constexpr std::size_t kBbsNode = 1316;
  static constexpr std::size_t kMinutesLeft = 1317;
  static constexpr std::size_t kAnsiCaller = 1319;
  static constexpr std::size_t kLocalLogon = 1383;
  static constexpr std::size_t kPortDriverType = 1384;

  std::string UserName() const { return Str(kUserName, 30); }
  std::string UserLocation() const { return Str(kUserLocation, 46); }
  std::uint16_t SecurityLevel() const { return U16(kSecurityLevel); }
  std::uint16_t CallCount() const { return U16(kCallCount); }
  std::uint16_t UserComputerType() const { return U16(kUserComputerType); }
  std::uint8_t ComPort() const { return U8(kComPort); }
  std::uint8_t BbsNode() const { return U8(kBbsNode); }
  std::int16_t MinutesLeft() const { return S16(kMinutesLeft); }
  void SetMinutesLeft(std::int16_t v) { SetS16(kMinutesLeft, v); }
  bool AnsiCaller() const { return Flag(kAnsiCaller); }
  bool LocalLogon() const { return Flag(kLocalLogon); }
  std::uint8_t PortDriverType() const { return U8(kPortDriverType); }
};

// The board's configuration.
class SystemConfig : public FixedRecord<15211> {
 public:
  static constexpr std::size_t kBoardName = 501;  // at most 30 characters
  static constexpr std::size_t kSysopName = 532;
  static constexpr std::size_t kComputerTypeNames = 1232;  // 11 slots of 16 bytes
  static constexpr std::size_t kComputerTypeSlots = 11;
  static constexpr std::size_t kComputerTypeNameMax = 15;
  static constexpr std::array<std::size_t, 6> kColourSequences = {1920, 1931, 1942,
                                                                  1953, 3662, 3673};
  static constexpr std::size_t kColourSequenceMax = 10;
  static constexpr std::size_t kPortIrqOverride = 5053;
  static constexpr std::size_t kPortBaseOverride = 5054;
  static constexpr std::size_t kBbsLocation = 5271;

  std::string BoardName() const { return Str(kBoardName, 30); }
  std::string SysopName() const { return Str(kSysopName, 255); }
  std::string BbsLocation() const { return Str(kBbsLocation, 255); }
  // Entry i (0 to 10) of the computer type names.
  std::string ComputerTypeName(std::size_t i) const {
    return Str(kComputerTypeNames + 16 * i, kComputerTypeNameMax);
  }
  // ColourSequence1 to ColourSequence6 are n = 1 to 6.
  std::string ColourSequence(std::size_t n) const {
    return Str(kColourSequences.at(n - 1), kColourSequenceMax);
  }
  void SetColourSequence(std::size_t n, std::string_view v) {
    SetStr(kColourSequences.at(n - 1), kColourSequenceMax, v);
  }
  std::uint8_t PortIrqOverride() const { return U8(kPortIrqOverride); }
  std::uint16_t PortBaseOverride() const { return U16(kPortBaseOverride); }
};

}  // namespace kestravo
