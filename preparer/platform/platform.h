// The small layer that stands in for the operating system under the preparer.
//
// The job, the formatter, the release logic and the log are written once against these
// interfaces. Each area has one interface, a Win32 implementation (*_win32.cpp), a Linux
// implementation (*_linux.cpp) and, in the tests, fakes that inject faults. The current
// implementation of an area is reached through its accessor; tests swap it with the
// matching Ayarla function and restore the real one by passing nullptr.
//
// Text is UTF-8 in std::string everywhere in this layer; the Win32 implementation converts
// to UTF-16 at each API call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace pb {

// Local wall-clock time, to the millisecond.
struct YerelZaman {
  int Yil, Ay, Gun, Saat, Dakika, Saniye, Milisaniye;
};

// Process, files and paths: what the log, the job and the download need.
class Sistem {
 public:
  virtual ~Sistem() = default;

  // The per-user temporary folder, ending in the path separator.
  virtual std::string GeciciKlasor() = 0;
  // Creates the folder and any missing parents; true when it exists afterwards.
  virtual bool KlasorOlustur(const std::string& yol) = 0;
  // Opens the file for writing with all sharing allowed (creating it when missing), seeks to
  // the end, writes the bytes and closes it. False on any error.
  virtual bool DosyayaEkle(const std::string& yol, const std::string& baytlar) = 0;
  // The operating system's numeric id of the calling thread.
  virtual uint64_t IsParcacigiNo() = 0;
  virtual YerelZaman Simdi() = 0;
  // Full path of the running program file.
  virtual std::string ProgramYolu() = 0;
  // The path separator of this system ('\\' on Windows, '/' on Linux).
  virtual char Ayirac() = 0;

  // Queues a call to run on the UI thread. Calls run in the order in which they were posted;
  // the caller never waits for them.
  virtual void ArayuzeGonder(std::function<void()> cagri) = 0;
};

Sistem& SistemAl();
void SistemAyarla(Sistem* sistem);  // nullptr: back to the real implementation

// The real implementation of this build (Win32 or Linux).
Sistem& GercekSistem();

}  // namespace pb
