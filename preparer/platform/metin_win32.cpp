/*
 * Converts text between UTF-8 and UTF-16 in two passes: the first call only measures the result,
 * the second fills a string of exactly that length.
 */
#include "platform/metin_win32.h"

#include <windows.h>

namespace pb {

std::wstring Genis(const std::string& utf8) {
  // The API rejects a zero length, so empty text returns early.
  if (utf8.empty()) return {};
  // With an explicit length, n counts no terminating null.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring sonuc(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), sonuc.data(), n);
  return sonuc;
}

std::string Dar(const wchar_t* utf16, size_t uzunluk) {
  if (uzunluk == 0) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16, static_cast<int>(uzunluk), nullptr, 0, nullptr,
                              nullptr);
  std::string sonuc(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16, static_cast<int>(uzunluk), sonuc.data(), n, nullptr,
                      nullptr);
  return sonuc;
}

std::string Dar(const std::wstring& utf16) { return Dar(utf16.data(), utf16.size()); }

}  // namespace pb
