// SHA-256 digests (fingerprints, cache file names) and HMAC-SHA256 (the machine identity), over
// OpenSSL's EVP interface.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// An incremental SHA-256 computation. update() any number of times, then finalize() once.
// REQUIRES: external synchronization.
class SHA256 {
 public:
  static constexpr std::size_t kDigestSize = 32;
  using Digest = std::array<std::uint8_t, kDigestSize>;

  SHA256();
  ~SHA256();
  SHA256(SHA256&&) noexcept;
  SHA256& operator=(SHA256&&) noexcept;

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);

  // The digest of everything fed so far. The computation then starts over, empty.
  Digest finalize();

  // The digest of `bytes` in one call.
  static Digest hash(std::string_view bytes);

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// Each byte as two lowercase hexadecimal digits ("%02x"), in order, joined with nothing.
std::string hexDigest(std::span<const std::uint8_t> bytes);

// The HMAC-SHA256 of `data` keyed with `key`.
SHA256::Digest hmacSHA256(std::string_view key, std::string_view data);

}  // namespace platform
