/*
 * Wraps the slot, session, search and attribute calls of PKCS#11 for the listing and the signer.
 * open_session yields a Session that shares ownership of the module, so the library stays loaded
 * until the session has closed. Calls that return lists or values ask for the size first, then
 * fetch, and clamp or refuse sizes that do not fit the buffer.
 */
#include "signing/pkcs11/token.h"

#include <pkcs11.h>

#include <fmt/format.h>

#include "pdf/crypto/secure.h"
#include "session/command_error.h"
#include "sign/der.h"

namespace quira::app::signing::pkcs11 {

namespace {

// Handles asked for per C_FindObjects call.
constexpr CK_ULONG kFindBatch = 10;

}  // namespace

// CK_TRUE limits the list to slots with a token in them.
std::vector<unsigned long> token_slots(const Module& module) {
  CK_ULONG count = 0;
  CK_RV rv = module.functions()->C_GetSlotList(CK_TRUE, nullptr, &count);
  std::vector<CK_SLOT_ID> slots;
  if (rv == CKR_OK) {
    slots.resize(count);
    rv = module.functions()->C_GetSlotList(CK_TRUE, slots.data(), &count);
    // A token removed between the two calls lowers the count; the minimum keeps the list from
    // growing past what was allocated.
    slots.resize(std::min<CK_ULONG>(count, slots.size()));
  }
  if (rv != CKR_OK) fail(fmt::format("Cannot enumerate token slots: {}", rv_text("C_GetSlotList", rv)));
  return std::vector<unsigned long>(slots.begin(), slots.end());
}

std::unique_ptr<Session> open_session(const std::shared_ptr<Module>& module, unsigned long slot, unsigned long* rv) {
  // The session is read-only, as CKF_RW_SESSION is not set. rv is written on success too.
  CK_SESSION_HANDLE handle = 0;
  *rv = module->functions()->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &handle);
  if (*rv != CKR_OK) return nullptr;
  return std::make_unique<Session>(module, handle);
}

Session::~Session() {
  // PKCS#11 shares the login among an application's sessions with a token, so only the session
  // that logged in logs out.
  if (logged_in_) module_->functions()->C_Logout(handle_);
  module_->functions()->C_CloseSession(handle_);
}

unsigned long Session::login(const std::string& pin) {
  // C_Login takes a non-const pointer, so it works on a copy that is handed to WipeOnExit.
  std::string copy = pin;
  crypto::WipeOnExit wipe(copy);
  const CK_RV rv = module_->functions()->C_Login(handle_, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(copy.data()),
                                                 copy.size());
  if (rv == CKR_OK) logged_in_ = true;
  // An existing login counts as success, but logged_in_ stays false so the destructor leaves it in
  // place.
  return rv == CKR_USER_ALREADY_LOGGED_IN ? CKR_OK : rv;
}

// No value means the search failed; an empty list means nothing matched. A null id leaves out the
// id filter.
std::optional<std::vector<ObjectHandle>> Session::find(unsigned long object_class, const Bytes* id) const {
  CK_OBJECT_CLASS klass = object_class;
  CK_CERTIFICATE_TYPE x509 = CKC_X_509;
  std::vector<CK_ATTRIBUTE> search{{CKA_CLASS, &klass, sizeof klass}};
  if (object_class == CKO_CERTIFICATE) search.push_back({CKA_CERTIFICATE_TYPE, &x509, sizeof x509});
  if (id) search.push_back({CKA_ID, const_cast<std::uint8_t*>(id->data()), id->size()});
  CK_FUNCTION_LIST_PTR f = module_->functions();
  if (f->C_FindObjectsInit(handle_, search.data(), search.size()) != CKR_OK) return std::nullopt;
  std::vector<ObjectHandle> found;
  bool ok = true;
  // With 23 matches the batches bring 10, 10 and 3 handles, and a count of 0 ends the loop.
  while (found.size() < kMaxFoundObjects) {
    CK_OBJECT_HANDLE batch[kFindBatch];
    CK_ULONG count = 0;
    if (f->C_FindObjects(handle_, batch, kFindBatch, &count) != CKR_OK) {
      ok = false;
      break;
    }
    if (count == 0) break;
    for (CK_ULONG i = 0; i < std::min(count, kFindBatch) && found.size() < kMaxFoundObjects; ++i)
      found.push_back(batch[i]);
  }
  // Runs after a failed batch as well, since an open search would make the session refuse the next
  // one.
  f->C_FindObjectsFinal(handle_);
  if (!ok) return std::nullopt;
  return found;
}

std::optional<Bytes> Session::attribute(ObjectHandle object, unsigned long type) const {
  CK_ATTRIBUTE query{type, nullptr, 0};
  CK_FUNCTION_LIST_PTR f = module_->functions();
  if (f->C_GetAttributeValue(handle_, object, &query, 1) != CKR_OK) return std::nullopt;
  // A module can report an attribute as unavailable through its length. The size limit is tested
  // before memory is allocated.
  if (query.ulValueLen == CK_UNAVAILABLE_INFORMATION || query.ulValueLen > kMaxAttributeBytes) return std::nullopt;
  Bytes value(query.ulValueLen);
  query.pValue = value.data();
  if (f->C_GetAttributeValue(handle_, object, &query, 1) != CKR_OK || query.ulValueLen > value.size())
    return std::nullopt;
  value.resize(query.ulValueLen);
  return value;
}

std::string hex(ByteView bytes) { return cms::hex_upper(bytes); }

// "0aFF" gives the bytes 10 and 255. An odd length or a non-hex character gives no value, while
// empty text gives empty bytes.
std::optional<Bytes> unhex(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Bytes out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]), low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return out;
}

}  // namespace quira::app::signing::pkcs11
