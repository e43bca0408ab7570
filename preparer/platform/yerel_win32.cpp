// Win32 implementation of the locale settings: the user's default locale and the ANSI code page.
#include <windows.h>

#include "platform/metin_win32.h"
#include "platform/yerel.h"

namespace pb {

namespace {

class WinYerel final : public Yerel {
 public:
  std::string OndalikAyiraci() override {
    wchar_t ayirac[8] = {};
    int n = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, ayirac, 8);
    // The returned count includes the terminating null: "," gives 2, so one character is
    // converted. 0 means failure and 1 an empty separator; both fall back to a point.
    if (n <= 1) return ".";
    return Dar(ayirac, static_cast<size_t>(n - 1));
  }

  std::string AnsiCoz(const std::string& baytlar) override {
    // MultiByteToWideChar fails on a zero length, so empty input returns before the call.
    if (baytlar.empty()) return {};
    int n = MultiByteToWideChar(CP_ACP, 0, baytlar.data(), static_cast<int>(baytlar.size()),
                                nullptr, 0);
    std::wstring g(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, baytlar.data(), static_cast<int>(baytlar.size()), g.data(), n);
    return Dar(g);
  }

  std::string AnsiyeCevir(const std::string& metin) override {
    std::wstring g = Genis(metin);
    if (g.empty()) return {};
    // With a null buffer and zero size this call only measures. The explicit input length keeps a
    // terminator out of the count, so the second call fills the string exactly.
    int n = WideCharToMultiByte(CP_ACP, 0, g.data(), static_cast<int>(g.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, g.data(), static_cast<int>(g.size()), s.data(), n, nullptr,
                        nullptr);
    return s;
  }
};

}  // namespace

Yerel& GercekYerel() {
  static WinYerel yerel;
  return yerel;
}

}  // namespace pb
