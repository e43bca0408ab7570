// What the Linux implementation of the disk area adds for its front end and its file layer.
//
// Drive numbers. The physical disks of the system are the whole block devices under /sys/block
// (not loop, RAM, optical, device-mapper, md or network devices); the first time the table sees
// one it gives it the next free number, which it keeps for the life of the process. The front
// end may register further disks by path: an image file, which stands in for a disk with a
// chosen sector size, or any whole block device (a loop device, for example). So TBellekDisk.Numara
// names the same disk from the list to the formatter, as a drive number does on Windows.
//
// Volume paths. A partition that the kernel shows as a device of its own is named by its device
// node ("/dev/sdb1/"); a whole disk that is mounted without a partition table by its own node
// with partition number 0 ("/dev/sdb/"). A disk whose partitions the kernel does not show (an
// image file, a loop device without partition scan, a kernel without MBR support) has its MBR
// primary partitions read by this layer itself and named as the disk path, '#' and the
// partition number ("/tmp/stick.img#1/"). Like every volume path, each ends in the separator.
#pragma once

#include <cstdint>
#include <string>

namespace pb {

// Makes a whole block device or an image file known as a physical disk and returns its drive
// number. kesimBoyu is the sector size that an image file stands in with (0: 512); a block
// device reports its own. -1 with a Turkish text in hata when the path is neither.
int DiskKaydet(const std::string& yol, uint32_t kesimBoyu, std::string& hata);

// The device node or image path of drive N; empty for an unknown number.
std::string DiskYolu(int numara);

// Where a volume lies: the device or file to open, the volume's byte offset and length in it,
// and the sector size.
struct TBirimKonumu {
  std::string Aygit;
  int64_t Ofset = 0;
  int64_t Boy = 0;
  uint32_t KesimBoyu = 0;
  bool BlokAygiti = false;  // a block device (written with O_DIRECT), not an image file
};
bool BirimKonumuBul(const std::string& birimYolu, TBirimKonumu& konum);

// The bus type of a block device from its sysfs device path, the udev ID_BUS property (may be
// empty) and the type of an MMC card ("SD" or "MMC"; may be empty).
uint32_t VeriYoluSiniflandir(const std::string& sysfsYolu, const std::string& udevVeriYolu,
                             const std::string& mmcTuru);

}  // namespace pb
