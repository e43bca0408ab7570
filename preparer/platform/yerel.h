// Locale settings of the system that the preparer's texts depend on: the decimal separator of
// size texts, and the ANSI code page in which device texts and volume labels are stored.
#pragma once

#include <string>

namespace pb {

class Yerel {
 public:
  virtual ~Yerel() = default;
  // The decimal separator of the program's default locale settings (UTF-8).
  virtual std::string OndalikAyiraci() = 0;
  // Bytes in the ANSI code page -> UTF-8.
  virtual std::string AnsiCoz(const std::string& baytlar) = 0;
  // UTF-8 -> bytes in the ANSI code page; a character that the code page lacks becomes '?'.
  virtual std::string AnsiyeCevir(const std::string& metin) = 0;
};

Yerel& YerelAl();
void YerelAyarla(Yerel* yerel);  // nullptr: back to the real implementation
Yerel& GercekYerel();

}  // namespace pb
