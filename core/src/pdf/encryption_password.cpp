/*
 * Turns passwords into the keys and check values of the standard security handler. For revisions 2
 * to 4 a password is padded to 32 bytes, hashed with MD5 and cut to the key length; the result
 * enciphers O, or serves as the file key from which U follows. For revisions 5 and 6 the password
 * is first normalised as Unicode text and then hashed with SHA-2, once or in many rounds. Opening
 * and encrypting must obtain identical bytes from these functions, so a change to one step makes
 * existing files unopenable. Intermediate secrets are wiped along the way.
 */
#include "pdf/encryption_password.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "pdf/crypto/aes.h"
#include "pdf/crypto/digest.h"
#include "pdf/crypto/rc4.h"
#include "pdf/crypto/secure.h"

namespace quira::encryption {

const std::array<std::uint8_t, 32> kPasswordPadding = {
    0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
    0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

namespace {

// Revisions 3 and 4 re-hash the key this many times (Algorithm 2, step h).
constexpr int kKeyRehashRounds = 50;
// The revision 6 hash runs at least this many rounds.
constexpr int kMinHashRoundsR6 = 64;
// Copies of password, hash and extra data that are strung together as the input of one round.
constexpr int kHashRepeatsR6 = 64;

ByteView view(const Bytes& b) { return b; }

// Shared by the file key and the owner key. Revision 2 only truncates the digest; later revisions
// first hash its leading key_length bytes 50 times over. The result cannot exceed the 16 bytes of
// an MD5 digest, whatever length is asked for.
Bytes rehash(Bytes digest, std::size_t key_length, int revision) {
  if (revision >= 3) {
    for (int i = 0; i < kKeyRehashRounds; ++i) {
      Bytes next = crypto::md5(ByteView(digest).first(std::min(key_length, digest.size())));
      crypto::cleanse(digest);
      digest = std::move(next);
    }
  }
  digest.resize(std::min(key_length, digest.size()));
  return digest;
}

// A value of 0 returns the key unchanged, so the first of the 20 RC4 passes uses the key itself.
Bytes xor_key(ByteView key, std::uint8_t value) {
  Bytes out(key.begin(), key.end());
  for (auto& b : out) b ^= value;
  return out;
}

// ---- UTF-8 and the password normalisation ----

std::optional<std::vector<char32_t>> decode_utf8(ByteView bytes) {
  std::vector<char32_t> out;
  // Each code point takes at least one byte, so this capacity suffices and the vector does not
  // reallocate, which would leave a copy of the password behind in freed memory.
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::uint8_t lead = bytes[i];
    std::size_t extra;
    char32_t cp;
    char32_t min;
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      // The minimum is the smallest code point that needs this length. C3 A9 gives (3 << 6) | 0x29
      // = 0xE9 and passes; C0 80 gives 0, falls below 0x80 and is refused as overlong.
      extra = 1, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, cp = lead & 0x07, min = 0x10000;
    } else {
      return std::nullopt;
    }
    // Refuses a sequence cut off by the end of the input before the loop reads its continuation
    // bytes.
    if (i + extra >= bytes.size()) return std::nullopt;
    for (std::size_t k = 1; k <= extra; ++k) {
      std::uint8_t c = bytes[i + k];
      if ((c & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Surrogates and values above U+10FFFF are not valid UTF-8 either. Any refusal makes
    // saslprep_normalize_password use the raw bytes instead.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    out.push_back(cp);
    i += extra + 1;
  }
  return out;
}

// Inverse of decode_utf8: 0xE9 becomes C3 A9. It does no range check and relies on code points
// that come from decoded text or the mappings below.
void append_utf8(Bytes& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<std::uint8_t>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<std::uint8_t>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<std::uint8_t>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<std::uint8_t>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
  }
}

void wipe_code_points(std::vector<char32_t>& text) {
  // The size is in bytes, hence the factor; the count of code points alone would wipe only a
  // quarter of the buffer.
  crypto::cleanse(text.data(), text.size() * sizeof(char32_t));
}

// Invisible characters such as the soft hyphen, zero-width spaces and joiners, variation selectors
// and the byte order mark. They are dropped so that they cannot make two passwords that look alike
// differ.
bool mapped_to_nothing(char32_t c) {
  return c == 0x00AD || c == 0x034F || c == 0x1806 || (c >= 0x180B && c <= 0x180D) ||
         (c >= 0x200B && c <= 0x200D) || c == 0x2060 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF;
}

bool mapped_to_space(char32_t c) {
  return c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Appends zero to three code points for one input. It covers the compatibility forms listed here,
// not the whole of Unicode's NFKC; other characters pass through unchanged.
void map_code_point(char32_t c, std::vector<char32_t>& out) {
  static constexpr const char* kLigatures[] = {"ff", "fi", "fl", "ffi", "ffl"};
  if (mapped_to_nothing(c)) return;
  if (mapped_to_space(c)) return out.push_back(U' ');
  if (c == 0x00B2) return out.push_back(U'2');
  if (c == 0x00B3) return out.push_back(U'3');
  if (c == 0x00B9) return out.push_back(U'1');
  if (c >= 0xFB00 && c <= 0xFB04) {
    // The index is the offset from U+FB00, so U+FB03 selects entry 3 and yields the three letters
    // "ffi". The order of the table must follow the code points.
    for (const char* p = kLigatures[c - 0xFB00]; *p; ++p) out.push_back(static_cast<char32_t>(*p));
    return;
  }
  // Fullwidth forms lie at a fixed distance from ASCII: 0xFF21 - 0xFEE0 = 0x41, the letter A.
  if (c >= 0xFF01 && c <= 0xFF5E) return out.push_back(c - 0xFEE0);
  out.push_back(c);
}

// The precomposed Latin-1 letter for a base letter and a combining mark.
std::optional<char32_t> compose(char32_t base, char32_t mark) {
  struct Row {
    char32_t base;
    char32_t mark;
    char32_t result;
  };
  static constexpr Row kRows[] = {
      {U'A', 0x300, 0xC0}, {U'A', 0x301, 0xC1}, {U'A', 0x302, 0xC2}, {U'A', 0x303, 0xC3},
      {U'A', 0x308, 0xC4}, {U'A', 0x30A, 0xC5}, {U'a', 0x300, 0xE0}, {U'a', 0x301, 0xE1},
      {U'a', 0x302, 0xE2}, {U'a', 0x303, 0xE3}, {U'a', 0x308, 0xE4}, {U'a', 0x30A, 0xE5},
      {U'O', 0x300, 0xD2}, {U'O', 0x301, 0xD3}, {U'O', 0x302, 0xD4}, {U'O', 0x303, 0xD5},
      {U'O', 0x308, 0xD6}, {U'o', 0x300, 0xF2}, {U'o', 0x301, 0xF3}, {U'o', 0x302, 0xF4},
      {U'o', 0x303, 0xF5}, {U'o', 0x308, 0xF6}, {U'E', 0x300, 0xC8}, {U'E', 0x301, 0xC9},
      {U'E', 0x302, 0xCA}, {U'E', 0x308, 0xCB}, {U'e', 0x300, 0xE8}, {U'e', 0x301, 0xE9},
      {U'e', 0x302, 0xEA}, {U'e', 0x308, 0xEB}, {U'I', 0x300, 0xCC}, {U'I', 0x301, 0xCD},
      {U'I', 0x302, 0xCE}, {U'I', 0x308, 0xCF}, {U'i', 0x300, 0xEC}, {U'i', 0x301, 0xED},
      {U'i', 0x302, 0xEE}, {U'i', 0x308, 0xEF}, {U'U', 0x300, 0xD9}, {U'U', 0x301, 0xDA},
      {U'U', 0x302, 0xDB}, {U'U', 0x308, 0xDC}, {U'u', 0x300, 0xF9}, {U'u', 0x301, 0xFA},
      {U'u', 0x302, 0xFB}, {U'u', 0x308, 0xFC}, {U'N', 0x303, 0xD1}, {U'n', 0x303, 0xF1},
      {U'C', 0x327, 0xC7}, {U'c', 0x327, 0xE7}, {U'Y', 0x301, 0xDD}, {U'y', 0x301, 0xFD},
      {U'y', 0x308, 0xFF},
  };
  // A pair without a row gives nullopt, and the caller then keeps base and mark as two code
  // points.
  for (const auto& row : kRows)
    if (row.base == base && row.mark == mark) return row.result;
  return std::nullopt;
}

}  // namespace

// "abc" is followed by the first 29 padding bytes, an empty password becomes the whole padding
// string, and anything past 32 bytes is ignored.
Bytes pad_password(ByteView password) {
  Bytes out(password.begin(), password.begin() + std::min<std::size_t>(password.size(), 32));
  out.insert(out.end(), kPasswordPadding.begin(), kPasswordPadding.begin() + (32 - out.size()));
  return out;
}

// The order of the hashed parts is fixed: padded password, O, permissions, file identifier,
// metadata marker. O must therefore be final before the file key can be computed.
Bytes compute_file_key(ByteView password, ByteView o, std::int32_t p, ByteView file_id,
                       std::size_t key_length, int revision, bool encrypt_metadata) {
  Bytes padded = pad_password(password);
  crypto::WipeOnExit wipe(padded);
  auto pu = static_cast<std::uint32_t>(p);
  // The permissions go in low byte first, on any platform: -4 gives FC FF FF FF.
  const std::uint8_t p_bytes[4] = {static_cast<std::uint8_t>(pu), static_cast<std::uint8_t>(pu >> 8),
                                   static_cast<std::uint8_t>(pu >> 16), static_cast<std::uint8_t>(pu >> 24)};
  static constexpr std::uint8_t kNoMetadata[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  // The marker is hashed only from revision 4 on and only if the metadata is left in the clear;
  // otherwise the empty view adds nothing.
  ByteView metadata_marker = revision >= 4 && !encrypt_metadata ? ByteView(kNoMetadata) : ByteView();
  Bytes digest = crypto::md5({view(padded), o, p_bytes, file_id, metadata_marker});
  return rehash(std::move(digest), key_length, revision);
}

// Enciphers the MD5 of padding and file identifier under 20 variants of the key. The zeros
// appended at the end are filler, which is why the password check compares only 16 bytes.
Bytes compute_u_value_r3(ByteView key, ByteView file_id) {
  Bytes value = crypto::md5({ByteView(kPasswordPadding), file_id});
  for (int i = 0; i < kRc4Passes; ++i) {
    Bytes pass_key = xor_key(key, static_cast<std::uint8_t>(i));
    value = crypto::rc4(pass_key, value);
    crypto::cleanse(pass_key);
  }
  value.resize(32, 0);
  return value;
}

Bytes compute_owner_rc4_key(ByteView owner_password, std::size_t key_length, int revision) {
  Bytes padded = pad_password(owner_password);
  crypto::WipeOnExit wipe(padded);
  return rehash(crypto::md5(padded), key_length, revision);
}

// Enciphers the padded user password under the owner key, so whoever knows the owner password can
// recover it; owner_file_key does so by running these passes backwards.
Bytes compute_o_value(ByteView owner_password, ByteView user_password, std::size_t key_length,
                      int revision) {
  Bytes key = compute_owner_rc4_key(owner_password, key_length, revision);
  crypto::WipeOnExit wipe_key(key);
  Bytes value = pad_password(user_password);
  int passes = revision >= 3 ? kRc4Passes : 1;
  for (int i = 0; i < passes; ++i) {
    Bytes pass_key = xor_key(key, static_cast<std::uint8_t>(i));
    Bytes next = crypto::rc4(pass_key, value);
    crypto::cleanse(pass_key);
    crypto::cleanse(value);
    value = std::move(next);
  }
  return value;
}

// Each round repeats password, hash and extra data 64 times, enciphers the result with AES under
// the previous hash and hashes the output again. The first possible stop is round 63, where the
// last byte of E must be at most 32; each further round raises that limit by one.
Bytes compute_hash_r6(ByteView password, ByteView salt, ByteView extra) {
  Bytes w = saslprep_normalize_password(password);
  crypto::WipeOnExit wipe_w(w);
  Bytes k = crypto::sha256({view(w), salt, extra});
  Bytes k1;
  Bytes e;
  crypto::WipeOnExit wipe_k(k);
  crypto::WipeOnExit wipe_k1(k1);
  crypto::WipeOnExit wipe_e(e);
  // The last byte of E is at most 255, so the stopping test holds by round
  // 286 at the latest: the loop always ends.
  for (int round = 0;; ++round) {
    std::size_t unit = w.size() + k.size() + extra.size();
    // Must come before clear and reserve: k can grow from 32 to 64 bytes, and reserve may then
    // move to a new buffer and release the old one with its contents.
    crypto::cleanse(k1);
    k1.clear();
    // 64 repeats make the length a multiple of 16 whatever the password length, as unpadded CBC
    // requires: 5 + 32 + 0 bytes give 37 * 64 = 2368 bytes, or 148 blocks.
    k1.reserve(unit * kHashRepeatsR6);
    for (int r = 0; r < kHashRepeatsR6; ++r) {
      k1.insert(k1.end(), w.begin(), w.end());
      k1.insert(k1.end(), k.begin(), k.end());
      k1.insert(k1.end(), extra.begin(), extra.end());
    }
    crypto::cleanse(e);
    e = crypto::aes_cbc_encrypt_raw(ByteView(k).first(16), ByteView(k).subspan(16, 16), k1);
    // The first 16 bytes as a big-endian number modulo 3: 256 = 1 (mod 3),
    // so the sum of the bytes has the same remainder.
    unsigned sum = 0;
    for (std::size_t i = 0; i < 16; ++i) sum += e[i];
    Bytes next;
    // The remainder selects the digest, so k has 32, 48 or 64 bytes in the next round. It never
    // drops below the 32 that the AES key and IV are taken from.
    switch (sum % 3) {
      case 0: next = crypto::sha256(e); break;
      case 1: next = crypto::sha384({view(e)}); break;
      default: next = crypto::sha512({view(e)}); break;
    }
    crypto::cleanse(k);
    k = std::move(next);
    // ISO 32000-2: stop once 64 rounds are done and the last byte of E is at
    // most the round count less 32 (round + 1 - 32 for the 0-based round).
    if (round >= kMinHashRoundsR6 - 1 && static_cast<int>(e.back()) <= round - 31) break;
  }
  // The last digest may be longer than 32 bytes; only its beginning counts.
  return Bytes(k.begin(), k.begin() + 32);
}

Bytes compute_hash_r5(ByteView password, ByteView salt, ByteView extra) {
  Bytes w = saslprep_normalize_password(password);
  crypto::WipeOnExit wipe(w);
  return crypto::sha256({view(w), salt, extra});
}

// Maps single characters first and composes accents afterwards, so a letter and its mark still
// join if an invisible character stood between them. Input that is not valid UTF-8 skips both
// steps and is only cut to 127 bytes.
Bytes saslprep_normalize_password(ByteView password) {
  auto decoded = decode_utf8(password);
  if (!decoded) {
    return Bytes(password.begin(), password.begin() + std::min(password.size(), kMaxPasswordBytesR6));
  }
  std::vector<char32_t> mapped;
  mapped.reserve(decoded->size());
  for (char32_t c : *decoded) map_code_point(c, mapped);
  wipe_code_points(*decoded);

  std::vector<char32_t> composed;
  composed.reserve(mapped.size());
  // True while the last element is an ASCII character that may take a mark, which also guarantees
  // that composed.back() exists. With 'e' followed by U+0301, the 'e' is replaced by U+00E9.
  bool last_is_base = false;
  for (char32_t c : mapped) {
    if (last_is_base) {
      if (auto letter = compose(composed.back(), c)) {
        composed.back() = *letter;
        last_is_base = false;  // a composed letter takes no second mark
        continue;
      }
    }
    composed.push_back(c);
    last_is_base = c < 0x80;
  }
  wipe_code_points(mapped);

  Bytes out;
  for (char32_t c : composed) append_utf8(out, c);
  wipe_code_points(composed);
  if (out.size() > kMaxPasswordBytesR6) {
    // Shrinking a vector does not erase the bytes it gives up, so the tail is wiped first. The cut
    // counts bytes and may split a multi-byte character.
    crypto::cleanse(out.data() + kMaxPasswordBytesR6, out.size() - kMaxPasswordBytesR6);
    out.resize(kMaxPasswordBytesR6);
  }
  return out;
}

}  // namespace quira::encryption
