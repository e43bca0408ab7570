// The system table, the boot and runtime service tables and their entry points.
#include "fakefw/firmware.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace fakefw {

Firmware* Firmware::current_ = nullptr;

namespace {

Firmware& F() { return Firmware::current(); }

#define FAKEFW_ENTER(name) \
  if (auto failed = F().enter(name)) return *failed
#define FAKEFW_ENTER_RUNTIME(name) \
  if (auto failed = F().enter(name, false)) return *failed

template <typename Table>
void sealHeader(Table* table) {
  table->Hdr.CRC32 = 0;
  table->Hdr.CRC32 = crc32({reinterpret_cast<const uint8_t*>(table), table->Hdr.HeaderSize});
}

// --- boot services -----------------------------------------------------------------------------

EFI_TPL EFIAPI RaiseTPL(EFI_TPL tpl) {
  F().enter("RaiseTPL");
  return F().clock().raiseTpl(tpl);
}
VOID EFIAPI RestoreTPL(EFI_TPL tpl) {
  F().enter("RestoreTPL");
  F().clock().restoreTpl(tpl);
}
EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memoryType, UINTN pages,
                                EFI_PHYSICAL_ADDRESS* memory) {
  FAKEFW_ENTER("AllocatePages");
  return F().memory().allocatePages(type, memoryType, pages, memory);
}
EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  FAKEFW_ENTER("FreePages");
  return F().memory().freePages(memory, pages);
}
EFI_STATUS EFIAPI GetMemoryMap(UINTN* size, EFI_MEMORY_DESCRIPTOR* map, UINTN* key,
                               UINTN* descriptorSize, UINT32* version) {
  FAKEFW_ENTER("GetMemoryMap");
  return F().memory().getMemoryMap(size, map, key, descriptorSize, version);
}
EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer) {
  FAKEFW_ENTER("AllocatePool");
  return F().memory().allocatePool(type, size, buffer);
}
EFI_STATUS EFIAPI FreePool(VOID* buffer) {
  FAKEFW_ENTER("FreePool");
  return F().memory().freePool(buffer);
}
EFI_STATUS EFIAPI CreateEvent(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, VOID* context,
                              EFI_EVENT* event) {
  FAKEFW_ENTER("CreateEvent");
  return F().clock().createEvent(type, tpl, notify, context, event);
}
EFI_STATUS EFIAPI SetTimer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 trigger) {
  FAKEFW_ENTER("SetTimer");
  return F().clock().setTimer(event, type, trigger);
}
EFI_STATUS EFIAPI WaitForEvent(UINTN count, EFI_EVENT* events, UINTN* index) {
  FAKEFW_ENTER("WaitForEvent");
  return F().clock().waitForEvent(count, events, index);
}
EFI_STATUS EFIAPI SignalEvent(EFI_EVENT event) {
  FAKEFW_ENTER("SignalEvent");
  return F().clock().signalEvent(event);
}
EFI_STATUS EFIAPI CloseEvent(EFI_EVENT event) {
  FAKEFW_ENTER("CloseEvent");
  return F().clock().closeEvent(event);
}
EFI_STATUS EFIAPI CheckEvent(EFI_EVENT event) {
  FAKEFW_ENTER("CheckEvent");
  return F().clock().checkEvent(event);
}
EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE* handle, const EFI_GUID* protocol,
                                           EFI_INTERFACE_TYPE type, VOID* interface) {
  FAKEFW_ENTER("InstallProtocolInterface");
  return F().handles().installProtocolInterface(handle, protocol, type, interface);
}
EFI_STATUS EFIAPI ReinstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol,
                                             VOID* oldInterface, VOID* newInterface) {
  FAKEFW_ENTER("ReinstallProtocolInterface");
  return F().handles().reinstallProtocolInterface(handle, protocol, oldInterface, newInterface);
}
EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol,
                                             VOID* interface) {
  FAKEFW_ENTER("UninstallProtocolInterface");
  return F().handles().uninstallProtocolInterface(handle, protocol, interface);
}
EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, VOID** interface) {
  FAKEFW_ENTER("HandleProtocol");
  return F().handles().handleProtocol(handle, protocol, interface);
}
EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID* protocol, EFI_EVENT event,
                                         VOID** registration) {
  (void)protocol;
  (void)event;
  (void)registration;
  FAKEFW_ENTER("RegisterProtocolNotify");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, VOID* key,
                               UINTN* size, EFI_HANDLE* buffer) {
  FAKEFW_ENTER("LocateHandle");
  return F().handles().locateHandle(type, protocol, key, size, buffer);
}
EFI_STATUS EFIAPI LocateDevicePath(const EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** path,
                                   EFI_HANDLE* device) {
  FAKEFW_ENTER("LocateDevicePath");
  return F().handles().locateDevicePath(protocol, path, device);
}
EFI_STATUS EFIAPI InstallConfigurationTable(const EFI_GUID* guid, VOID* table) {
  FAKEFW_ENTER("InstallConfigurationTable");
  return F().installConfigurationTable(guid, table);
}
EFI_STATUS EFIAPI LoadImage(BOOLEAN bootPolicy, EFI_HANDLE parent,
                            const EFI_DEVICE_PATH_PROTOCOL* path, VOID* source, UINTN sourceSize,
                            EFI_HANDLE* handle) {
  FAKEFW_ENTER("LoadImage");
  return F().images().loadImage(bootPolicy, parent, path, source, sourceSize, handle);
}
EFI_STATUS EFIAPI StartImage(EFI_HANDLE handle, UINTN* exitDataSize, CHAR16** exitData) {
  FAKEFW_ENTER("StartImage");
  return F().images().startImage(handle, exitDataSize, exitData);
}
EFI_STATUS EFIAPI Exit(EFI_HANDLE handle, EFI_STATUS status, UINTN dataSize, CHAR16* data) {
  FAKEFW_ENTER("Exit");
  return F().images().exit(handle, status, dataSize, data);
}
EFI_STATUS EFIAPI UnloadImage(EFI_HANDLE handle) {
  FAKEFW_ENTER("UnloadImage");
  return F().images().unloadImage(handle);
}
EFI_STATUS EFIAPI ExitBootServices(EFI_HANDLE image, UINTN mapKey) {
  FAKEFW_ENTER("ExitBootServices");
  return F().exitBootServices(image, mapKey);
}
EFI_STATUS EFIAPI GetNextMonotonicCount(UINT64* count) {
  FAKEFW_ENTER("GetNextMonotonicCount");
  return F().clock().getNextMonotonicCount(count);
}
EFI_STATUS EFIAPI Stall(UINTN microseconds) {
  FAKEFW_ENTER("Stall");
  return F().clock().stall(microseconds);
}
EFI_STATUS EFIAPI SetWatchdogTimer(UINTN timeout, UINT64 code, UINTN dataSize, const CHAR16* data) {
  FAKEFW_ENTER("SetWatchdogTimer");
  return F().clock().setWatchdogTimer(timeout, code, dataSize, data);
}
EFI_STATUS EFIAPI ConnectController(EFI_HANDLE controller, EFI_HANDLE* driver,
                                    const EFI_DEVICE_PATH_PROTOCOL* rest, BOOLEAN recursive) {
  (void)driver;
  (void)rest;
  (void)recursive;
  FAKEFW_ENTER("ConnectController");
  return F().handles().valid(controller) ? EFI_NOT_FOUND
                                         : EFI_INVALID_PARAMETER;  // no drivers to connect
}
EFI_STATUS EFIAPI DisconnectController(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child) {
  (void)driver;
  (void)child;
  FAKEFW_ENTER("DisconnectController");
  return F().handles().valid(controller) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, VOID** interface,
                               EFI_HANDLE agent, EFI_HANDLE controller, UINT32 attributes) {
  FAKEFW_ENTER("OpenProtocol");
  return F().handles().openProtocol(handle, protocol, interface, agent, controller, attributes);
}
EFI_STATUS EFIAPI CloseProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, EFI_HANDLE agent,
                                EFI_HANDLE controller) {
  FAKEFW_ENTER("CloseProtocol");
  return F().handles().closeProtocol(handle, protocol, agent, controller);
}
EFI_STATUS EFIAPI OpenProtocolInformation(EFI_HANDLE handle, const EFI_GUID* protocol,
                                          EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** entries,
                                          UINTN* count) {
  FAKEFW_ENTER("OpenProtocolInformation");
  return F().handles().openProtocolInformation(handle, protocol, entries, count);
}
EFI_STATUS EFIAPI ProtocolsPerHandle(EFI_HANDLE handle, EFI_GUID*** protocols, UINTN* count) {
  FAKEFW_ENTER("ProtocolsPerHandle");
  return F().handles().protocolsPerHandle(handle, protocols, count);
}
EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol,
                                     VOID* key, UINTN* count, EFI_HANDLE** buffer) {
  FAKEFW_ENTER("LocateHandleBuffer");
  return F().handles().locateHandleBuffer(type, protocol, key, count, buffer);
}
EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID* protocol, VOID* registration, VOID** interface) {
  FAKEFW_ENTER("LocateProtocol");
  return F().handles().locateProtocol(protocol, registration, interface);
}
EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE* handle, ...) {
  FAKEFW_ENTER("InstallMultipleProtocolInterfaces");
  if (!handle) return EFI_INVALID_PARAMETER;
  std::vector<std::pair<const EFI_GUID*, VOID*>> pairs;
  __builtin_ms_va_list args;
  __builtin_ms_va_start(args, handle);
  for (;;) {
    const EFI_GUID* guid = __builtin_va_arg(args, const EFI_GUID*);
    if (!guid) break;
    pairs.push_back({guid, __builtin_va_arg(args, VOID*)});
  }
  __builtin_ms_va_end(args);
  Handles& h = F().handles();
  for (const auto& [guid, iface] : pairs)
    if (*handle && h.find(*handle, *guid)) return EFI_ALREADY_STARTED;
  for (const auto& [guid, iface] : pairs) {
    const EFI_STATUS s = h.installProtocolInterface(handle, guid, EFI_NATIVE_INTERFACE, iface);
    if (s != EFI_SUCCESS) return s;
  }
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces(EFI_HANDLE handle, ...) {
  FAKEFW_ENTER("UninstallMultipleProtocolInterfaces");
  std::vector<std::pair<const EFI_GUID*, VOID*>> pairs;
  __builtin_ms_va_list args;
  __builtin_ms_va_start(args, handle);
  for (;;) {
    const EFI_GUID* guid = __builtin_va_arg(args, const EFI_GUID*);
    if (!guid) break;
    pairs.push_back({guid, __builtin_va_arg(args, VOID*)});
  }
  __builtin_ms_va_end(args);
  Handles& h = F().handles();
  for (const auto& [guid, iface] : pairs)
    if (h.find(handle, *guid) != iface) return EFI_INVALID_PARAMETER;
  for (const auto& [guid, iface] : pairs) h.uninstallProtocolInterface(handle, guid, iface);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI CalculateCrc32(const VOID* data, UINTN size, UINT32* crc) {
  FAKEFW_ENTER("CalculateCrc32");
  if (!data || !size || !crc) return EFI_INVALID_PARAMETER;
  *crc = crc32({static_cast<const uint8_t*>(data), size});
  return EFI_SUCCESS;
}
VOID EFIAPI CopyMem(VOID* destination, const VOID* source, UINTN length) {
  F().enter("CopyMem");
  if (length) std::memmove(destination, source, length);
}
VOID EFIAPI SetMem(VOID* buffer, UINTN size, UINT8 value) {
  F().enter("SetMem");
  if (size) std::memset(buffer, value, size);
}
EFI_STATUS EFIAPI CreateEventEx(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify,
                                const VOID* context, const EFI_GUID* group, EFI_EVENT* event) {
  (void)group;  // event groups are not modelled; the event behaves as a plain one
  FAKEFW_ENTER("CreateEventEx");
  return F().clock().createEvent(type, tpl, notify, const_cast<VOID*>(context), event);
}

// --- runtime services --------------------------------------------------------------------------

EFI_STATUS EFIAPI GetTime(EFI_TIME* time, EFI_TIME_CAPABILITIES* capabilities) {
  FAKEFW_ENTER_RUNTIME("GetTime");
  return F().clock().getTime(time, capabilities);
}
EFI_STATUS EFIAPI SetTime(const EFI_TIME* time) {
  FAKEFW_ENTER_RUNTIME("SetTime");
  return F().clock().setTime(time);
}
EFI_STATUS EFIAPI GetWakeupTime(BOOLEAN* enabled, BOOLEAN* pending, EFI_TIME* time) {
  (void)enabled;
  (void)pending;
  (void)time;
  FAKEFW_ENTER_RUNTIME("GetWakeupTime");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetWakeupTime(BOOLEAN enable, const EFI_TIME* time) {
  (void)enable;
  (void)time;
  FAKEFW_ENTER_RUNTIME("SetWakeupTime");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetVirtualAddressMap(UINTN size, UINTN descriptorSize, UINT32 version,
                                       EFI_MEMORY_DESCRIPTOR* map) {
  (void)size;
  (void)descriptorSize;
  (void)version;
  (void)map;
  FAKEFW_ENTER_RUNTIME("SetVirtualAddressMap");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ConvertPointer(UINTN disposition, VOID** address) {
  (void)disposition;
  (void)address;
  FAKEFW_ENTER_RUNTIME("ConvertPointer");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI GetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes,
                              UINTN* size, VOID* data) {
  FAKEFW_ENTER_RUNTIME("GetVariable");
  return F().variables().getVariable(name, guid, attributes, size, data);
}
EFI_STATUS EFIAPI GetNextVariableName(UINTN* size, CHAR16* name, EFI_GUID* guid) {
  FAKEFW_ENTER_RUNTIME("GetNextVariableName");
  return F().variables().getNextVariableName(size, name, guid);
}
EFI_STATUS EFIAPI SetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes,
                              UINTN size, const VOID* data) {
  FAKEFW_ENTER_RUNTIME("SetVariable");
  return F().variables().setVariable(name, guid, attributes, size, data);
}
EFI_STATUS EFIAPI GetNextHighMonotonicCount(UINT32* count) {
  FAKEFW_ENTER_RUNTIME("GetNextHighMonotonicCount");
  if (!count) return EFI_INVALID_PARAMETER;
  *count = 0;
  return EFI_SUCCESS;
}
VOID EFIAPI ResetSystem(EFI_RESET_TYPE type, EFI_STATUS status, UINTN dataSize, const VOID* data) {
  F().enter("ResetSystem", false);
  Reset reset{type, status, {}, false};
  if (data && dataSize)
    reset.data.assign(static_cast<const uint8_t*>(data),
                      static_cast<const uint8_t*>(data) + dataSize);
  throw reset;
}
EFI_STATUS EFIAPI UpdateCapsule(VOID** headers, UINTN count, EFI_PHYSICAL_ADDRESS scatterGather) {
  (void)headers;
  (void)count;
  (void)scatterGather;
  FAKEFW_ENTER_RUNTIME("UpdateCapsule");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI QueryCapsuleCapabilities(VOID** headers, UINTN count, UINT64* maxSize,
                                           EFI_RESET_TYPE* type) {
  (void)headers;
  (void)count;
  (void)maxSize;
  (void)type;
  FAKEFW_ENTER_RUNTIME("QueryCapsuleCapabilities");
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI QueryVariableInfo(UINT32 attributes, UINT64* maxStorage, UINT64* remaining,
                                    UINT64* maxSize) {
  FAKEFW_ENTER_RUNTIME("QueryVariableInfo");
  return F().variables().queryVariableInfo(attributes, maxStorage, remaining, maxSize);
}

#undef FAKEFW_ENTER
#undef FAKEFW_ENTER_RUNTIME

}  // namespace

// --- the firmware object -----------------------------------------------------------------------

Cpu& cpu() {
  static Cpu instance;
  return instance;
}

Firmware::Firmware(const Options& options) {
  if (current_) throw std::logic_error("only one fakefw::Firmware may exist at a time");
  current_ = this;
  cpu() = Cpu{};
  try {
    memory_ = std::make_unique<Memory>(*this, options.memory);
    memory_->reservePool(EfiBootServicesData, 256 * 1024);
    handles_ = std::make_unique<Handles>(*this);
    clock_ = std::make_unique<Clock>(*this, options.time);
    variables_ = std::make_unique<Variables>(*this);
    keys_ = std::make_unique<Keys>(*this);
    buildTables(options);
    images_ = std::make_unique<Images>(*this);
    images_->createLoaderImage(options.loaderImageSize);
    console_ = std::make_unique<Console>(*this, options.console);
    graphics_ = std::make_unique<Graphics>(*this, options.graphics);
    storage_ = std::make_unique<Storage>(*this);
    ports_ = std::make_unique<Ports>(serial_);
    st_->ConsoleInHandle = console_->inHandle();
    st_->ConIn = console_->conIn();
    st_->ConsoleOutHandle = console_->outHandle();
    st_->ConOut = console_->conOut();
    st_->StandardErrorHandle = console_->outHandle();
    st_->StdErr = console_->conOut();
    sealHeader(st_);
  } catch (...) {
    current_ = nullptr;
    throw;
  }
}

Firmware::~Firmware() {
  fileSystems_.clear();
  images_.reset();
  storage_.reset();
  graphics_.reset();
  console_.reset();
  keys_.reset();
  variables_.reset();
  clock_.reset();
  handles_.reset();
  memory_.reset();
  current_ = nullptr;
}

Firmware& Firmware::current() {
  if (!current_) {
    std::fprintf(stderr,
                 "fakefw: a firmware service was called while no fakefw::Firmware exists\n");
    std::abort();
  }
  return *current_;
}

Firmware* Firmware::active() { return current_; }

void Firmware::buildTables(const Options& options) {
  // The tables live in the arena like a real firmware's: the system and runtime tables in
  // runtime services data, the boot services table in boot services data.
  constexpr uint64_t runtimeAttribute =
      EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB | EFI_MEMORY_RUNTIME;
  const size_t vendorBytes = (options.vendor.size() + 1) * sizeof(CHAR16);
  const size_t runtimeBytes = sizeof(EFI_SYSTEM_TABLE) + sizeof(EFI_RUNTIME_SERVICES) +
                              vendorBytes + configCapacity_ * sizeof(EFI_CONFIGURATION_TABLE) + 64;
  auto* area = static_cast<uint8_t*>(
      memory_->allocateFirmware(runtimeBytes, EfiRuntimeServicesData, false, runtimeAttribute));
  st_ = reinterpret_cast<EFI_SYSTEM_TABLE*>(area);
  rt_ = reinterpret_cast<EFI_RUNTIME_SERVICES*>(area + sizeof(EFI_SYSTEM_TABLE) + 8);
  configArea_ = reinterpret_cast<EFI_CONFIGURATION_TABLE*>(area + sizeof(EFI_SYSTEM_TABLE) + 8 +
                                                           sizeof(EFI_RUNTIME_SERVICES) + 8);
  vendor_ = reinterpret_cast<CHAR16*>(reinterpret_cast<uint8_t*>(configArea_) +
                                      configCapacity_ * sizeof(EFI_CONFIGURATION_TABLE));
  std::memcpy(vendor_, options.vendor.c_str(), vendorBytes);
  bs_ = static_cast<EFI_BOOT_SERVICES*>(
      memory_->allocateFirmware(sizeof(EFI_BOOT_SERVICES), EfiBootServicesData));

  bs_->Hdr = {EFI_BOOT_SERVICES_SIGNATURE, options.systemTableRevision, sizeof(EFI_BOOT_SERVICES),
              0, 0};
  bs_->RaiseTPL = RaiseTPL;
  bs_->RestoreTPL = RestoreTPL;
  bs_->AllocatePages = AllocatePages;
  bs_->FreePages = FreePages;
  bs_->GetMemoryMap = GetMemoryMap;
  bs_->AllocatePool = AllocatePool;
  bs_->FreePool = FreePool;
  bs_->CreateEvent = CreateEvent;
  bs_->SetTimer = SetTimer;
  bs_->WaitForEvent = WaitForEvent;
  bs_->SignalEvent = SignalEvent;
  bs_->CloseEvent = CloseEvent;
  bs_->CheckEvent = CheckEvent;
  bs_->InstallProtocolInterface = InstallProtocolInterface;
  bs_->ReinstallProtocolInterface = ReinstallProtocolInterface;
  bs_->UninstallProtocolInterface = UninstallProtocolInterface;
  bs_->HandleProtocol = HandleProtocol;
  bs_->Reserved = nullptr;
  bs_->RegisterProtocolNotify = RegisterProtocolNotify;
  bs_->LocateHandle = LocateHandle;
  bs_->LocateDevicePath = LocateDevicePath;
  bs_->InstallConfigurationTable = InstallConfigurationTable;
  bs_->LoadImage = LoadImage;
  bs_->StartImage = StartImage;
  bs_->Exit = Exit;
  bs_->UnloadImage = UnloadImage;
  bs_->ExitBootServices = ExitBootServices;
  bs_->GetNextMonotonicCount = GetNextMonotonicCount;
  bs_->Stall = Stall;
  bs_->SetWatchdogTimer = SetWatchdogTimer;
  bs_->ConnectController = ConnectController;
  bs_->DisconnectController = DisconnectController;
  bs_->OpenProtocol = OpenProtocol;
  bs_->CloseProtocol = CloseProtocol;
  bs_->OpenProtocolInformation = OpenProtocolInformation;
  bs_->ProtocolsPerHandle = ProtocolsPerHandle;
  bs_->LocateHandleBuffer = LocateHandleBuffer;
  bs_->LocateProtocol = LocateProtocol;
  bs_->InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfaces;
  bs_->UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfaces;
  bs_->CalculateCrc32 = CalculateCrc32;
  bs_->CopyMem = CopyMem;
  bs_->SetMem = SetMem;
  bs_->CreateEventEx = CreateEventEx;
  sealHeader(bs_);

  rt_->Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, options.systemTableRevision,
              sizeof(EFI_RUNTIME_SERVICES), 0, 0};
  rt_->GetTime = GetTime;
  rt_->SetTime = SetTime;
  rt_->GetWakeupTime = GetWakeupTime;
  rt_->SetWakeupTime = SetWakeupTime;
  rt_->SetVirtualAddressMap = SetVirtualAddressMap;
  rt_->ConvertPointer = ConvertPointer;
  rt_->GetVariable = GetVariable;
  rt_->GetNextVariableName = GetNextVariableName;
  rt_->SetVariable = SetVariable;
  rt_->GetNextHighMonotonicCount = GetNextHighMonotonicCount;
  rt_->ResetSystem = ResetSystem;
  rt_->UpdateCapsule = UpdateCapsule;
  rt_->QueryCapsuleCapabilities = QueryCapsuleCapabilities;
  rt_->QueryVariableInfo = QueryVariableInfo;
  sealHeader(rt_);

  st_->Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, options.systemTableRevision, sizeof(EFI_SYSTEM_TABLE), 0,
              0};
  st_->FirmwareVendor = vendor_;
  st_->FirmwareRevision = options.firmwareRevision;
  st_->RuntimeServices = rt_;
  st_->BootServices = bs_;
  syncConfigurationTable();
}

EFI_HANDLE Firmware::imageHandle() const { return images_->loaderHandle(); }
EFI_LOADED_IMAGE_PROTOCOL* Firmware::loadedImage() { return images_->loaderImage(); }

FileSystem& Firmware::addFileSystem(EFI_HANDLE handle, const FileTree& tree) {
  if (!handles_->valid(handle)) throw std::invalid_argument("file system on an unknown handle");
  if (fileSystems_.count(handle))
    throw std::logic_error("handle " + handles_->name(handle) + " has a file system");
  auto& fs = fileSystems_[handle];
  fs = std::make_unique<FileSystem>(*this, handle, tree);
  return *fs;
}

FileSystem* Firmware::fileSystem(EFI_HANDLE handle) const {
  auto it = fileSystems_.find(handle);
  return it == fileSystems_.end() ? nullptr : it->second.get();
}

FileSystem* Firmware::fileSystemByProtocol(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* protocol) const {
  for (const auto& [handle, fs] : fileSystems_)
    if (fs->protocol() == protocol) return fs.get();
  return nullptr;
}

FileSystem::Handle* Firmware::fileHandle(EFI_FILE_PROTOCOL* protocol) const {
  for (const auto& [handle, fs] : fileSystems_)
    if (FileSystem::Handle* h = fs->find(protocol)) return h;
  return nullptr;
}

void Firmware::setBootDevice(EFI_HANDLE device, std::u16string_view filePath) {
  images_->setLoaderDevice(device, filePath);
}

BlockDevice& Firmware::addBootStick(const FileTree& tree, uint64_t megabytes,
                                    uint32_t diskSignature) {
  const uint64_t blocks = megabytes * 2048;
  std::vector<uint8_t> mbr(512, 0);
  std::memcpy(&mbr[440], &diskSignature, 4);
  uint8_t* entry = &mbr[446];
  const uint32_t start = 2048, count = static_cast<uint32_t>(blocks - 2048);
  entry[0] = 0x80;  // active
  entry[4] = 0x0C;  // FAT32 with LBA
  std::memcpy(entry + 8, &start, 4);
  std::memcpy(entry + 12, &count, 4);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  DiskConfig config;
  config.name = "stick";
  config.bytes = std::move(mbr);
  config.blocks = blocks;
  config.removable = true;
  BlockDevice& stick = addDisk(std::move(config));
  BlockDevice& part = stick.partition(1);
  part.attachFileSystem(tree);
  setBootDevice(part.handle());
  return stick;
}

void Firmware::syncConfigurationTable() {
  std::copy(config_.begin(), config_.end(), configArea_);
  st_->NumberOfTableEntries = config_.size();
  st_->ConfigurationTable = configArea_;
  sealHeader(st_);
}

void Firmware::addConfigurationTable(const EFI_GUID& guid, void* table) {
  EFI_GUID g = guid;
  if (installConfigurationTable(&g, table) != EFI_SUCCESS)
    throw std::length_error("configuration table full");
}

void Firmware::removeConfigurationTable(const EFI_GUID& guid) {
  EFI_GUID g = guid;
  installConfigurationTable(&g, nullptr);
}

EFI_STATUS Firmware::installConfigurationTable(const EFI_GUID* guid, VOID* table) {
  if (!guid) return EFI_INVALID_PARAMETER;
  auto it = std::find_if(config_.begin(), config_.end(),
                         [&](const auto& e) { return e.VendorGuid == *guid; });
  if (!table) {
    if (it == config_.end()) return EFI_NOT_FOUND;
    config_.erase(it);
  } else if (it != config_.end()) {
    it->VendorTable = table;
  } else {
    if (config_.size() == configCapacity_) return EFI_OUT_OF_RESOURCES;
    config_.push_back({*guid, table});
  }
  syncConfigurationTable();
  return EFI_SUCCESS;
}

size_t Firmware::callCount(std::string_view name) const {
  return std::count(calls_.begin(), calls_.end(), name);
}

long Firmware::firstCall(std::string_view name) const {
  auto it = std::find(calls_.begin(), calls_.end(), name);
  return it == calls_.end() ? -1 : static_cast<long>(it - calls_.begin());
}

void Firmware::failNext(const std::string& name, EFI_STATUS status, int times) {
  faults_[name] = {status, times};
}

void Firmware::violation(std::string what) { violations_.push_back(std::move(what)); }

std::optional<EFI_STATUS> Firmware::enter(const char* name, bool bootTime) {
  calls_.emplace_back(name);
  if (bootTime && exited_) {
    violation(std::string(name) + " called after ExitBootServices");
    return EFI_UNSUPPORTED;
  }
  auto it = faults_.find(std::string_view(name));
  if (it != faults_.end()) {
    const EFI_STATUS status = it->second.first;
    if (--it->second.second <= 0) faults_.erase(it);
    return status;
  }
  return std::nullopt;
}

EFI_STATUS Firmware::exitBootServices(EFI_HANDLE image, UINTN mapKey) {
  if (!handles_->valid(image) || !images_->find(image)) return EFI_INVALID_PARAMETER;
  if (exitFailures_ > 0) {
    // As when a timer event allocated memory between GetMemoryMap and this call.
    --exitFailures_;
    memory_->touchMap();
    return EFI_INVALID_PARAMETER;
  }
  if (mapKey != memory_->mapKey()) return EFI_INVALID_PARAMETER;
  clock_->signalExitBootServices();
  clock_->disarmWatchdog();
  exited_ = true;
  // The console and boot services are gone; the system table says so.
  st_->ConsoleInHandle = nullptr;
  st_->ConIn = nullptr;
  st_->ConsoleOutHandle = nullptr;
  st_->ConOut = nullptr;
  st_->StandardErrorHandle = nullptr;
  st_->StdErr = nullptr;
  st_->BootServices = nullptr;
  sealHeader(st_);
  return EFI_SUCCESS;
}

Firmware::End Firmware::runUntilEnd(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Reset& r) {
    return r;
  } catch (const Exited& e) {
    return e;
  } catch (const Hang& h) {
    return h;
  } catch (const Halted& h) {
    return h;
  } catch (const KernelEntered& k) {
    return k;
  }
  return std::monostate{};
}

}  // namespace fakefw
