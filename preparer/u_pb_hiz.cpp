#include "u_pb_hiz.h"

#include <cmath>
#include <cstdio>

#include "platform/yerel.h"

namespace pb {

namespace {

// The percentages each transfer covers over the image size: the download, the copy and the
// read-back of the image (the boot files' read-back after it is too short to time).
struct TAktarimBandi {
  TIsAsama Asama;
  int Bas, Son;
};
constexpr TAktarimBandi kBantlar[] = {{iaIndirme, 0, 45}, {iaYazma, 50, 85}, {iaDogrulama, 85, 98}};

const TAktarimBandi* Bant(TIsAsama Asama, int Yuzde) {
  for (const TAktarimBandi& b : kBantlar)
    if (b.Asama == Asama && Yuzde >= b.Bas && Yuzde <= b.Son) return &b;
  return nullptr;
}

// Megabytes (10^6 bytes) a second with one decimal, in the system's decimal separator.
std::string HizMetni(double BaytSaniye) {
  const long onda = std::lround(BaytSaniye / 100000.0);
  return std::to_string(onda / 10) + YerelAl().OndalikAyiraci() + std::to_string(onda % 10) +
         " MB/sn";
}

}  // namespace

std::string SureMetni(double Saniye) {
  const long s = Saniye > 0 ? std::lround(Saniye) : 0;
  char t[32];
  if (s >= 3600)
    std::snprintf(t, sizeof t, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(t, sizeof t, "%ld:%02ld", s / 60, s % 60);
  return t;
}

void TAktarimHizi::Baslat(int64_t Boyut) {
  FBoyut = Boyut;
  FIzleniyor = false;
}

std::string TAktarimHizi::Bildir(TIsAsama Asama, int Yuzde, double Saniye) {
  const TAktarimBandi* b = Bant(Asama, Yuzde);
  if (!b || FBoyut <= 0) {
    FIzleniyor = false;
    return {};
  }
  if (!FIzleniyor || FAsama != Asama) {
    FIzleniyor = true;
    FAsama = Asama;
    FBasSaniye = Saniye;
    FIlkYuzde = Yuzde;
    return {};
  }
  const double gecen = Saniye - FBasSaniye;
  if (Yuzde <= FIlkYuzde || gecen < 0.5) return {};
  const double bant = b->Son - b->Bas;
  const double hiz = (Yuzde - FIlkYuzde) / bant * static_cast<double>(FBoyut) / gecen;
  const double kalan = (b->Son - Yuzde) / bant * static_cast<double>(FBoyut) / hiz;
  return HizMetni(hiz) + "  ·  kalan süre " + SureMetni(kalan);
}

}  // namespace pb
