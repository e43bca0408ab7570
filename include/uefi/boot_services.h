// The boot services table: memory, events and timers, the handle and protocol database, image
// loading, and the exit from boot services. Every member is declared in table order; entry i
// of the function part sits at offset 24 + 8 * i, which the asserts below check one by one.
//
// Pointers that the firmware only reads (GUIDs, device paths it is given, strings) are declared
// const so that constant GUIDs and string literals pass without casts; that changes nothing in
// the calling convention.
#pragma once

#include "base.h"
#include "protocol/device_path.h"

// Gives C++ code the binary layout of the UEFI boot services table, so that firmware functions can
// be called through typed pointers. The function pointer types come first, grouped by service,
// then the table that holds one pointer for each of them, then compile-time checks of its layout.
// Nothing here runs: a call goes straight from a table member into the firmware with the EFIAPI
// calling convention. Results come back through pointer arguments, while the status tells whether
// they are valid. Several services work in pairs, such as raise and restore, allocate and free,
// open and close, or GetMemoryMap and ExitBootServices.
inline constexpr UINT64 EFI_BOOT_SERVICES_SIGNATURE = 0x56524553544F4F42ull;  // "BOOTSERV"

// The firmware passes back as Context the NotifyContext pointer given when the event was created,
// so the object behind it must live until the event is closed. The function runs at the event's
// NotifyTpl, where blocking services such as WaitForEvent are not allowed.
typedef VOID(EFIAPI* EFI_EVENT_NOTIFY)(EFI_EVENT Event, VOID* Context);

// One record of who has a protocol open, as returned in an array by OpenProtocolInformation. Two
// 8-byte handles and two 4-byte integers give 24 bytes without padding, which must equal the
// firmware's array stride, or every entry after the first would be misread.
struct EFI_OPEN_PROTOCOL_INFORMATION_ENTRY {
  EFI_HANDLE AgentHandle;
  EFI_HANDLE ControllerHandle;
  UINT32 Attributes;
  UINT32 OpenCount;
};
static_assert(sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY) == 24);

// Task priority.
typedef EFI_TPL(EFIAPI* EFI_RAISE_TPL)(EFI_TPL NewTpl);
// OldTpl is the value that the matching RaiseTPL returned. Nested pairs must be undone in reverse
// order, and each path out of a raised section needs its restore, since events of equal or lower
// priority stay pending until then.
typedef VOID(EFIAPI* EFI_RESTORE_TPL)(EFI_TPL OldTpl);

// Memory.
typedef EFI_STATUS(EFIAPI* EFI_ALLOCATE_PAGES)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                               UINTN Pages, EFI_PHYSICAL_ADDRESS* Memory);
// Pages counts 4 KiB units, not bytes: a buffer of 10000 bytes needs 3 pages. Memory is the
// address that AllocatePages stored, passed here by value.
typedef EFI_STATUS(EFIAPI* EFI_FREE_PAGES)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
// On EFI_BUFFER_TOO_SMALL, *MemoryMapSize holds the size needed now; allocating a buffer for
// the map can itself add descriptors, so callers ask for some room to spare.
typedef EFI_STATUS(EFIAPI* EFI_GET_MEMORY_MAP)(UINTN* MemoryMapSize,
                                               EFI_MEMORY_DESCRIPTOR* MemoryMap, UINTN* MapKey,
                                               UINTN* DescriptorSize, UINT32* DescriptorVersion);
// Size is in bytes, unlike the page services. Pool memory goes back through FreePool and pages
// through FreePages; the two must not be mixed.
typedef EFI_STATUS(EFIAPI* EFI_ALLOCATE_POOL)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID** Buffer);
typedef EFI_STATUS(EFIAPI* EFI_FREE_POOL)(VOID* Buffer);

// Events and timers. Timer trigger times are in units of 100 ns.
typedef EFI_STATUS(EFIAPI* EFI_CREATE_EVENT)(UINT32 Type, EFI_TPL NotifyTpl,
                                             EFI_EVENT_NOTIFY NotifyFunction, VOID* NotifyContext,
                                             EFI_EVENT* Event);
