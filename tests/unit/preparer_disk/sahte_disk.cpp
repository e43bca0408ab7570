/*
 * An in-memory disk layer for tests: constructing it hands it to the code under test through
 * pb::DiskAyarla, and the lists a test fills in decide what each call answers. Opening gives a
 * number that keys a Nesne in acik_, which says whether the handle is a drive, a volume or the
 * system device; later calls look it up there, and several refuse the wrong kind. Calls of
 * interest leave a text in Olaylar in the order they came, so tests can check sequences. Written
 * data goes to Icerik in 512-byte sectors, from which Oku and the volume serial number are served.
 */
#include "sahte_disk.h"

#include <cstdlib>
#include <cstring>

#include "u_pb_fat32.h"

namespace pbtest {

SahteDisk::SahteDisk() { pb::DiskAyarla(this); }
// Clears the registration without checking who holds it, so the lifetimes of two of these must not
// overlap.
SahteDisk::~SahteDisk() { pb::DiskAyarla(nullptr); }

// The name a handle has in Olaylar; "?" once it is closed, so it must be asked for before the
// handle is erased.
std::string SahteDisk::Ad(pb::DiskTutamaci h) const {
  auto i = acik_.find(h);
  if (i == acik_.end()) return "?";
  switch (i->second.Tur) {
    case Nesne::Surucu:
      return std::to_string(i->second.Numara);
    case Nesne::Birim:
      return BirimListesi[i->second.Sira].Yol;
    case Nesne::Sistem:
      return "sistem";
  }
  return "?";
}

SahteDisk::Nesne* SahteDisk::Bul(pb::DiskTutamaci h) {
  auto i = acik_.find(h);
  return i == acik_.end() ? nullptr : &i->second;
}

pb::DiskTutamaci SahteDisk::FizikselDiskAc(int numara, bool yazma) {
  // Logged before the checks, so a refused open shows too and a missing "ac 0 " proves that drive
  // 0 was not tried.
  Olaylar.push_back("ac " + std::to_string(numara) + (yazma ? " yaz" : " oku"));
  auto s = Suruculer.find(numara);
  if (s == Suruculer.end() || !s->second.Acilir || (yazma && !s->second.YazmaIcinAcilir)) {
    Hata();
    return pb::kGecersizTutamac;
  }
  acik_[sonraki_] = {Nesne::Surucu, numara};
  return sonraki_++;
}

pb::DiskTutamaci SahteDisk::AygitAc(const std::string& yol, pb::Erisim erisim) {
  if (!SistemYolu.empty() && yol == SistemYolu) {
    if (!SistemAcilir) {
      Hata();
      return pb::kGecersizTutamac;
    }
    Nesne n{Nesne::Sistem, SistemNumarasi};
    // Neither the opening nor the closing of the system device is logged.
    n.Kaydet = false;
    acik_[sonraki_] = n;
    return sonraki_++;
  }
  for (size_t i = 0; i < BirimListesi.size(); ++i) {
    const SahteBirim& b = BirimListesi[i];
    // Volumes are listed with a trailing slash but opened without it: "V1" opens "V1/".
    if (b.Yol != yol + "/") continue;
    if (!b.Acilir || (erisim == pb::Erisim::OkumaYazma && !b.YazmaIcinAcilir)) {
      Hata();
      return pb::kGecersizTutamac;
    }
    if (erisim == pb::Erisim::OkumaYazma) Olaylar.push_back("ac " + b.Yol);
    Nesne n{Nesne::Birim, static_cast<int>(b.Numara)};
    // An index into BirimListesi, so the list must not be reordered or shortened while the handle
    // is open.
    n.Sira = i;
    n.Kaydet = erisim == pb::Erisim::OkumaYazma;
    acik_[sonraki_] = n;
    return sonraki_++;
  }
  Hata();
  return pb::kGecersizTutamac;
}

void SahteDisk::Kapat(pb::DiskTutamaci h) {
  Nesne* n = Bul(h);
  if (n && n->Kaydet) Olaylar.push_back("kapat " + Ad(h));
  acik_.erase(h);
}

bool SahteDisk::AygitTanimiAl(pb::DiskTutamaci h, uint8_t* tampon) {
  Nesne* n = Bul(h);
  if (!n || n->Tur != Nesne::Surucu) return Hata();
  const SahteSurucu& s = Suruculer[n->Numara];
  if (!s.TanimVar) return Hata();
  if (s.HamTanim) {
    std::memcpy(tampon, s.HamTanim->data(), std::min<size_t>(s.HamTanim->size(), 1024));
    return true;
  }
  // Offsets left at 0 mean no text. No zero byte is written after the texts, so their end depends
  // on what the caller's buffer already held.
  pb::AygitTanimlayici t{};
  t.Surum = t.Boy = sizeof t;
  t.VeriYolu = s.VeriYolu;
  if (!s.Satici.empty()) {
    t.SaticiOfseti = 100;
    std::memcpy(tampon + 100, s.Satici.data(), s.Satici.size());
  }
  if (!s.Urun.empty()) {
    t.UrunOfseti = 200;
    std::memcpy(tampon + 200, s.Urun.data(), s.Urun.size());
  }
  std::memcpy(tampon, &t, sizeof t);
  return true;
}

bool SahteDisk::UzunlukAl(pb::DiskTutamaci h, int64_t& uzunluk) {
  Nesne* n = Bul(h);
  if (!n || n->Tur != Nesne::Surucu) return Hata();
  Olaylar.push_back("uzunluk " + std::to_string(n->Numara));
  const SahteSurucu& s = Suruculer[n->Numara];
  if (!s.UzunlukVar) return Hata();
  uzunluk = s.Uzunluk;
  return true;
}

bool SahteDisk::AygitNumarasiAl(pb::DiskTutamaci h, pb::AygitNumarasi& numara) {
  Nesne* n = Bul(h);
  if (!n) return Hata();
  if (n->Tur == Nesne::Birim) {
    const SahteBirim& b = BirimListesi[n->Sira];
    numara = {7, b.Numara, b.Bolum};
  } else {
    numara = {7, static_cast<uint32_t>(n->Numara), 0};
  }
  return true;
}

bool SahteDisk::GeometriAl(pb::DiskTutamaci h, pb::DiskGeometrisi& g) {
  Nesne* n = Bul(h);
  if (!n || n->Tur != Nesne::Surucu) return Hata();
  const SahteSurucu& s = Suruculer[n->Numara];
  if (!s.GeometriVar) return Hata();
  g.KesimBoyu = s.KesimBoyu;
  // A negative GeometriBoyu means the same size as Uzunluk; 0 is reported as 0.
  g.Boyut = s.GeometriBoyu >= 0 ? s.GeometriBoyu : s.Uzunluk;
  return true;
}

std::vector<std::string> SahteDisk::Birimler() {
  std::vector<std::string> s;
  for (const SahteBirim& b : BirimListesi) s.push_back(b.Yol);
  return s;
}

// KilitDenemesi is the first attempt that succeeds: with 5, four fail and the fifth locks; with 0
// none does. Attempts are counted per handle, so reopening the volume starts again.
bool SahteDisk::BirimKilitle(pb::DiskTutamaci h) {
  Nesne* n = Bul(h);
  if (!n || n->Tur != Nesne::Birim) return Hata();
  const SahteBirim& b = BirimListesi[n->Sira];
  ++n->Deneme;
  Olaylar.push_back("kilitle " + b.Yol);
  if (b.KilitDenemesi == 0 || n->Deneme < b.KilitDenemesi) return Hata();
  return true;
}

void SahteDisk::BirimiAyir(pb::DiskTutamaci h) { Olaylar.push_back("ayir " + Ad(h)); }
void SahteDisk::BirimKilidiniAc(pb::DiskTutamaci h) { Olaylar.push_back("kilidiac " + Ad(h)); }

bool SahteDisk::DosyaninDiskleri(const std::string& yol, std::vector<int>& numaralar) {
  auto i = DosyaDiskleri.find(yol);
  if (i == DosyaDiskleri.end()) return Hata();
  numaralar = i->second;
  return true;
}

bool SahteDisk::DiskiSahiplen(int numara) {
  Olaylar.push_back("sahiplen " + std::to_string(numara));
  return !SahiplikReddi || Hata();
}

void SahteDisk::DiskSahipliginiBirak(int numara) {
  Olaylar.push_back("birak " + std::to_string(numara));
}

bool SahteDisk::DosyaSistemiAdi(const std::string& birimYolu, std::string& ad, uint32_t& seri) {
  Olaylar.push_back("dosyasistemi " + birimYolu);
  for (const SahteBirim& b : BirimListesi) {
    if (b.Yol != birimYolu) continue;
    // Each query of a path moves one step on, failed ones included, and the last entry then
    // repeats: {"", "RAW", "fat32"} fails, gives RAW, then fat32 from the third query on. The
    // serial numbers follow the same step.
    int sira = fsSorgusu_[birimYolu]++;
    if (b.DosyaSistemleri.empty()) return Hata();
    const std::string& s = b.DosyaSistemleri[std::min<size_t>(static_cast<size_t>(sira),
                                                              b.DosyaSistemleri.size() - 1)];
    if (s.empty()) return Hata();
    ad = s;
    // Without listed serials the number comes from the sector written at 1 MiB, or is 0 if nothing
    // was written there.
    if (b.SeriNolari.empty())
      seri = pb::fat32::Oku32(Oku(1048576, 512).data() + 67);
    else
      seri = b.SeriNolari[std::min<size_t>(static_cast<size_t>(sira), b.SeriNolari.size() - 1)];
    return true;
  }
  return Hata();
}

bool SahteDisk::KonumAyarla(pb::DiskTutamaci h, int64_t ofset) {
  Nesne* n = Bul(h);
  if (!n || n->Tur != Nesne::Surucu) return Hata();
  Olaylar.push_back("konum " + std::to_string(ofset));
  if (KonumHatasi || ofset < 0) return Hata();
  n->Konum = ofset;
  return true;
}

bool SahteDisk::Yaz(pb::DiskTutamaci h, const void* veri, uint32_t boy, uint32_t& yazilan) {
  yazilan = 0;
  Nesne* n = Bul(h);
  if (!n || n->Tur != Nesne::Surucu) return Hata();
  ++yazmaSayisi_;
  Olaylar.push_back("yaz " + std::to_string(n->Konum) + " " + std::to_string(boy));
  Yazimlar.push_back({n->Konum, boy, reinterpret_cast<uintptr_t>(veri) % 4096 == 0});
  uint32_t yazilacak = boy;
  // YazmaHatasi counts writes from 1 over all handles. With KisaYazim that write succeeds but
  // drops its last 512 bytes.
  if (YazmaHatasi == yazmaSayisi_) {
    if (!KisaYazim) return Hata();
    yazilacak = boy - 512;
    // A call that succeeds sets no error: the last one is an older call's.
    sonHata_ = HataKodu;
  }
  const uint8_t* p = static_cast<const uint8_t*>(veri);
  // Zero sectors are erased, not stored, so a missing key reads as zeros: 1024 bytes at 4096 with
  // an empty second half set key 4096 and remove 4608.
  for (uint32_t i = 0; i + 512 <= yazilacak; i += 512) {
    int64_t o = n->Konum + i;
    bool sifir = true;
    for (int j = 0; j < 512 && sifir; ++j) sifir = p[i + j] == 0;
    if (sifir)
      Icerik.erase(o);
    else
      Icerik[o].assign(p + i, p + i + 512);
  }
  n->Konum += yazilacak;
  yazilan = yazilacak;
  return true;
}

bool SahteDisk::Bosalt(pb::DiskTutamaci h) {
  Olaylar.push_back("bosalt " + Ad(h));
  return BosaltmaHatasi ? Hata() : true;
}

void SahteDisk::BolumTablosunuYenile(pb::DiskTutamaci h) { Olaylar.push_back("yenile " + Ad(h)); }

void* SahteDisk::SayfaAyir(size_t boy) {
  if (SayfaAyrilamaz) {
    sonHata_ = 8;
    return nullptr;
  }
  Olaylar.push_back("tampon-ayir");
  // Page alignment is what Yaz records in Yazimlar; the block must go back through std::free, as
  // SayfaBirak does.
  return std::aligned_alloc(4096, boy);
}

void SahteDisk::SayfaBirak(void* bellek, size_t) {
  Olaylar.push_back("tampon-birak");
  std::free(bellek);
}

// Finds only sectors whose key is exactly ofset plus a multiple of 512, so ofset must line up with
// the writes. The last piece may be partial: 600 bytes are 512 and 88.
std::vector<uint8_t> SahteDisk::Oku(int64_t ofset, size_t boy) const {
  std::vector<uint8_t> v(boy, 0);
  for (size_t i = 0; i < boy; i += 512) {
    auto p = Icerik.find(ofset + static_cast<int64_t>(i));
    if (p != Icerik.end())
      std::memcpy(v.data() + i, p->second.data(), std::min<size_t>(512, boy - i));
  }
  return v;
}

}  // namespace pbtest
