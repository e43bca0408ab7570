// Linux implementation of the locale settings. Linux has no ANSI code page; the program stands in
// for a Turkish Windows, whose ANSI code page is Windows-1254.
#include <cstdint>
#include <locale>

#include "platform/yerel.h"

namespace pb {

namespace {

// Code points of bytes 0x80-0x9F in Windows-1254 (undefined bytes keep their own value).
constexpr char32_t kUst80[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x008E, 0x008F,
                                 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x009E, 0x0178};

char32_t BaytKodu(uint8_t b) {
  if (b < 0x80) return b;
  if (b < 0xA0) return kUst80[b - 0x80];
  switch (b) {
    case 0xD0:
      return 0x011E;  // Ğ
    case 0xDD:
      return 0x0130;  // İ
    case 0xDE:
      return 0x015E;  // Ş
    case 0xF0:
      return 0x011F;  // ğ
    case 0xFD:
      return 0x0131;  // ı
    case 0xFE:
      return 0x015F;  // ş
    default:
      return b;
  }
}

// The byte of a code point in Windows-1254, or -1 when the code page lacks it.
int KodBayti(char32_t k) {
  for (int b = 0; b < 256; ++b)
    if (BaytKodu(static_cast<uint8_t>(b)) == k) return b;
  return -1;
}

void Utf8Ekle(std::string& s, char32_t k) {
  if (k < 0x80) {
    s += static_cast<char>(k);
  } else if (k < 0x800) {
    s += static_cast<char>(0xC0 | (k >> 6));
    s += static_cast<char>(0x80 | (k & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (k >> 12));
    s += static_cast<char>(0x80 | ((k >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (k & 0x3F));
  }
}

class LinuxYerel final : public Yerel {
 public:
  // Read once: building the user's locale opens and maps every category's file, and a size
  // text is made for each block copied.
  std::string OndalikAyiraci() override {
    static const std::string ayirac = [] {
      try {
        std::locale yerel("");
        return std::string(1, std::use_facet<std::numpunct<char>>(yerel).decimal_point());
      } catch (...) {
        return std::string(".");
      }
    }();
    return ayirac;
  }

  std::string AnsiCoz(const std::string& baytlar) override {
    std::string s;
    for (unsigned char b : baytlar) Utf8Ekle(s, BaytKodu(b));
    return s;
  }

  std::string AnsiyeCevir(const std::string& metin) override {
    std::string s;
    size_t i = 0;
    while (i < metin.size()) {
      unsigned char b = static_cast<unsigned char>(metin[i]);
      char32_t k;
      size_t n;
      if (b < 0x80) {
        k = b, n = 1;
      } else if ((b & 0xE0) == 0xC0) {
        k = b & 0x1F, n = 2;
      } else if ((b & 0xF0) == 0xE0) {
        k = b & 0x0F, n = 3;
      } else if ((b & 0xF8) == 0xF0) {
        k = b & 0x07, n = 4;
      } else {
        s += '?';
        ++i;
        continue;
      }
      bool gecerli = i + n <= metin.size();
      for (size_t j = 1; gecerli && j < n; ++j) {
        unsigned char d = static_cast<unsigned char>(metin[i + j]);
        if ((d & 0xC0) != 0x80) gecerli = false;
        k = (k << 6) | (d & 0x3F);
      }
      if (!gecerli) {
        s += '?';
        ++i;
        continue;
      }
      int bayt = KodBayti(k);
      s += bayt < 0 ? '?' : static_cast<char>(bayt);
      i += n;
    }
    return s;
  }
};

}  // namespace

Yerel& GercekYerel() {
  static LinuxYerel yerel;
  return yerel;
}

}  // namespace pb
