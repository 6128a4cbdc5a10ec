// SHA-256 as the cache records it (lower-case hex), through OpenSSL, which
// uses the processor's SHA extensions where it has them; and a hasher on a
// thread of its own for bytes that arrive in a transfer.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <openssl/types.h>



namespace quira::app::cloud_drive {

class Sha256 {
 public:
  // Throws std::runtime_error when the library has no SHA-256.
  Sha256();
  void update(std::string_view bytes);
  // Once, at the end.
  std::string hex_digest();

 private:
  struct Free {
    void operator()(EVP_MD_CTX* ctx) const;
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

// Hashes the bytes handed to it, in order, on its own thread, so that the
// hash costs the transfer no time. The bytes are copied into blocks; at
// most a few blocks wait, after which add() waits for the hasher.
class BackgroundSha256 {
 public:
  static constexpr std::size_t kBlockBytes = 1u << 20;
  static constexpr std::size_t kMaxWaitingBlocks = 4;

  BackgroundSha256();
  ~BackgroundSha256();
  BackgroundSha256(const BackgroundSha256&) = delete;
  BackgroundSha256& operator=(const BackgroundSha256&) = delete;

  void add(std::string_view bytes);
  // The digest of everything added; once.
  std::string finish();

 private:
  void hand_over();
  void stop();
  void run();

  Sha256 sha_;
  std::string filling_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> waiting_;
  std::vector<std::string> spare_;
  bool closing_ = false;
  std::thread worker_;
};

}  // namespace quira::app::cloud_drive
