// The reader set of the loader, in the order in which a device's volume is offered to them.
// ISO 9660 is asked first: the RAM disk with the boot image, the volume most files are read
// from, is an ISO 9660 volume.
#include "lib/fs/fs.h"
#include "lib/fs/readers.h"

constinit FileSystemReader FileSystemReaders[kFileSystemReaderCount] = {
    {&IsoProbe, &IsoVolumeBytes, {u"cdfs", nullptr}, &IsoReleaseVolume},
    {&FatProbe, &FatVolumeBytes, {u"fastfat", u"vfatfs"}, &FatReleaseVolume},
    {&BtrfsProbe, &BtrfsVolumeBytes, {u"btrfs", nullptr}, nullptr},
    {&NtfsProbe, &NtfsVolumeBytes, {u"ntfs", nullptr}, &NtfsReleaseVolume},
    {&Ext2Probe, &Ext2VolumeBytes, {u"ext2fs", nullptr}, nullptr},
};
