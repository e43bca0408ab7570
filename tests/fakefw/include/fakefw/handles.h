// The handle database: handles in creation order, each with its protocol interfaces. The
// order is the order in which LocateHandle reports them, so a test controls the firmware's
// enumeration order by the order in which it adds devices.
#pragma once

#include <uefi/boot_services.h>

#include <memory>
#include <string>
#include <vector>

namespace fakefw {

class Firmware;

class Handles {
 public:
  explicit Handles(Firmware& fw) : fw_(fw) {}

  // --- for tests and the fake's own devices ---------------------------------------------------
  EFI_HANDLE create(std::string name);
  // Throws std::logic_error when the handle already carries the protocol.
  void install(EFI_HANDLE handle, const EFI_GUID& protocol, void* interface);
  void uninstall(EFI_HANDLE handle, const EFI_GUID& protocol);
  // Removes the handle; later calls with it get EFI_INVALID_PARAMETER.
  void destroy(EFI_HANDLE handle);
  void* find(EFI_HANDLE handle, const EFI_GUID& protocol) const;
  bool valid(EFI_HANDLE handle) const;
  std::string name(EFI_HANDLE handle) const;
  std::vector<EFI_HANDLE> all() const;
  std::vector<EFI_HANDLE> withProtocol(const EFI_GUID& protocol) const;
  // Position of the handle in the enumeration order, or -1.
  int indexOf(EFI_HANDLE handle) const;
  // Opens made through OpenProtocol that have not been closed.
  size_t openCount(EFI_HANDLE handle, const EFI_GUID& protocol) const;

  // --- services -------------------------------------------------------------------------------
  EFI_STATUS installProtocolInterface(EFI_HANDLE* handle, const EFI_GUID* protocol,
                                      EFI_INTERFACE_TYPE type, VOID* interface);
  EFI_STATUS reinstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol,
                                        VOID* oldInterface, VOID* newInterface);
  EFI_STATUS uninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol,
                                        VOID* interface);
  EFI_STATUS handleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, VOID** interface);
  EFI_STATUS openProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, VOID** interface,
                          EFI_HANDLE agent, EFI_HANDLE controller, UINT32 attributes);
  EFI_STATUS closeProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, EFI_HANDLE agent,
                           EFI_HANDLE controller);
  EFI_STATUS openProtocolInformation(EFI_HANDLE handle, const EFI_GUID* protocol,
                                     EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** entries, UINTN* count);
  EFI_STATUS protocolsPerHandle(EFI_HANDLE handle, EFI_GUID*** protocols, UINTN* count);
  EFI_STATUS locateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, VOID* key,
                          UINTN* bufferSize, EFI_HANDLE* buffer);
  EFI_STATUS locateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, VOID* key,
                                UINTN* count, EFI_HANDLE** buffer);
  EFI_STATUS locateProtocol(const EFI_GUID* protocol, VOID* registration, VOID** interface);
  EFI_STATUS locateDevicePath(const EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** path,
                              EFI_HANDLE* device);

 private:
  struct Interface {
    EFI_GUID protocol;
    void* pointer;
  };
  struct Open {
    EFI_GUID protocol;
    EFI_HANDLE agent;
    EFI_HANDLE controller;
    UINT32 attributes;
  };
  struct Record {
    std::string name;
    std::vector<Interface> interfaces;
    std::vector<Open> opens;
    bool alive = true;
  };

  Record* record(EFI_HANDLE handle) const;
  EFI_STATUS search(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol,
                    std::vector<EFI_HANDLE>* out) const;

  Firmware& fw_;
  // Destroyed handles stay allocated so that a stale handle is recognised, not reused.
  std::vector<std::unique_ptr<Record>> records_;
};

}  // namespace fakefw
