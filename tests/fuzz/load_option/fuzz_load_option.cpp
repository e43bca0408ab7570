// Fuzz target: a random load option matched against a partition GUID and a file path. Whatever
// the option says, the match ends and reads nothing outside the option's bytes (the option is
// an exact-size heap copy, so AddressSanitizer sees any read past it).
//
// Input: 16 bytes of partition signature, one byte n, n bytes of EfiPath (a NUL ends it
// early), then the option. The firmware reads at most 1,024 bytes of an option; longer inputs
// are cut there as the loader would never see more.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "select/chainload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 17) return 0;
  uint8_t guid[16];
  memcpy(guid, data, 16);
  size_t pathLength = data[16];
  if (size - 17 < pathLength) return 0;
  std::string efiPath(reinterpret_cast<const char*>(data + 17), pathLength);
  efiPath = efiPath.c_str();  // up to the first NUL
  const uint8_t* option = data + 17 + pathLength;
  size_t optionSize = size - 17 - pathLength;
  if (optionSize > 1024) optionSize = 1024;
  std::vector<uint8_t> copy(option, option + optionSize);
  (void)LoadOptionMatches(copy.data(), copy.size(), guid, efiPath.c_str());
  return 0;
}
