// Base types of the firmware interface: integers, handles, GUIDs, status codes, time, table
// headers, memory descriptors and the small enumerations that the boot and runtime services
// take. Written for x86-64 only; every structure that the firmware reads or writes has its size
// and the offsets we depend on checked at compile time.
//
// The same header compiles freestanding (the loader) and hosted (unit tests with the fake
// firmware), so it includes nothing but the compiler's own <stdint.h> and <stddef.h>.
#pragma once

#include <stddef.h>
#include <stdint.h>

static_assert(sizeof(void*) == 8, "the firmware interface is declared for x86-64 only");

// Firmware calls use the firmware's own x64 calling convention (ms_abi). The loader's target
// already defaults to it; host builds default to System V, so every function pointer and every
// function the fake firmware implements carries the attribute explicitly.
#define EFIAPI __attribute__((ms_abi))

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;
typedef int64_t INT64;
typedef uint64_t UINTN;
typedef int64_t INTN;
typedef UINT8 BOOLEAN;
typedef char CHAR8;
typedef char16_t CHAR16;
typedef void VOID;

#ifndef TRUE
#define TRUE ((BOOLEAN)1)
#endif
#ifndef FALSE
#define FALSE ((BOOLEAN)0)
#endif

typedef VOID* EFI_HANDLE;
typedef VOID* EFI_EVENT;
typedef UINT64 EFI_LBA;
typedef UINTN EFI_TPL;
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef UINT64 EFI_VIRTUAL_ADDRESS;

// ---------------------------------------------------------------------------------------------
// GUIDs. Stored as one 32-bit, two 16-bit little-endian fields and eight bytes, which is why the
// text form "8BE4DF61-93CA-11D2-AA0D-00E098032B8C" does not map byte for byte onto memory.
// Written as constexpr aggregates: EFI_GUID{0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, ...}}.
// It stays a plain aggregate (no constructors) so that it can live in raw firmware buffers and
// inside packed on-disk records, which compilers refuse to pack around non-trivial members.
struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];

  friend constexpr bool operator==(const EFI_GUID& a, const EFI_GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.Data4[i] != b.Data4[i]) return false;
    return true;
  }
  friend constexpr bool operator!=(const EFI_GUID& a, const EFI_GUID& b) { return !(a == b); }
};
static_assert(sizeof(EFI_GUID) == 16);
static_assert(offsetof(EFI_GUID, Data4) == 8);

// ---------------------------------------------------------------------------------------------
// Status codes. Errors have the top bit set; warnings are small positive numbers.
typedef UINTN EFI_STATUS;

inline constexpr EFI_STATUS EFI_ERROR_BIT = 0x8000000000000000ull;
#define EFI_ENCODE_ERROR(code) (EFI_ERROR_BIT | (EFI_STATUS)(code))

constexpr bool EFI_ERROR(EFI_STATUS status) { return (status & EFI_ERROR_BIT) != 0; }

inline constexpr EFI_STATUS EFI_SUCCESS = 0;

