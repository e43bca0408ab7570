// UTF-8 <-> UTF-16 at the Win32 API boundary.
#pragma once

#include <string>

namespace pb {

std::wstring Genis(const std::string& utf8);
std::string Dar(const std::wstring& utf16);
std::string Dar(const wchar_t* utf16, size_t uzunluk);

}  // namespace pb