// With the relative and periodic types, TriggerTime counts from the call, so 10,000,000 means one
// second. Setting a timer again replaces the earlier setting, and the cancel type stops it.
typedef EFI_STATUS(EFIAPI* EFI_SET_TIMER)(EFI_EVENT Event, EFI_TIMER_DELAY Type,
                                          UINT64 TriggerTime);
// Blocks until one of the events is signaled, stores its position in the array in *Index and
// clears its signaled state. It must be called at application priority, otherwise it fails with
// EFI_UNSUPPORTED.
typedef EFI_STATUS(EFIAPI* EFI_WAIT_FOR_EVENT)(UINTN NumberOfEvents, EFI_EVENT* Event,
                                               UINTN* Index);
typedef EFI_STATUS(EFIAPI* EFI_SIGNAL_EVENT)(EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI* EFI_CLOSE_EVENT)(EFI_EVENT Event);
// Polls without blocking: EFI_NOT_READY means not signaled yet. Success also clears the signaled
// state, so a second check right after it does not see the same signal again.
typedef EFI_STATUS(EFIAPI* EFI_CHECK_EVENT)(EFI_EVENT Event);
// Events created with the same EventGroup are signaled together. With a null EventGroup it behaves
// like CreateEvent.
typedef EFI_STATUS(EFIAPI* EFI_CREATE_EVENT_EX)(UINT32 Type, EFI_TPL NotifyTpl,
                                                EFI_EVENT_NOTIFY NotifyFunction,
                                                const VOID* NotifyContext,
                                                const EFI_GUID* EventGroup, EFI_EVENT* Event);

// Protocol handler services.
typedef EFI_STATUS(EFIAPI* EFI_INSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE* Handle,
                                                           const EFI_GUID* Protocol,
                                                           EFI_INTERFACE_TYPE InterfaceType,
                                                           VOID* Interface);
typedef EFI_STATUS(EFIAPI* EFI_REINSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE Handle,
                                                             const EFI_GUID* Protocol,
                                                             VOID* OldInterface,
                                                             VOID* NewInterface);
// Interface must be the same pointer that was installed, as the pair of GUID and pointer
// identifies the entry. Removing the last protocol of a handle makes the handle itself invalid.
typedef EFI_STATUS(EFIAPI* EFI_UNINSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE Handle,
                                                             const EFI_GUID* Protocol,
                                                             VOID* Interface);
typedef EFI_STATUS(EFIAPI* EFI_HANDLE_PROTOCOL)(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                                VOID** Interface);
// The value stored in *Registration serves later as SearchKey of LocateHandle or as Registration
// of LocateProtocol, to find the instances that arrived since.
typedef EFI_STATUS(EFIAPI* EFI_REGISTER_PROTOCOL_NOTIFY)(const EFI_GUID* Protocol, EFI_EVENT Event,
                                                         VOID** Registration);
// On EFI_BUFFER_TOO_SMALL, *BufferSize holds the bytes needed for the handle array.
typedef EFI_STATUS(EFIAPI* EFI_LOCATE_HANDLE)(EFI_LOCATE_SEARCH_TYPE SearchType,
                                              const EFI_GUID* Protocol, VOID* SearchKey,
                                              UINTN* BufferSize, EFI_HANDLE* Buffer);
// Finds the handle with Protocol whose device path is the longest prefix of *DevicePath and
// advances *DevicePath past that prefix.
typedef EFI_STATUS(EFIAPI* EFI_LOCATE_DEVICE_PATH)(const EFI_GUID* Protocol,
                                                   EFI_DEVICE_PATH_PROTOCOL** DevicePath,
                                                   EFI_HANDLE* Device);
// The firmware stores the Table pointer and does not copy the data, so the memory must outlive the
// call. A null Table removes the entry for Guid.
typedef EFI_STATUS(EFIAPI* EFI_INSTALL_CONFIGURATION_TABLE)(const EFI_GUID* Guid, VOID* Table);

