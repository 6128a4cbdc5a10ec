/*
 * Computes SHA-256 either directly or on a worker thread, so that the producer need not wait for
 * the hashing. Bytes gather in a block, full blocks queue up for the worker, and emptied ones come
 * back for reuse. One mutex and one condition variable guard the queue, the spares and the closing
 * flag.
 */
#include "cloud/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

#include <fmt/format.h>

namespace quira::app::cloud_drive {

void Sha256::Free::operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
}

void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()); }

// Finalizes the context, so call it once, after the last update. Padding to two digits keeps the
// length at 64: byte 10 gives "0a".
std::string Sha256::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(ctx_.get(), digest, &length);
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned i = 0; i < length; ++i) fmt::format_to(std::back_inserter(hex), "{:02x}", digest[i]);
  return hex;
}

// The thread may enter run() at once, so the members run() uses must be declared before worker_.
// It does not touch filling_, which the adding thread uses without the lock.
BackgroundSha256::BackgroundSha256() : worker_([this] { run(); }) { filling_.reserve(kBlockBytes); }

BackgroundSha256::~BackgroundSha256() { stop(); }

void BackgroundSha256::add(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t taken = std::min(bytes.size(), kBlockBytes - filling_.size());
    filling_.append(bytes.data(), taken);
    bytes.remove_prefix(taken);
    if (filling_.size() == kBlockBytes) hand_over();
  }
}

std::string BackgroundSha256::finish() {
  if (!filling_.empty()) hand_over();
  // Joining first lets sha_ be read without the lock. Nothing may be added afterwards, as the
  // worker is gone.
  stop();
  return sha_.hex_digest();
}

void BackgroundSha256::hand_over() {
  std::unique_lock lock(mutex_);
  // Holds the producer back when the worker lags, which bounds the memory queued.
  changed_.wait(lock, [this] { return waiting_.size() < kMaxWaitingBlocks; });
  waiting_.push_back(std::move(filling_));
  if (spare_.empty()) {
    filling_ = std::string();
    filling_.reserve(kBlockBytes);
  } else {
    filling_ = std::move(spare_.back());
    spare_.pop_back();
  }
  changed_.notify_all();
}

void BackgroundSha256::stop() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  // After finish() the thread is no longer joinable, so the destructor's second call does nothing
  // here.
  if (worker_.joinable()) worker_.join();
}

void BackgroundSha256::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return closing_ || !waiting_.empty(); });
    // Empty here means closing, so queued blocks are still hashed before the thread ends.
    if (waiting_.empty()) return;
    std::string block = std::move(waiting_.front());
    waiting_.pop_front();
    changed_.notify_all();
    // Hashing runs unlocked so that add() can queue meanwhile.
    lock.unlock();
    sha_.update(block);
    block.clear();
    lock.lock();
    spare_.push_back(std::move(block));
  }
}

}  // namespace quira::app::cloud_drive