inline constexpr EFI_STATUS EFI_LOAD_ERROR = EFI_ENCODE_ERROR(1);
inline constexpr EFI_STATUS EFI_INVALID_PARAMETER = EFI_ENCODE_ERROR(2);
inline constexpr EFI_STATUS EFI_UNSUPPORTED = EFI_ENCODE_ERROR(3);
inline constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = EFI_ENCODE_ERROR(4);
inline constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = EFI_ENCODE_ERROR(5);
inline constexpr EFI_STATUS EFI_NOT_READY = EFI_ENCODE_ERROR(6);
inline constexpr EFI_STATUS EFI_DEVICE_ERROR = EFI_ENCODE_ERROR(7);
inline constexpr EFI_STATUS EFI_WRITE_PROTECTED = EFI_ENCODE_ERROR(8);
inline constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = EFI_ENCODE_ERROR(9);
inline constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = EFI_ENCODE_ERROR(10);
inline constexpr EFI_STATUS EFI_VOLUME_FULL = EFI_ENCODE_ERROR(11);
inline constexpr EFI_STATUS EFI_NO_MEDIA = EFI_ENCODE_ERROR(12);
inline constexpr EFI_STATUS EFI_MEDIA_CHANGED = EFI_ENCODE_ERROR(13);
inline constexpr EFI_STATUS EFI_NOT_FOUND = EFI_ENCODE_ERROR(14);
inline constexpr EFI_STATUS EFI_ACCESS_DENIED = EFI_ENCODE_ERROR(15);
inline constexpr EFI_STATUS EFI_NO_RESPONSE = EFI_ENCODE_ERROR(16);
inline constexpr EFI_STATUS EFI_NO_MAPPING = EFI_ENCODE_ERROR(17);
inline constexpr EFI_STATUS EFI_TIMEOUT = EFI_ENCODE_ERROR(18);
inline constexpr EFI_STATUS EFI_NOT_STARTED = EFI_ENCODE_ERROR(19);
inline constexpr EFI_STATUS EFI_ALREADY_STARTED = EFI_ENCODE_ERROR(20);
inline constexpr EFI_STATUS EFI_ABORTED = EFI_ENCODE_ERROR(21);
inline constexpr EFI_STATUS EFI_ICMP_ERROR = EFI_ENCODE_ERROR(22);
inline constexpr EFI_STATUS EFI_TFTP_ERROR = EFI_ENCODE_ERROR(23);
inline constexpr EFI_STATUS EFI_PROTOCOL_ERROR = EFI_ENCODE_ERROR(24);
inline constexpr EFI_STATUS EFI_INCOMPATIBLE_VERSION = EFI_ENCODE_ERROR(25);
inline constexpr EFI_STATUS EFI_SECURITY_VIOLATION = EFI_ENCODE_ERROR(26);
inline constexpr EFI_STATUS EFI_CRC_ERROR = EFI_ENCODE_ERROR(27);
inline constexpr EFI_STATUS EFI_END_OF_MEDIA = EFI_ENCODE_ERROR(28);
inline constexpr EFI_STATUS EFI_END_OF_FILE = EFI_ENCODE_ERROR(31);
inline constexpr EFI_STATUS EFI_INVALID_LANGUAGE = EFI_ENCODE_ERROR(32);
inline constexpr EFI_STATUS EFI_COMPROMISED_DATA = EFI_ENCODE_ERROR(33);
inline constexpr EFI_STATUS EFI_IP_ADDRESS_CONFLICT = EFI_ENCODE_ERROR(34);
inline constexpr EFI_STATUS EFI_HTTP_ERROR = EFI_ENCODE_ERROR(35);

inline constexpr EFI_STATUS EFI_WARN_UNKNOWN_GLYPH = 1;
inline constexpr EFI_STATUS EFI_WARN_DELETE_FAILURE = 2;
inline constexpr EFI_STATUS EFI_WARN_WRITE_FAILURE = 3;
inline constexpr EFI_STATUS EFI_WARN_BUFFER_TOO_SMALL = 4;
inline constexpr EFI_STATUS EFI_WARN_STALE_DATA = 5;
inline constexpr EFI_STATUS EFI_WARN_FILE_SYSTEM = 6;
inline constexpr EFI_STATUS EFI_WARN_RESET_REQUIRED = 7;

// ---------------------------------------------------------------------------------------------
// Time as the real-time clock reports it. Year 1900-9999, Month 1-12, Day 1-31, Hour 0-23,
// Minute and Second 0-59, Nanosecond 0-999,999,999; TimeZone in minutes from UTC (-1440..1440)
// or EFI_UNSPECIFIED_TIMEZONE.
struct EFI_TIME {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  UINT8 Pad1;
  UINT32 Nanosecond;
  INT16 TimeZone;
  UINT8 Daylight;
  UINT8 Pad2;
};
static_assert(sizeof(EFI_TIME) == 16);
static_assert(offsetof(EFI_TIME, Second) == 6);
static_assert(offsetof(EFI_TIME, Nanosecond) == 8);
static_assert(offsetof(EFI_TIME, TimeZone) == 12);
static_assert(offsetof(EFI_TIME, Daylight) == 14);

