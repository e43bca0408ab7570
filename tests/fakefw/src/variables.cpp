// The variable store.
#include "fakefw/variables.h"

#include <uefi/global_variable.h>
#include <uefi/image_security.h>

#include <algorithm>
#include <cstring>

#include "fakefw/firmware.h"

namespace fakefw {

namespace {

constexpr uint64_t kStorage = 128 * 1024;
// Compared with the data as passed in, so an authenticated write counts its signature header too.
constexpr uint64_t kMaxVariable = 64 * 1024;

}  // namespace

// Turning the GUID into bytes gives the key a ready-made comparison from the standard containers,
// so the reject and read-only tables need none of their own.
Variables::Key Variables::keyOf(std::u16string_view name, const EFI_GUID& guid) {
  const auto* g = reinterpret_cast<const uint8_t*>(&guid);
  return {std::u16string(name), std::vector<uint8_t>(g, g + 16)};
}

// The name counts only together with its GUID: a "db" under the global GUID is an ordinary
// variable and escapes the key write policy.
bool Variables::isKeyVariable(std::u16string_view name, const EFI_GUID& guid) {
  if (guid == EFI_GLOBAL_VARIABLE) return name == u"PK" || name == u"KEK";
  if (guid == EFI_IMAGE_SECURITY_DATABASE_GUID)
    return name == u"db" || name == u"dbx" || name == u"dbt";
  return false;
}

// Once boot services have exited, variables without runtime access disappear from getVariable and
// getNextVariableName. They stay in vars_, and get() still finds them.
bool Variables::visible(const Variable& v) const {
  return !fw_.bootServicesExited() || (v.attributes & EFI_VARIABLE_RUNTIME_ACCESS);
}

// --- for tests ---------------------------------------------------------------------------------

void Variables::set(std::u16string_view name, const EFI_GUID& guid, uint32_t attributes,
                    std::vector<uint8_t> data) {
  // Works on vars_ directly, so the checks, hook and refusals in store() do not apply and no call
  // is recorded. An existing variable is replaced in place and keeps its position in the
  // enumeration.
  for (Variable& v : vars_) {
    if (v.name == name && v.guid == guid) {
      v.attributes = attributes;
      v.data = std::move(data);
      return;
    }
  }
  vars_.push_back({std::u16string(name), guid, attributes, std::move(data)});
}

void Variables::setByte(std::u16string_view name, const EFI_GUID& guid, uint8_t value,
                        uint32_t attributes) {
  set(name, guid, attributes, {value});
}

// The pointer leads into vars_, so adding or erasing a variable can invalidate it. Visibility is
// left to the caller.
const Variable* Variables::get(std::u16string_view name, const EFI_GUID& guid) const {
  for (const Variable& v : vars_)
    if (v.name == name && v.guid == guid) return &v;
  return nullptr;
}

void Variables::erase(std::u16string_view name, const EFI_GUID& guid) {
  std::erase_if(vars_, [&](const Variable& v) { return v.name == name && v.guid == guid; });
}

std::vector<Variable> Variables::all() const { return vars_; }

void Variables::reject(std::u16string_view name, const EFI_GUID& guid, EFI_STATUS status) {
  // From then on store() returns this status for the variable before touching vars_. Even
  // EFI_SUCCESS drops the write, which then looks successful to the caller.
  rejects_[keyOf(name, guid)] = status;
}

void Variables::setReadOnly(std::u16string_view name, const EFI_GUID& guid, bool readOnly) {
  // Stops setVariable only; set() and erase() still change the variable. Passing false lets writes
  // through again.
  readOnly_[keyOf(name, guid)] = readOnly;
}

void Variables::setKeyWrites(KeyWrites policy, EFI_STATUS refusal) {
  keyWrites_ = policy;
  keyRefusal_ = refusal;
}

void Variables::setSecureBootState(bool secureBoot, bool setupMode) {
  // set() ignores the read-only mark, so this can be called repeatedly to switch states.
  setByte(u"SecureBoot", EFI_GLOBAL_VARIABLE, secureBoot ? 1 : 0);
  setByte(u"SetupMode", EFI_GLOBAL_VARIABLE, setupMode ? 1 : 0);
  setReadOnly(u"SecureBoot", EFI_GLOBAL_VARIABLE);
  setReadOnly(u"SetupMode", EFI_GLOBAL_VARIABLE);
}

// --- services ----------------------------------------------------------------------------------

EFI_STATUS Variables::getVariable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes,
                                  UINTN* size, VOID* data) {
  if (!name || !guid || !size) return EFI_INVALID_PARAMETER;
  const Variable* v = get(name, *guid);
  if (!v || !visible(*v)) return EFI_NOT_FOUND;
  // A size query ends here: for a 4-byte value, a size of 0 and null data give
  // EFI_BUFFER_TOO_SMALL with size set to 4.
  if (*size < v->data.size()) {
    *size = v->data.size();
    if (attributes) *attributes = v->attributes;
    return EFI_BUFFER_TOO_SMALL;
  }
  // Must follow the size check, or a size query with null data would be refused. An empty value
  // needs no buffer at all.
  if (!data && !v->data.empty()) return EFI_INVALID_PARAMETER;
  if (!v->data.empty()) std::memcpy(data, v->data.data(), v->data.size());
  *size = v->data.size();
  if (attributes) *attributes = v->attributes;
  return EFI_SUCCESS;
}

