// Ordinary files, read or written from start to end: what the download and the hashing of an
// image need. Every operation that can fail gives the system's error code (0 = success); the
// text for a code comes from HataMetni.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace pb {

// An open file. Destroying it closes it (without reporting a close error: call Kapat for that).
class AcikDosya {
 public:
  virtual ~AcikDosya() = default;
  // Reads up to uzunluk bytes from the current position; okunan == 0 at the end of the file.
  virtual uint32_t Oku(void* hedef, size_t uzunluk, size_t& okunan) = 0;
  // Writes all the bytes at the current position.
  virtual uint32_t Yaz(const void* kaynak, size_t uzunluk) = 0;
  // Closes the file and reports what the close said (a late write error shows here).
  virtual uint32_t Kapat() = 0;
};

class Dosyalar {
 public:
  virtual ~Dosyalar() = default;
  // Opens an existing file for reading from the start. Others may read it meanwhile but not
  // write it (Windows enforces this; Linux has no mandatory sharing modes).
  virtual std::unique_ptr<AcikDosya> OkumakIcinAc(const std::string& yol, uint32_t& hata) = 0;
  // Creates the file for writing, replacing an existing file of that name.
  virtual std::unique_ptr<AcikDosya> YazmakIcinOlustur(const std::string& yol, uint32_t& hata) = 0;
  // True when a regular file (not a folder) is at the path; its length in boyut.
  virtual bool DosyaVar(const std::string& yol, int64_t& boyut) = 0;
  virtual uint32_t Sil(const std::string& yol) = 0;
  // Gives the file eski the name yeni, replacing a file of that name.
  virtual uint32_t AdDegistir(const std::string& eski, const std::string& yeni) = 0;
  // The system's text for an error code, without a trailing line end.
  virtual std::string HataMetni(uint32_t kod) = 0;
};

Dosyalar& DosyalarAl();
void DosyalarAyarla(Dosyalar* dosyalar);  // nullptr: back to the real implementation

// The real implementation of this build (Win32 or Linux).
Dosyalar& GercekDosyalar();

}  // namespace pb
