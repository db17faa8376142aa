// Reading a fuzz input from the front: a few option bytes, then the payload.
//
// Each target describes its input layout at its head; make_seeds.cpp writes
// seeds in the same layouts. A read past the end gives zeros, so every input
// means something.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestravo::fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : bytes_(data, size) {}

  std::uint8_t Byte() { return at_ < bytes_.size() ? bytes_[at_++] : 0; }
  std::uint16_t U16() {
    const std::uint8_t low = Byte();
    return static_cast<std::uint16_t>(low | (Byte() << 8));
  }
  std::uint32_t U32() {
    const std::uint16_t low = U16();
    return static_cast<std::uint32_t>(low) | (static_cast<std::uint32_t>(U16()) << 16);
  }
  std::uint64_t U64() {
    const std::uint32_t low = U32();
    return static_cast<std::uint64_t>(low) | (static_cast<std::uint64_t>(U32()) << 32);
  }
  // The next n bytes, or as many as are left.
  std::span<const std::uint8_t> Take(std::size_t n) {
    if (n > Left()) n = Left();
    const auto part = bytes_.subspan(at_, n);
    at_ += n;
    return part;
  }
  std::span<const std::uint8_t> Rest() { return Take(Left()); }
  std::string RestText() { return Text(Rest()); }
  std::size_t Left() const { return bytes_.size() - at_; }

  static std::string Text(std::span<const std::uint8_t> bytes) {
    return std::string(bytes.begin(), bytes.end());
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// Ends the fuzz run as a finding: the message on standard error, then an
// abort, which libFuzzer reports with the input that caused it.
[[noreturn]] inline void Fail(std::string_view what) {
  std::fprintf(stderr, "kestravo fuzz finding: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace kestravo::fuzz
