// A PKCS#11 module for tests: it forwards every call to SoftHSM and
// injects one fault chosen by QUIRA_PKCS11_SHIM_FAULT at call time:
//   no-sha256-rsa      the mechanism list lacks CKM_SHA256_RSA_PKCS
//   mechanism-invalid  C_SignInit refuses CKM_SHA256_RSA_PKCS
//   cancel             C_SignInit answers CKR_FUNCTION_CANCELED
//   pin-locked         C_Login answers CKR_PIN_LOCKED
//   ec-key             private keys report CKK_EC
//   long-signature     C_Sign announces 16385 bytes
//   many-objects       C_FindObjects never runs out of handles
//   blank-label        the token's label is all spaces
//   huge-value         every CKA_VALUE claims one byte over 1 MiB
// It counts open sessions and handed-out handles for the tests to read.
#include <dlfcn.h>
#include <pkcs11.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// SoftHSM's function table is copied twice: target stays as it came, and shim gets wrappers in the
// places where a fault can act or a count is kept. A caller takes shim from C_GetFunctionList;
// each wrapper reads the fault from the environment, then answers by itself or passes the call to
// target. The two counters live outside both tables, so fetching the table again does not reset
// them.
CK_FUNCTION_LIST target;  // SoftHSM's
CK_FUNCTION_LIST shim;
std::atomic<long> open_sessions{0};
std::atomic<long> handed_out{0};

// The environment is read on each call, so a test can switch faults while the module stays loaded.
// An unset variable matches no name.
bool fault(std::string_view name) {
  const char* chosen = std::getenv("QUIRA_PKCS11_SHIM_FAULT");
  return chosen && name == chosen;
}

CK_RV open_session(CK_SLOT_ID slot, CK_FLAGS flags, void* app, CK_NOTIFY notify, CK_SESSION_HANDLE* session) {
  const CK_RV rv = target.C_OpenSession(slot, flags, app, notify, session);
  if (rv == CKR_OK) ++open_sessions;
  return rv;
}

// Counts down only after SoftHSM accepts the close. Sessions ended through C_CloseAllSessions or
// C_Finalize go straight to SoftHSM and leave the counter as it was.
CK_RV close_session(CK_SESSION_HANDLE session) {
  const CK_RV rv = target.C_CloseSession(session);
  if (rv == CKR_OK) --open_sessions;
  return rv;
}

CK_RV mechanism_list(CK_SLOT_ID slot, CK_MECHANISM_TYPE* list, CK_ULONG* count) {
  const CK_RV rv = target.C_GetMechanismList(slot, list, count);
  if (rv != CKR_OK || !list || !fault("no-sha256-rsa")) return rv;
  // Compacts in place: kept never passes i, so no unread entry is overwritten. A size query with a
  // null list has already returned SoftHSM's full count, and the filling call then reports one
  // entry fewer.
  CK_ULONG kept = 0;
  for (CK_ULONG i = 0; i < *count; ++i)
    if (list[i] != CKM_SHA256_RSA_PKCS) list[kept++] = list[i];
  *count = kept;
  return rv;
}

CK_RV sign_init(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) {
  if (fault("cancel")) return CKR_FUNCTION_CANCELED;
  // Refuses just the combined hash-and-sign mechanism, so a second C_SignInit with another
  // mechanism still reaches SoftHSM.
  if (fault("mechanism-invalid") && mechanism->mechanism == CKM_SHA256_RSA_PKCS) return CKR_MECHANISM_INVALID;
  return target.C_SignInit(session, mechanism, key);
}

CK_RV sign(CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG length, CK_BYTE* signature, CK_ULONG* signature_length) {
  // Answers only the length query, where signature is null; a call with a buffer goes on to
  // SoftHSM.
  if (fault("long-signature") && !signature) {
    *signature_length = 16385;
    return CKR_OK;
  }
  return target.C_Sign(session, data, length, signature, signature_length);
}

CK_RV login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR* pin, CK_ULONG length) {
  if (fault("pin-locked")) return CKR_PIN_LOCKED;
  return target.C_Login(session, user, pin, length);
}

CK_RV token_info(CK_SLOT_ID slot, CK_TOKEN_INFO* info) {
  const CK_RV rv = target.C_GetTokenInfo(slot, info);
  // PKCS#11 labels are fixed-width and padded with blanks, without a terminator, so filling the
  // whole field means an empty name.
  if (rv == CKR_OK && fault("blank-label")) std::memset(info->label, ' ', sizeof info->label);
  return rv;
}

CK_RV attribute_value(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* attributes, CK_ULONG count) {
  // Acts on the size query alone and reports 1048577 bytes. It returns at the first match, before
  // SoftHSM has filled in any other attribute of the same call.
  if (fault("huge-value"))
    for (CK_ULONG i = 0; i < count; ++i)
      if (attributes[i].type == CKA_VALUE && !attributes[i].pValue) {
        attributes[i].ulValueLen = (1ul << 20) + 1;
        return CKR_OK;
      }
  const CK_RV rv = target.C_GetAttributeValue(session, object, attributes, count);
  if (rv != CKR_OK || !fault("ec-key")) return rv;
  for (CK_ULONG i = 0; i < count; ++i)
    if (attributes[i].type == CKA_KEY_TYPE && attributes[i].pValue && attributes[i].ulValueLen == sizeof(CK_KEY_TYPE)) {
      // Overwrites the type SoftHSM has just written, so the key itself stays RSA and only its
      // description changes. memcpy is used because pValue is an untyped pointer.
      const CK_KEY_TYPE ec = CKK_EC;
      std::memcpy(attributes[i].pValue, &ec, sizeof ec);
    }
  return rv;
}

CK_RV find_objects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE* objects, CK_ULONG max, CK_ULONG* count) {
  if (!fault("many-objects")) {
    const CK_RV rv = target.C_FindObjects(session, objects, max, count);
    if (rv == CKR_OK) handed_out += static_cast<long>(*count);
    return rv;
  }
  // Handles continue from the running count: with max 100 the first call gives 0x7000000 to
  // 0x7000063 and the next starts at 0x7000064. The count must therefore grow after the loop, not
  // inside it.
  for (CK_ULONG i = 0; i < max; ++i) objects[i] = 0x7000000 + static_cast<CK_OBJECT_HANDLE>(handed_out + i);
  *count = max;
  handed_out += static_cast<long>(max);
  return CKR_OK;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) long quira_shim_open_sessions() { return open_sessions; }
// Reads and zeroes in one step, so each call returns the handles given out since the previous
// call.
__attribute__((visibility("default"))) long quira_shim_take_handed_out() { return handed_out.exchange(0); }

__attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
  void* library = ::dlopen(QUIRA_SHIM_TARGET, RTLD_LOCAL | RTLD_NOW);
  if (!library) return CKR_GENERAL_ERROR;
  auto get = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(library, "C_GetFunctionList"));
  CK_FUNCTION_LIST_PTR functions = nullptr;
  if (!get || get(&functions) != CKR_OK || !functions) return CKR_GENERAL_ERROR;
  target = *functions;
  // The full copy comes first, so the version and the functions not replaced below remain
  // SoftHSM's.
  shim = target;
  shim.C_OpenSession = open_session;
  shim.C_CloseSession = close_session;
  shim.C_GetMechanismList = mechanism_list;
  shim.C_SignInit = sign_init;
  shim.C_Sign = sign;
  shim.C_Login = login;
  shim.C_GetAttributeValue = attribute_value;
  shim.C_GetTokenInfo = token_info;
  shim.C_FindObjects = find_objects;
  *list = &shim;
  return CKR_OK;
}

}  // extern "C"
