// The default loader configuration, as the preparer carries it and writes it to sticks.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace loadertest {

inline std::string DefaultIni() {
  const char* source = std::getenv("PELORA_SOURCE");
  std::ifstream in(std::string(source ? source : ".") + "/preparer/resources/sarnvel.ini",
                   std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace loadertest
