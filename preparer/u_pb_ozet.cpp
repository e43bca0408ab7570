/*
 * Turns digests into hex text and feeds queued blocks to one function on a worker thread. Ekle
 * queues, Calis consumes and Bekle holds the caller back; they share the queue, count and failure
 * under FKilit. The hash class wraps such a worker.
 */
#include "u_pb_ozet.h"

namespace pb {

std::string Onaltilik(const Sha256Ozeti& Ozet) {
  static constexpr char kRakam[] = "0123456789abcdef";
  std::string s(2 * Ozet.size(), '0');
  for (size_t i = 0; i < Ozet.size(); ++i) {
    // High half first: byte 0x3f gives "3f".
    s[2 * i] = kRakam[Ozet[i] >> 4];
    s[2 * i + 1] = kRakam[Ozet[i] & 15];
  }
  return s;
}

TArkaPlanOzeti::TArkaPlanOzeti() : TArkaPlanOzeti(Sha256Baslat()) {}

TArkaPlanOzeti::TArkaPlanOzeti(std::unique_ptr<Sha256Hesabi> Hesap)
    : FHesap(std::move(Hesap)),
      FIsci([h = FHesap.get()](const void* Veri, size_t Boy) { h->Ekle(Veri, Boy); }) {}

std::string TArkaPlanOzeti::Bitir() {
  // The hash may be finished only once the worker has stopped feeding it; a kept failure is raised
  // here instead.
  FIsci.Bekle(0);
  return Onaltilik(FHesap->Bitir());
}

TArkaPlanIsci::TArkaPlanIsci(Islev Isle) : FIsle(std::move(Isle)), FIsci([this] { Calis(); }) {}

TArkaPlanIsci::~TArkaPlanIsci() {
  {
    std::lock_guard<std::mutex> k(FKilit);
    FDur = true;
  }
  FSinyal.notify_all();
  FIsci.join();
}

void TArkaPlanIsci::Ekle(const void* Veri, size_t Boy) {
  {
    std::lock_guard<std::mutex> k(FKilit);
    HatayiIlet();
    FSira.push_back({Veri, Boy});
    // Falls only after consumption, so Bekle still counts a block already taken off the queue.
    ++FIslenen;
  }
  FSinyal.notify_all();
}

void TArkaPlanIsci::Bekle(size_t Kalan) {
  std::unique_lock<std::mutex> k(FKilit);
  FSinyal.wait(k, [&] { return FIslenen <= Kalan || FHata; });
  HatayiIlet();
}

void TArkaPlanIsci::Calis() {
  std::unique_lock<std::mutex> k(FKilit);
  for (;;) {
    FSinyal.wait(k, [this] { return FDur || !FSira.empty(); });
    // Tested before the queue, so stopping abandons queued blocks.
    if (FDur) return;
    const Blok b = FSira.front();
    FSira.pop_front();
    if (!FHata) {
      // Unlocked so Ekle can queue meanwhile.
      k.unlock();
      std::exception_ptr hata;
      try {
        FIsle(b.Veri, b.Boy);
      } catch (...) {
        hata = std::current_exception();
      }
      k.lock();
      if (hata) FHata = hata;
    }
    --FIslenen;
    FSinyal.notify_all();
  }
}

void TArkaPlanIsci::HatayiIlet() {
  // FHata is never cleared, so later calls raise it again.
  if (FHata) std::rethrow_exception(FHata);
}

}  // namespace pb
