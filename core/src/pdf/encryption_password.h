// The values the standard security handler derives from passwords, shared by
// opening and encrypting: the padding and file key of revisions 2 to 4, their
// O and U values, the hashes of revisions 5 and 6 and the password
// normalisation of revisions 5 and 6. Pure functions; nothing is logged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "pdf/object.h"

namespace quira::encryption {

// The fixed 32-byte padding string of the standard.
extern const std::array<std::uint8_t, 32> kPasswordPadding;

// Longest password of revisions 5 and 6, in bytes after normalisation.
inline constexpr std::size_t kMaxPasswordBytesR6 = 127;
// Revisions 5 and 6: each salt of O and U, and the file key.
inline constexpr std::size_t kSaltBytes = 8;
inline constexpr std::size_t kFileKeyBytesR6 = 32;
// Revisions 3 and 4 encipher O and U under 20 keys (the first plus 19).
inline constexpr int kRc4Passes = 20;

// The first 32 bytes of the password, completed from the padding string.
Bytes pad_password(ByteView password);

// The file key of revisions 2 to 4; key_length is 5 or 16 (at most 16).
Bytes compute_file_key(ByteView password, ByteView o, std::int32_t p, ByteView file_id,
                       std::size_t key_length, int revision, bool encrypt_metadata);

// U of revisions 3 and 4: 16 significant bytes, then 16 zero bytes.
Bytes compute_u_value_r3(ByteView key, ByteView file_id);

// The RC4 key that O is enciphered under, from the owner password.
Bytes compute_owner_rc4_key(ByteView owner_password, std::size_t key_length, int revision);

// O of revisions 2 to 4 from the owner and user passwords.
Bytes compute_o_value(ByteView owner_password, ByteView user_password, std::size_t key_length,
                      int revision);

// Revision 6 (ISO 32000-2 Algorithm 2.B): the iterated hash, 32 bytes.
Bytes compute_hash_r6(ByteView password, ByteView salt, ByteView extra);

// Revision 5: one SHA-256 of the normalised password, salt and extra data.
Bytes compute_hash_r5(ByteView password, ByteView salt, ByteView extra);

// The normalisation of revision 5 and 6 passwords; at most 127 bytes.
Bytes saslprep_normalize_password(ByteView password);

}  // namespace quira::encryption
