/*
 * Computes SHA-256 and HMAC-SHA256 through OpenSSL and writes digests as hexadecimal text. A
 * hasher owns one EVP context, which its constructor starts and finalize() starts again, so
 * update() finds it ready at any point between. A hasher that was moved from has no context left
 * and may only be destroyed or assigned to. A failing OpenSSL call surfaces as PlatformError.
 */
#include "Platform/Crypto/SHA256.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <limits>

#include "Platform/PlatformError.hpp"

namespace platform {

struct SHA256::Context {
  struct Free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> handle{EVP_MD_CTX_new()};

  // Also catches a failed allocation: the handle is then null, and the hasher's constructor
  // throws.
  void start() {
    if (!handle || EVP_DigestInit_ex(handle.get(), EVP_sha256(), nullptr) != 1) {
      throw PlatformError("SHA-256 could not be started");
    }
  }
};

SHA256::SHA256() : context_(std::make_unique<Context>()) { context_->start(); }
SHA256::~SHA256() = default;
SHA256::SHA256(SHA256&&) noexcept = default;
SHA256& SHA256::operator=(SHA256&&) noexcept = default;

void SHA256::update(std::span<const std::uint8_t> bytes) {
  // An empty span may carry a null pointer and adds nothing to the digest.
  if (bytes.empty()) return;
  if (EVP_DigestUpdate(context_->handle.get(), bytes.data(), bytes.size()) != 1) {
    throw PlatformError("SHA-256 could not take more data");
  }
}

void SHA256::update(std::string_view bytes) {
  update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

SHA256::Digest SHA256::finalize() {
  Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->handle.get(), digest.data(), &length) != 1 || length != kDigestSize) {
    throw PlatformError("SHA-256 could not be finished");
  }
  // If this restart fails it throws, and the digest just computed is not returned.
  context_->start();
  return digest;
}

SHA256::Digest SHA256::hash(std::string_view bytes) {
  SHA256 sha;
  sha.update(bytes);
  return sha.finalize();
}

std::string hexDigest(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    // The high half comes first: 0xaf gives index 10, 'a', then index 15, 'f'.
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

SHA256::Digest hmacSHA256(std::string_view key, std::string_view data) {
  // HMAC() takes the key length as an int, so a longer key would not survive the cast below.
  if (key.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    throw PlatformError("HMAC-SHA256 key is too long");
  }
  SHA256::Digest digest{};
  unsigned int length = 0;
  // HMAC() wants a non-null key pointer even for an empty key.
  static constexpr unsigned char kNoKey = 0;
  const void* keyBytes = key.empty() ? static_cast<const void*>(&kNoKey) : key.data();
  const unsigned char* dataBytes = reinterpret_cast<const unsigned char*>(data.data());
  if (HMAC(EVP_sha256(), keyBytes, static_cast<int>(key.size()), data.empty() ? &kNoKey : dataBytes, data.size(),
           digest.data(), &length) == nullptr ||
      length != SHA256::kDigestSize) {
    throw PlatformError("HMAC-SHA256 could not be computed");
  }
  return digest;
}

}  // namespace platform