inline constexpr UINT8 EFI_TIME_ADJUST_DAYLIGHT = 0x01;
inline constexpr UINT8 EFI_TIME_IN_DAYLIGHT = 0x02;
inline constexpr INT16 EFI_UNSPECIFIED_TIMEZONE = 0x07FF;

struct EFI_TIME_CAPABILITIES {
  UINT32 Resolution;  // counts per second
  UINT32 Accuracy;    // parts per million, times 1,000,000
  BOOLEAN SetsToZero;
};
static_assert(sizeof(EFI_TIME_CAPABILITIES) == 12);

// ---------------------------------------------------------------------------------------------
// Header in front of the system table and the service tables.
struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24);
static_assert(offsetof(EFI_TABLE_HEADER, Revision) == 8);
static_assert(offsetof(EFI_TABLE_HEADER, HeaderSize) == 12);

// ---------------------------------------------------------------------------------------------
// Memory. Types as the memory map reports them and as AllocatePages/AllocatePool take them;
// values from 0x70000000 are the platform maker's and from 0x80000000 the operating system's
// own, which is why the enumeration is 32 bits wide with no upper bound.
enum EFI_MEMORY_TYPE : UINT32 {
  EfiReservedMemoryType = 0,
  EfiLoaderCode = 1,
  EfiLoaderData = 2,
  EfiBootServicesCode = 3,
  EfiBootServicesData = 4,
  EfiRuntimeServicesCode = 5,
  EfiRuntimeServicesData = 6,
  EfiConventionalMemory = 7,
  EfiUnusableMemory = 8,
  EfiACPIReclaimMemory = 9,
  EfiACPIMemoryNVS = 10,
  EfiMemoryMappedIO = 11,
  EfiMemoryMappedIOPortSpace = 12,
  EfiPalCode = 13,
  EfiPersistentMemory = 14,
  EfiUnacceptedMemoryType = 15,
  EfiMaxMemoryType = 16,
};

enum EFI_ALLOCATE_TYPE : UINT32 {
  AllocateAnyPages = 0,
  AllocateMaxAddress = 1,  // *Memory holds the highest address the allocation may reach
  AllocateAddress = 2,     // *Memory holds the exact, page-aligned start
  MaxAllocateType = 3,
};

inline constexpr UINTN EFI_PAGE_SIZE = 4096;
inline constexpr UINTN EFI_PAGE_MASK = 0xFFF;
inline constexpr UINTN EFI_PAGE_SHIFT = 12;
constexpr UINTN EFI_SIZE_TO_PAGES(UINTN bytes) {
  return (bytes >> EFI_PAGE_SHIFT) + ((bytes & EFI_PAGE_MASK) ? 1 : 0);
}
constexpr UINTN EFI_PAGES_TO_SIZE(UINTN pages) { return pages << EFI_PAGE_SHIFT; }

// Memory attribute bits of a descriptor: cacheability, protection, and EFI_MEMORY_RUNTIME for
// ranges that the firmware still needs after boot services are gone.
inline constexpr UINT64 EFI_MEMORY_UC = 0x0000000000000001ull;
inline constexpr UINT64 EFI_MEMORY_WC = 0x0000000000000002ull;
inline constexpr UINT64 EFI_MEMORY_WT = 0x0000000000000004ull;
inline constexpr UINT64 EFI_MEMORY_WB = 0x0000000000000008ull;
inline constexpr UINT64 EFI_MEMORY_UCE = 0x0000000000000010ull;
inline constexpr UINT64 EFI_MEMORY_WP = 0x0000000000001000ull;
inline constexpr UINT64 EFI_MEMORY_RP = 0x0000000000002000ull;
inline constexpr UINT64 EFI_MEMORY_XP = 0x0000000000004000ull;
inline constexpr UINT64 EFI_MEMORY_NV = 0x0000000000008000ull;
inline constexpr UINT64 EFI_MEMORY_MORE_RELIABLE = 0x0000000000010000ull;
inline constexpr UINT64 EFI_MEMORY_RO = 0x0000000000020000ull;
inline constexpr UINT64 EFI_MEMORY_SP = 0x0000000000040000ull;
inline constexpr UINT64 EFI_MEMORY_CPU_CRYPTO = 0x0000000000080000ull;
inline constexpr UINT64 EFI_MEMORY_RUNTIME = 0x8000000000000000ull;

