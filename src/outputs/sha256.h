#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tetrastereo {

// SHA-256 (FIPS 180-4) of bytes given in pieces, so that a file's checksum
// is taken as it is written or read. A copy continues from where the
// original stood.
class Sha256 {
 public:
  Sha256();
  void add(const void* bytes, std::size_t count);
  void add(std::string_view bytes) { add(bytes.data(), bytes.size()); }
  // The digest of every byte added, as 64 lowercase hexadecimal digits; the
  // state is left as it was.
  std::string hex() const;

 private:
  std::array<std::uint32_t, 8> state_;
  std::array<unsigned char, 64> block_;
  std::size_t used_ = 0;  // bytes in block_
  std::uint64_t length_ = 0;

  void compress(const unsigned char* block);
};

}  // namespace tetrastereo