// The caller passes back the previous name and GUID, and the search resumes behind that entry in
// vars_ order. An empty name starts from the front.
EFI_STATUS Variables::getNextVariableName(UINTN* size, CHAR16* name, EFI_GUID* guid) {
  if (!size || !name || !guid) return EFI_INVALID_PARAMETER;
  const size_t room = *size / sizeof(CHAR16);
  size_t length = 0;
  while (length < room && name[length]) ++length;
  if (length == room) return EFI_INVALID_PARAMETER;  // no terminating NUL inside the buffer
  const std::u16string_view current(name, length);
  size_t at = 0;
  if (!current.empty()) {
    auto it = std::find_if(vars_.begin(), vars_.end(), [&](const Variable& v) {
      return v.name == current && v.guid == *guid && visible(v);
    });
    // The previous variable must still exist and be visible, so deleting it between two calls
    // breaks off the enumeration with an error.
    if (it == vars_.end()) return EFI_INVALID_PARAMETER;
    at = static_cast<size_t>(it - vars_.begin()) + 1;
  }
  while (at < vars_.size() && !visible(vars_[at])) ++at;
  if (at >= vars_.size()) return EFI_NOT_FOUND;
  const Variable& next = vars_[at];
  // Counted in bytes with the NUL: "PK" needs (2 + 1) * 2 = 6.
  const UINTN need = (next.name.size() + 1) * sizeof(CHAR16);
  if (*size < need) {
    *size = need;
    // Name and GUID are still untouched here, so the caller can repeat the call with a larger
    // buffer.
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(name, next.name.c_str(), need);
  *guid = next.guid;
  *size = need;
  return EFI_SUCCESS;
}

EFI_STATUS Variables::setVariable(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes,
                                  UINTN size, const VOID* data) {
  // Each call is recorded with its final status, refused ones included, so tests can see what was
  // attempted. A null name or GUID is recorded as an empty value.
  SetVariableCall call{};
  if (name) call.name = name;
  if (guid) call.guid = *guid;
  call.attributes = attributes;
  if (data && size)
    call.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  // Null arguments are refused before store(), which therefore sees only well-formed calls. The
  // record is added afterwards, so calls_ does not yet hold the current call while store() runs.
  call.status = !name || !guid || (size && !data) ? EFI_INVALID_PARAMETER : store(call);
  calls_.push_back(call);
  return call.status;
}

EFI_STATUS Variables::store(SetVariableCall& call) {
  if (call.name.empty()) return EFI_INVALID_PARAMETER;
  const uint32_t a = call.attributes;
  if ((a & EFI_VARIABLE_RUNTIME_ACCESS) && !(a & EFI_VARIABLE_BOOTSERVICE_ACCESS))
    return EFI_INVALID_PARAMETER;
  if (a & EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS) return EFI_UNSUPPORTED;
  if (a & (EFI_VARIABLE_HARDWARE_ERROR_RECORD | EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS))
    return EFI_UNSUPPORTED;
  // Attributes of 0 ask for deletion and are let through here.
  if (fw_.bootServicesExited() && a && !(a & EFI_VARIABLE_RUNTIME_ACCESS))
    return EFI_INVALID_PARAMETER;
  if (call.data.size() > kMaxVariable) return EFI_OUT_OF_RESOURCES;
  // The hook runs after the attribute and size checks but before the refusals and the policy. A
  // status it returns ends the write; no value lets it continue.
  if (hook_)
    if (auto status = hook_(call)) return *status;
  const Key key = keyOf(call.name, call.guid);
  if (auto it = rejects_.find(key); it != rejects_.end()) return it->second;
  if (auto it = readOnly_.find(key); it != readOnly_.end() && it->second)
    return EFI_WRITE_PROTECTED;

  const bool authenticated = a & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
  if (isKeyVariable(call.name, call.guid)) {
    // The policy covers only the variables isKeyVariable names, and both mismatches return the
    // status given to setKeyWrites.
    if (authenticated && keyWrites_ == KeyWrites::PlainOnly) return keyRefusal_;
    if (!authenticated && keyWrites_ == KeyWrites::AuthenticatedOnly) return keyRefusal_;
  }

  // An authenticated write carries its signature in front of the value; the store keeps the
  // value alone. The signature itself is not checked.
  std::vector<uint8_t> payload = call.data;
  if (authenticated) {
    // The certificate begins behind the time stamp, and dwLength counts from there, its own header
    // included. With head 16 and dwLength 1000 the value starts at byte 1016, so 1100 bytes leave
    // 84.
    constexpr size_t head = offsetof(EFI_VARIABLE_AUTHENTICATION_2, AuthInfo);
    if (payload.size() < sizeof(EFI_VARIABLE_AUTHENTICATION_2)) return EFI_SECURITY_VIOLATION;
    EFI_VARIABLE_AUTHENTICATION_2 auth;
    // Copied out because a byte vector's contents need not be read through a struct pointer; the
    // size check above makes the copy fit.
    std::memcpy(&auth, payload.data(), sizeof auth);
    const uint64_t certLength = auth.AuthInfo.Hdr.dwLength;
    if (certLength < sizeof(WIN_CERTIFICATE_UEFI_GUID) || head + certLength > payload.size() ||
        auth.AuthInfo.Hdr.wCertificateType != WIN_CERT_TYPE_EFI_GUID ||
        !(auth.AuthInfo.CertType == EFI_CERT_TYPE_PKCS7_GUID))
      return EFI_SECURITY_VIOLATION;
    payload.erase(payload.begin(), payload.begin() + static_cast<long>(head + certLength));
  }

  auto it = std::find_if(vars_.begin(), vars_.end(), [&](const Variable& v) {
    return v.name == call.name && v.guid == call.guid;
  });
  const bool append = a & EFI_VARIABLE_APPEND_WRITE;
  // An authenticated write with nothing behind its certificate also deletes, since payload is
  // already stripped. An empty append does not.
  if (a == 0 || (payload.empty() && !append)) {
    if (it == vars_.end()) return EFI_NOT_FOUND;
    vars_.erase(it);
    return EFI_SUCCESS;
  }
  // The append flag describes the operation, not the variable. Keeping it would make the attribute
  // comparison below fail for each append to an existing variable.
  const uint32_t stored = a & ~EFI_VARIABLE_APPEND_WRITE;
  if (it != vars_.end()) {
    if (it->attributes != stored) return EFI_INVALID_PARAMETER;
    if (append)
      it->data.insert(it->data.end(), payload.begin(), payload.end());
    else
      it->data = std::move(payload);
  } else {
    vars_.push_back({call.name, call.guid, stored, std::move(payload)});
  }
  // Writing the platform key ends setup mode.
  if (call.name == u"PK" && call.guid == EFI_GLOBAL_VARIABLE) {
    // Looked up afresh, since the push_back above may have moved the elements. The direct write
    // gets past the read-only mark on SetupMode; if that variable is absent, nothing happens.
    if (Variable* setup = const_cast<Variable*>(get(u"SetupMode", EFI_GLOBAL_VARIABLE)))
      setup->data.assign(1, 0);
  }
  return EFI_SUCCESS;
}

EFI_STATUS Variables::queryVariableInfo(UINT32 attributes, UINT64* maxStorage, UINT64* remaining,
                                        UINT64* maxSize) {
  if (!attributes || !maxStorage || !remaining || !maxSize) return EFI_INVALID_PARAMETER;
  uint64_t used = 0;
  // Each variable is charged its data, two bytes per name character and a flat 64: "PK" with 100
  // bytes costs 168. Use beyond the total reports 0 remaining instead of wrapping around.
  for (const Variable& v : vars_) used += v.data.size() + v.name.size() * 2 + 64;
  *maxStorage = kStorage;
  *remaining = used < kStorage ? kStorage - used : 0;
  *maxSize = kMaxVariable;
  return EFI_SUCCESS;
}

}  // namespace fakefw
