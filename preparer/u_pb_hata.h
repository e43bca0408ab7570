// The preparer's failure signals. Failures carry the finished Turkish text for the user;
// system failures also carry the system's error code and text. A cancel request travels as
// a separate, silent signal that is never shown as an error.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace pb {

// The general failure: its what() is the finished user text (UTF-8).
class EHata : public std::runtime_error {
 public:
  explicit EHata(const std::string& metin) : std::runtime_error(metin) {}
  // The kind of failure, as the job's log line names it.
  virtual const char* TurAdi() const noexcept { return "EHata"; }
};

// A failure of an operating-system call: the text already holds the system's code and text.
class ESistemHatasi : public EHata {
 public:
  ESistemHatasi(const std::string& metin, uint32_t kod) : EHata(metin), Kod(kod) {}
  const char* TurAdi() const noexcept override { return "ESistemHatasi"; }
  uint32_t Kod;
};

// The silent cancel signal: raised where a cancel request is noticed, caught by the job.
struct EVazgecildi {};

}  // namespace pb