// Images.
typedef EFI_STATUS(EFIAPI* EFI_IMAGE_LOAD)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                           const EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                                           VOID* SourceBuffer, UINTN SourceSize,
                                           EFI_HANDLE* ImageHandle);
// Returns when the started image returns or calls Exit. If *ExitData is set, the caller has to
// release it with FreePool.
typedef EFI_STATUS(EFIAPI* EFI_IMAGE_START)(EFI_HANDLE ImageHandle, UINTN* ExitDataSize,
                                            CHAR16** ExitData);
// On success control goes back to the caller of StartImage and not to the code after this call.
// ExitData must come from AllocatePool because the receiving side frees it.
typedef EFI_STATUS(EFIAPI* EFI_EXIT)(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus,
                                     UINTN ExitDataSize, CHAR16* ExitData);
typedef EFI_STATUS(EFIAPI* EFI_IMAGE_UNLOAD)(EFI_HANDLE ImageHandle);
// Succeeds only with the key of the current memory map; any allocation in between changes it.
typedef EFI_STATUS(EFIAPI* EFI_EXIT_BOOT_SERVICES)(EFI_HANDLE ImageHandle, UINTN MapKey);

// Miscellaneous.
typedef EFI_STATUS(EFIAPI* EFI_GET_NEXT_MONOTONIC_COUNT)(UINT64* Count);
// Busy-waits in microseconds, while SetTimer counts 100 ns units: one millisecond is 1000 here but
// 10,000 there.
typedef EFI_STATUS(EFIAPI* EFI_STALL)(UINTN Microseconds);
// Timeout in seconds, 0 disables the watchdog.
typedef EFI_STATUS(EFIAPI* EFI_SET_WATCHDOG_TIMER)(UINTN Timeout, UINT64 WatchdogCode,
                                                   UINTN DataSize, const CHAR16* WatchdogData);

// Driver support.
typedef EFI_STATUS(EFIAPI* EFI_CONNECT_CONTROLLER)(
    EFI_HANDLE ControllerHandle, EFI_HANDLE* DriverImageHandle,
    const EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath, BOOLEAN Recursive);
// A null DriverImageHandle disconnects all drivers that manage the controller, and a null
// ChildHandle covers all its children.
typedef EFI_STATUS(EFIAPI* EFI_DISCONNECT_CONTROLLER)(EFI_HANDLE ControllerHandle,
                                                      EFI_HANDLE DriverImageHandle,
                                                      EFI_HANDLE ChildHandle);

// Open and close protocol.
typedef EFI_STATUS(EFIAPI* EFI_OPEN_PROTOCOL)(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                              VOID** Interface, EFI_HANDLE AgentHandle,
                                              EFI_HANDLE ControllerHandle, UINT32 Attributes);
// The agent and controller handles must match those given to OpenProtocol, otherwise the open
// record is not found and stays in place.
typedef EFI_STATUS(EFIAPI* EFI_CLOSE_PROTOCOL)(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                               EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle);
typedef EFI_STATUS(EFIAPI* EFI_OPEN_PROTOCOL_INFORMATION)(
    EFI_HANDLE Handle, const EFI_GUID* Protocol, EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** EntryBuffer,
    UINTN* EntryCount);

// Library services. Buffers that these return come from the pool; the caller frees them.
typedef EFI_STATUS(EFIAPI* EFI_PROTOCOLS_PER_HANDLE)(EFI_HANDLE Handle, EFI_GUID*** ProtocolBuffer,
                                                     UINTN* ProtocolBufferCount);
// Allocates the array itself, which saves the size query and retry of LocateHandle. *NoHandles
// counts handles, whereas BufferSize there counts bytes.
typedef EFI_STATUS(EFIAPI* EFI_LOCATE_HANDLE_BUFFER)(EFI_LOCATE_SEARCH_TYPE SearchType,
                                                     const EFI_GUID* Protocol, VOID* SearchKey,
                                                     UINTN* NoHandles, EFI_HANDLE** Buffer);
