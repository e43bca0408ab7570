// Files on the freshly formatted stick: the image copy, the boot files, their folders and the
// unbuffered read-back that verifies them.
//
// Paths are the volume path that the formatter returned (ending in the separator) followed by a
// path inside the volume whose parts are separated by backslashes ("EFI\BOOT\BOOTX64.EFI").
// On Windows the volume path is the system's own and every call is one file call under it. On
// Linux there is no kernel FAT driver to lean on: the implementation writes the FAT32 structures
// itself (platform/fat32_yazici_linux.cpp), on the device or image that the volume lies on.
//
// Every operation that can fail gives the system's error code (0 = success); HataMetni gives the
// system's text for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace pb {

// A file on the volume, open for writing from its start.
class BirimYazmaDosyasi {
 public:
  virtual ~BirimYazmaDosyasi() = default;
  // Gives the file its final length before it is written (the position stays at 0).
  virtual uint32_t OnBoyutla(int64_t boy) = 0;
  // One write call at the current position; yazilan tells how many bytes went out.
  virtual uint32_t Yaz(const void* veri, size_t boy, size_t& yazilan) = 0;
  // Flushes the file's data and its directory entry to the device.
  virtual uint32_t Bosalt() = 0;
  // Closes the file and reports what the close said.
  virtual uint32_t Kapat() = 0;
};

// A file on the volume, open for reading past the system's file cache.
class BirimOkumaDosyasi {
 public:
  virtual ~BirimOkumaDosyasi() = default;
  virtual uint32_t BoyutAl(int64_t& boy) = 0;
  // Reads up to boy bytes (a multiple of 4096) into page-aligned memory from the current
  // position; okunan == 0 at the end of the file.
  virtual uint32_t Oku(void* tampon, size_t boy, size_t& okunan) = 0;
};

class BirimDosyalari {
 public:
  virtual ~BirimDosyalari() = default;
  // Creates the file for writing, exclusively, replacing a file of that name.
  virtual std::unique_ptr<BirimYazmaDosyasi> Olustur(const std::string& yol, uint32_t& hata) = 0;
  // Opens an existing file for unbuffered reading, sharing read access.
  virtual std::unique_ptr<BirimOkumaDosyasi> DogrudanAc(const std::string& yol, uint32_t& hata) = 0;
  // Creates one folder (its parent must exist).
  virtual uint32_t KlasorOlustur(const std::string& yol) = 0;
  // True for the error code that says the file or folder is already there.
  virtual bool ZatenVar(uint32_t kod) = 0;
  virtual std::string HataMetni(uint32_t kod) = 0;
  // The error code of a write that succeeded with fewer bytes than asked: no room left.
  virtual uint32_t KisaYazimHatasi() = 0;

  // Page-aligned memory for unbuffered transfers (nullptr on failure).
  virtual void* SayfaAyir(size_t boy) = 0;
  virtual void SayfaBirak(void* bellek, size_t boy) = 0;
};

BirimDosyalari& BirimDosyalariAl();
void BirimDosyalariAyarla(BirimDosyalari* birim);  // nullptr: back to the real implementation
BirimDosyalari& GercekBirimDosyalari();

}  // namespace pb
