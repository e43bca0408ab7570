// Firmware variables: name + vendor GUID -> attributes + bytes, with the behaviour of a
// firmware's variable store (size queries, deletes, read-only variables, invisibility of
// boot-service variables after ExitBootServices) and hooks for the write policies of real
// machines in Secure Boot setup mode.
#pragma once

#include <uefi/base.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace fakefw {

class Firmware;

struct Variable {
  std::u16string name;
  EFI_GUID guid;
  uint32_t attributes;
  std::vector<uint8_t> data;
};

// One SetVariable call as the store saw it.
struct SetVariableCall {
  std::u16string name;
  EFI_GUID guid;
  uint32_t attributes;
  std::vector<uint8_t> data;
  EFI_STATUS status;
};

inline constexpr uint32_t kNvBsRt =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
inline constexpr uint32_t kBsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

class Variables {
 public:
  // How writes of the Secure Boot key variables (PK, KEK, db, dbx) are treated.
  enum class KeyWrites {
    Any,                // authenticated (header stripped) and plain writes are both taken
    AuthenticatedOnly,  // plain writes are refused
    PlainOnly,          // authenticated writes are refused
  };

  explicit Variables(Firmware& fw) : fw_(fw) {}

  // --- for tests ------------------------------------------------------------------------------
  void set(std::u16string_view name, const EFI_GUID& guid, uint32_t attributes,
           std::vector<uint8_t> data);
  void setByte(std::u16string_view name, const EFI_GUID& guid, uint8_t value,
               uint32_t attributes = kBsRt);
  const Variable* get(std::u16string_view name, const EFI_GUID& guid) const;
  bool has(std::u16string_view name, const EFI_GUID& guid) const {
    return get(name, guid) != nullptr;
  }
  void erase(std::u16string_view name, const EFI_GUID& guid);
  std::vector<Variable> all() const;
  const std::vector<SetVariableCall>& setCalls() const { return calls_; }

  // SetVariable of this variable fails with this status (nothing is stored).
  void reject(std::u16string_view name, const EFI_GUID& guid, EFI_STATUS status);
  // SetVariable answers EFI_WRITE_PROTECTED for this variable.
  void setReadOnly(std::u16string_view name, const EFI_GUID& guid, bool readOnly = true);
  void setKeyWrites(KeyWrites policy, EFI_STATUS refusal = EFI_SECURITY_VIOLATION);
  // Called before every SetVariable; a returned status is the result and nothing is stored.
  void setHook(std::function<std::optional<EFI_STATUS>(const SetVariableCall&)> hook) {
    hook_ = std::move(hook);
  }

  // Secure Boot state: SecureBoot and SetupMode (read-only, boot + runtime access). Writing PK
  // in setup mode leaves setup mode, as firmware does.
  void setSecureBootState(bool secureBoot, bool setupMode);

  // --- services -------------------------------------------------------------------------------
  EFI_STATUS getVariable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* size,
                         VOID* data);
  EFI_STATUS getNextVariableName(UINTN* size, CHAR16* name, EFI_GUID* guid);
  EFI_STATUS setVariable(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes, UINTN size,
                         const VOID* data);
  EFI_STATUS queryVariableInfo(UINT32 attributes, UINT64* maxStorage, UINT64* remaining,
                               UINT64* maxSize);

 private:
  using Key = std::pair<std::u16string, std::vector<uint8_t>>;  // name, GUID bytes
  static Key keyOf(std::u16string_view name, const EFI_GUID& guid);
  EFI_STATUS store(SetVariableCall& call);
  bool visible(const Variable& v) const;
  static bool isKeyVariable(std::u16string_view name, const EFI_GUID& guid);

  Firmware& fw_;
  std::vector<Variable> vars_;  // in creation order, which GetNextVariableName follows
  std::map<Key, EFI_STATUS> rejects_;
  std::map<Key, bool> readOnly_;
  KeyWrites keyWrites_ = KeyWrites::Any;
  EFI_STATUS keyRefusal_ = EFI_SECURITY_VIOLATION;
  std::function<std::optional<EFI_STATUS>(const SetVariableCall&)> hook_;
  std::vector<SetVariableCall> calls_;
};

}  // namespace fakefw