typedef EFI_STATUS(EFIAPI* EFI_LOCATE_PROTOCOL)(const EFI_GUID* Protocol, VOID* Registration,
                                                VOID** Interface);
// Pairs of (const EFI_GUID*, VOID* interface), ended by a null GUID pointer.
typedef EFI_STATUS(EFIAPI* EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES)(EFI_HANDLE* Handle, ...);
// Takes the handle by value, while the install form takes a pointer to it, so that a null handle
// can be replaced by a newly created one. The compiler cannot check the variadic arguments: end
// the list with nullptr, as a plain 0 is passed as an int, narrower than a pointer.
typedef EFI_STATUS(EFIAPI* EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES)(EFI_HANDLE Handle, ...);

// 32-bit CRC and memory utilities.
typedef EFI_STATUS(EFIAPI* EFI_CALCULATE_CRC32)(const VOID* Data, UINTN DataSize, UINT32* Crc32);
// Source and Destination may overlap.
typedef VOID(EFIAPI* EFI_COPY_MEM)(VOID* Destination, const VOID* Source, UINTN Length);
// Size comes before Value, the reverse of memset; swapped arguments would still compile because
// both are integers.
typedef VOID(EFIAPI* EFI_SET_MEM)(VOID* Buffer, UINTN Size, UINT8 Value);

// Member order is the binary contract with the firmware. Inserting, removing or reordering a
// member would make calls land in the wrong function.
struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;

  EFI_RAISE_TPL RaiseTPL;
  EFI_RESTORE_TPL RestoreTPL;

  EFI_ALLOCATE_PAGES AllocatePages;
  EFI_FREE_PAGES FreePages;
  EFI_GET_MEMORY_MAP GetMemoryMap;
  EFI_ALLOCATE_POOL AllocatePool;
  EFI_FREE_POOL FreePool;

  EFI_CREATE_EVENT CreateEvent;
  EFI_SET_TIMER SetTimer;
  EFI_WAIT_FOR_EVENT WaitForEvent;
  EFI_SIGNAL_EVENT SignalEvent;
  EFI_CLOSE_EVENT CloseEvent;
  EFI_CHECK_EVENT CheckEvent;

  EFI_INSTALL_PROTOCOL_INTERFACE InstallProtocolInterface;
  EFI_REINSTALL_PROTOCOL_INTERFACE ReinstallProtocolInterface;
  EFI_UNINSTALL_PROTOCOL_INTERFACE UninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL HandleProtocol;
  // Holds its slot so that the members after it keep their offsets; RegisterProtocolNotify belongs
  // at 24 + 8 * 18 = 168.
  VOID* Reserved;
  EFI_REGISTER_PROTOCOL_NOTIFY RegisterProtocolNotify;
  EFI_LOCATE_HANDLE LocateHandle;
  EFI_LOCATE_DEVICE_PATH LocateDevicePath;
  EFI_INSTALL_CONFIGURATION_TABLE InstallConfigurationTable;

  EFI_IMAGE_LOAD LoadImage;
  EFI_IMAGE_START StartImage;
  EFI_EXIT Exit;
  EFI_IMAGE_UNLOAD UnloadImage;
  // After success the boot services are gone and must not be called. If the key is stale, fetch
  // the map again and retry with the new key.
  EFI_EXIT_BOOT_SERVICES ExitBootServices;

  EFI_GET_NEXT_MONOTONIC_COUNT GetNextMonotonicCount;
  EFI_STALL Stall;
  EFI_SET_WATCHDOG_TIMER SetWatchdogTimer;

  EFI_CONNECT_CONTROLLER ConnectController;
  EFI_DISCONNECT_CONTROLLER DisconnectController;

  EFI_OPEN_PROTOCOL OpenProtocol;
  EFI_CLOSE_PROTOCOL CloseProtocol;
  EFI_OPEN_PROTOCOL_INFORMATION OpenProtocolInformation;

  EFI_PROTOCOLS_PER_HANDLE ProtocolsPerHandle;
  EFI_LOCATE_HANDLE_BUFFER LocateHandleBuffer;
  EFI_LOCATE_PROTOCOL LocateProtocol;
  EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES InstallMultipleProtocolInterfaces;
  EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES UninstallMultipleProtocolInterfaces;

  EFI_CALCULATE_CRC32 CalculateCrc32;
  EFI_COPY_MEM CopyMem;
  EFI_SET_MEM SetMem;
  EFI_CREATE_EVENT_EX CreateEventEx;
};

