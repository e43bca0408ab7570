// The file-system readers of the loader, in the order the file layer asks them: ISO 9660,
// FAT, btrfs, NTFS, ext2. Each Probe takes the handle of an open device and answers the
// reader's operation table when it recognises the volume, or null ("not mine"); each
// VolumeBytes answers the size of a volume the reader has mounted under that device handle;
// each Release frees what the reader keeps for that volume (the file layer lets go of volumes
// that the installed-system scan only probed).
#pragma once

#include <stdint.h>

#include "lib/fs/fs.h"

// Service name "cdfs".
const DeviceOps* IsoProbe(uint32_t deviceHandle);
uint64_t IsoVolumeBytes(uint32_t deviceHandle);
void IsoReleaseVolume(uint32_t deviceHandle);

// Service names "fastfat" (FAT12/16/32) and "vfatfs" (FATX).
const DeviceOps* FatProbe(uint32_t deviceHandle);
uint64_t FatVolumeBytes(uint32_t deviceHandle);
// Release frees the FAT cache, the kept directories and the record of the volume.
void FatReleaseVolume(uint32_t deviceHandle);

// Service name "btrfs".
const DeviceOps* BtrfsProbe(uint32_t deviceHandle);
uint64_t BtrfsVolumeBytes(uint32_t deviceHandle);

// Service name "ntfs".
const DeviceOps* NtfsProbe(uint32_t deviceHandle);
uint64_t NtfsVolumeBytes(uint32_t deviceHandle);
void NtfsReleaseVolume(uint32_t deviceHandle);

// Service name "ext2fs".
const DeviceOps* Ext2Probe(uint32_t deviceHandle);
uint64_t Ext2VolumeBytes(uint32_t deviceHandle);
