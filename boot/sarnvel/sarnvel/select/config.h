// The loader's configuration: sarnvel.ini parsed into an in-memory list of sections, each an
// ordered list of name = value settings, and the boot settings read from its loader section.
//
// Every later step reads its configuration through these operations; some also change the
// in-memory copy (installed systems found on the disks, edited entries). Nothing is ever
// written back to the file.
//
// Names of sections and settings compare ASCII case-insensitively. Duplicates are kept: a
// lookup finds the first. Texts have any length; readers copy them into fixed buffers and cut
// what does not fit. All memory comes from the temporary heap; a failed allocation makes the
// operation return false and leaves the lists as they were.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct ConfigSetting {
  ConfigSetting* Next;
  char* Name;
  char* Value;
  size_t NameLength;
  size_t ValueLength;
};

struct ConfigSection {
  ConfigSection* Next;
  char* Name;
  ConfigSetting* FirstSetting;
  ConfigSetting* LastSetting;
  uint32_t SettingCount;
};

// A reference to a section; 0 (null) means none.
typedef ConfigSection* ConfigHandle;

// --- The in-memory configuration ------------------------------------------------------------

[[nodiscard]] bool FindSection(const char* name, ConfigHandle* section);
// Appends a new empty section (a section of the same name may exist already).
[[nodiscard]] bool AddSection(const char* name, ConfigHandle* section);
// Appends a setting (a setting of the same name may exist already).
[[nodiscard]] bool AddSetting(ConfigHandle section, const char* name, const char* value);
// Replaces the value of the first setting of that name, or appends one when there is none.
[[nodiscard]] bool SetSetting(ConfigHandle section, const char* name, const char* value);
// Copies the value of the first setting of that name: at most size - 1 characters, always
// NUL-terminated. False when there is no such setting (the buffer is then left alone).
[[nodiscard]] bool ReadSetting(ConfigHandle section, const char* name, char* buffer, size_t size);
// The same for the setting at a zero-based position, name and value each cut to its buffer.
[[nodiscard]] bool ReadSettingAt(ConfigHandle section, uint32_t index, char* nameBuffer,
                                 size_t nameSize, char* valueBuffer, size_t valueSize);
uint32_t SettingCount(ConfigHandle section);
// Length + 1 of the setting's name or value; 0 for a bad section or index.
size_t SettingNameSize(ConfigHandle section, uint32_t index);
size_t SettingValueSize(ConfigHandle section, uint32_t index);
// The first section in file order (0 when there is none); the others follow through Next.
ConfigHandle FirstConfigSection();
// Frees every section and setting.
void FreeConfiguration();
// True when no section exists.
bool IsConfigurationEmpty();

// Parses configuration text into the lists (appending to what is there), in one pass and
// without size limits. False only when an allocation fails; what was parsed until then stays.
[[nodiscard]] bool ParseConfiguration(const char* text, size_t length);

// --- Boot settings ---------------------------------------------------------------------------

struct BootSettingsRecord {
  const char* DefaultOs;       // key of the entry selected first, or null
  int32_t TimeOut;             // seconds; -1: wait for the user
  ConfigHandle LoaderSection;  // 0 until found
  char DefaultOsBuffer[256];   // DefaultOs points here once read
};
extern BootSettingsRecord BootSettings;

// Fills BootSettings from the loader section ("Sarnvel", "Boot Loader", "FlexBoot" or
// "MultiBoot", the first found). Shows a critical message when sections exist but none of
// these.
void ApplyLoaderSection();

// --- Reading the file --------------------------------------------------------------------------

// Finds the configuration file on the boot partition `bootPath` (the ARC path of the partition
// the loader was started from) through the file layer: DevOpenAt of "EFI\Pelora\sarnvel.ini",
// then "sarnvel.ini", then "boot.ini". Reads it whole and parses it. Every failure shows its own
// critical message and returns false.
[[nodiscard]] bool LoadConfiguration(const char* bootPath);