// Compares a member's real offset with its slot and names the member in the error text. It checks
// position only, not the function's signature.
#define EFI_BS_SLOT(member, index)                                                             \
  static_assert(offsetof(EFI_BOOT_SERVICES, member) == 24 + 8 * (index), #member " is out of " \
                                                                                 "place")
EFI_BS_SLOT(RaiseTPL, 0);
EFI_BS_SLOT(RestoreTPL, 1);
EFI_BS_SLOT(AllocatePages, 2);
EFI_BS_SLOT(FreePages, 3);
EFI_BS_SLOT(GetMemoryMap, 4);
EFI_BS_SLOT(AllocatePool, 5);
EFI_BS_SLOT(FreePool, 6);
EFI_BS_SLOT(CreateEvent, 7);
EFI_BS_SLOT(SetTimer, 8);
EFI_BS_SLOT(WaitForEvent, 9);
EFI_BS_SLOT(SignalEvent, 10);
EFI_BS_SLOT(CloseEvent, 11);
EFI_BS_SLOT(CheckEvent, 12);
EFI_BS_SLOT(InstallProtocolInterface, 13);
EFI_BS_SLOT(ReinstallProtocolInterface, 14);
EFI_BS_SLOT(UninstallProtocolInterface, 15);
EFI_BS_SLOT(HandleProtocol, 16);
EFI_BS_SLOT(Reserved, 17);
EFI_BS_SLOT(RegisterProtocolNotify, 18);
EFI_BS_SLOT(LocateHandle, 19);
EFI_BS_SLOT(LocateDevicePath, 20);
EFI_BS_SLOT(InstallConfigurationTable, 21);
EFI_BS_SLOT(LoadImage, 22);
EFI_BS_SLOT(StartImage, 23);
EFI_BS_SLOT(Exit, 24);
EFI_BS_SLOT(UnloadImage, 25);
EFI_BS_SLOT(ExitBootServices, 26);
EFI_BS_SLOT(GetNextMonotonicCount, 27);
EFI_BS_SLOT(Stall, 28);
EFI_BS_SLOT(SetWatchdogTimer, 29);
EFI_BS_SLOT(ConnectController, 30);
EFI_BS_SLOT(DisconnectController, 31);
EFI_BS_SLOT(OpenProtocol, 32);
EFI_BS_SLOT(CloseProtocol, 33);
EFI_BS_SLOT(OpenProtocolInformation, 34);
EFI_BS_SLOT(ProtocolsPerHandle, 35);
EFI_BS_SLOT(LocateHandleBuffer, 36);
EFI_BS_SLOT(LocateProtocol, 37);
EFI_BS_SLOT(InstallMultipleProtocolInterfaces, 38);
EFI_BS_SLOT(UninstallMultipleProtocolInterfaces, 39);
EFI_BS_SLOT(CalculateCrc32, 40);
EFI_BS_SLOT(CopyMem, 41);
EFI_BS_SLOT(SetMem, 42);
EFI_BS_SLOT(CreateEventEx, 43);
#undef EFI_BS_SLOT
// The last slot, 43, starts at 368 and ends at 376, which is 24 + 8 * 44. This catches a member
// appended after CreateEventEx, which the offset checks would miss.
static_assert(sizeof(EFI_BOOT_SERVICES) == 24 + 8 * 44);
