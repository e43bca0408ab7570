// The setup boot path: the entries that start the text-mode installer. The installer is an NT
// kernel too; it is booted with the setup hive of the installation medium, the drivers that the
// medium's txtsetup.sif lists and a setup block in the loader block, and from the core modules
// on exactly like the NT boot path.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "osload/hive_load.h"
#include "osload/inf.h"
#include "osload/list_link.h"
#include "osload/loader_block_format.h"

constexpr uint32_t kSetupStatusNoTxtSetup = 14;  // no txtsetup.sif in any of its places

// Looks for txtsetup.sif in the boot path (which ends in "\"), then in its "AMD64\" and then in
// its "pelora\" subdirectory. The first that parses is answered, and `bootPath` then ends with
// its subdirectory. A file with a syntax error shows its path and line and the next place is
// tried. Null when none parses (the boot path stays as it was).
InfFile* OpenTxtSetup(char* bootPath, size_t size);

// The NLS file names of [NLS] (AnsiCodepage, OemCodepage, UnicodeCasetable). False unless all
// three are there.
bool SetupNlsNames(const InfFile* file, NlsNames* names);

// The drivers of [SourceDisksFiles.amd64], then of [SourceDisksFiles]: every line whose field 7
// is exactly "x" and whose field 13 names a line of [Directories] with a field 1 is added at the
// end of the list as "<directory>\<file>", its service name the file name without its last four
// characters, without group, error control 1 and no tag. False when memory ran out (the drivers
// added so far stay).
bool AddSetupBootDrivers(const InfFile* file, ListLink* head);

// Points the loader block at its setup block and marks it as a setup boot.
void PrepareSetupBlock(SystemBlock* block);

// The load operation of "PeloraSetup" and "KivanosSetup". Answers a status when the boot
// failed (the menu comes back); does not return when it succeeds.
uint32_t BootSetupEntry(int argc, char** argv);
// The same as a boot type's load operation of the boot manager.
void BootSetupLoad(int argc, char** argv, char** envp);

inline constexpr char kTxtSetupErrorFormat[] = "Hata / Error: %s, satir / line %lu";
inline constexpr char kTxtSetupMissingMessage[] =
    "txtsetup.sif acilamadi.\nFailed to open txtsetup.sif";
