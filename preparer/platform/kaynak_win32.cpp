/*
 * Finds a named raw-data resource in the running program and copies its bytes into a string, which
 * stays empty when a step fails.
 */
#include <windows.h>

#include "platform/kaynak.h"
#include "platform/metin_win32.h"

namespace pb {

std::string KaynakOku(const std::string& ad) {
  HRSRC bilgi = FindResourceW(nullptr, Genis(ad).c_str(), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  if (!bilgi) return {};
  HGLOBAL yuk = LoadResource(nullptr, bilgi);
  DWORD boyut = SizeofResource(nullptr, bilgi);
  const void* veri = yuk ? LockResource(yuk) : nullptr;
  if (!veri || boyut == 0) return {};
  return std::string(static_cast<const char*>(veri), boyut);
}

}  // namespace pb