inline constexpr UINT32 EFI_MEMORY_DESCRIPTOR_VERSION = 1;

// One range of the memory map. The firmware may append fields in later versions, so a map is
// always walked by the DescriptorSize that GetMemoryMap reports, never by sizeof of this
// structure: descriptor i starts at map + i * DescriptorSize.
struct EFI_MEMORY_DESCRIPTOR {
  UINT32 Type;  // an EFI_MEMORY_TYPE
  UINT32 Pad;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_VIRTUAL_ADDRESS VirtualStart;
  UINT64 NumberOfPages;  // 4 KiB pages
  UINT64 Attribute;
};
static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, PhysicalStart) == 8);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, VirtualStart) == 16);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, NumberOfPages) == 24);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, Attribute) == 32);

// ---------------------------------------------------------------------------------------------
// Small enumerations of the boot and runtime services.
enum EFI_RESET_TYPE : UINT32 {
  EfiResetCold = 0,
  EfiResetWarm = 1,
  EfiResetShutdown = 2,
  EfiResetPlatformSpecific = 3,
};

enum EFI_TIMER_DELAY : UINT32 {
  TimerCancel = 0,
  TimerPeriodic = 1,
  TimerRelative = 2,  // trigger times are in units of 100 ns
};

enum EFI_LOCATE_SEARCH_TYPE : UINT32 {
  AllHandles = 0,
  ByRegisterNotify = 1,
  ByProtocol = 2,
};

enum EFI_INTERFACE_TYPE : UINT32 {
  EFI_NATIVE_INTERFACE = 0,
};

// Event types for CreateEvent.
inline constexpr UINT32 EVT_TIMER = 0x80000000;
inline constexpr UINT32 EVT_RUNTIME = 0x40000000;
inline constexpr UINT32 EVT_NOTIFY_WAIT = 0x00000100;
inline constexpr UINT32 EVT_NOTIFY_SIGNAL = 0x00000200;
inline constexpr UINT32 EVT_SIGNAL_EXIT_BOOT_SERVICES = 0x00000201;
inline constexpr UINT32 EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE = 0x60000202;

// Task priority levels. Applications run at TPL_APPLICATION.
inline constexpr EFI_TPL TPL_APPLICATION = 4;
inline constexpr EFI_TPL TPL_CALLBACK = 8;
inline constexpr EFI_TPL TPL_NOTIFY = 16;
inline constexpr EFI_TPL TPL_HIGH_LEVEL = 31;

// OpenProtocol attributes.
inline constexpr UINT32 EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL = 0x00000001;
inline constexpr UINT32 EFI_OPEN_PROTOCOL_GET_PROTOCOL = 0x00000002;
inline constexpr UINT32 EFI_OPEN_PROTOCOL_TEST_PROTOCOL = 0x00000004;
inline constexpr UINT32 EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER = 0x00000008;
inline constexpr UINT32 EFI_OPEN_PROTOCOL_BY_DRIVER = 0x00000010;
inline constexpr UINT32 EFI_OPEN_PROTOCOL_EXCLUSIVE = 0x00000020;

// Variable attributes (GetVariable reports them, SetVariable takes them).
inline constexpr UINT32 EFI_VARIABLE_NON_VOLATILE = 0x00000001;
inline constexpr UINT32 EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x00000002;
inline constexpr UINT32 EFI_VARIABLE_RUNTIME_ACCESS = 0x00000004;
inline constexpr UINT32 EFI_VARIABLE_HARDWARE_ERROR_RECORD = 0x00000008;
inline constexpr UINT32 EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS = 0x00000010;  // deprecated
inline constexpr UINT32 EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS = 0x00000020;
inline constexpr UINT32 EFI_VARIABLE_APPEND_WRITE = 0x00000040;
inline constexpr UINT32 EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS = 0x00000080;
