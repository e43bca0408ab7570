#include "platform/cagri_kuyrugu.h"

namespace pb {

void TCagriKuyrugu::Ekle(std::function<void()> Cagri) {
  bool cal = false;
  {
    std::lock_guard<std::mutex> k(FKilit);
    FCagrilar.push_back(std::move(Cagri));
    cal = !FZilBekliyor;
    FZilBekliyor = true;
  }
  if (cal) ZilCal();
}

void TCagriKuyrugu::ZilCal() {
  if (FZil && FZil()) return;
  // Not rung: the calls wait for the next post or the UI thread's periodic check.
  std::lock_guard<std::mutex> k(FKilit);
  FZilBekliyor = false;
}

void TCagriKuyrugu::Isle() {
  {
    std::lock_guard<std::mutex> k(FKilit);
    FZilBekliyor = false;  // this is the doorbell's run
  }
  for (;;) {
    std::function<void()> cagri;
    bool cal = false;
    {
      std::lock_guard<std::mutex> k(FKilit);
      if (FCagrilar.empty()) return;
      cagri = std::move(FCagrilar.front());
      FCagrilar.pop_front();
      // More calls behind this one: ring, so that a message loop inside this call runs them.
      if (!FCagrilar.empty() && !FZilBekliyor) {
        FZilBekliyor = true;
        cal = true;
      }
    }
    if (cal) ZilCal();
    if (cagri) cagri();
  }
}

size_t TCagriKuyrugu::Bekleyen() {
  std::lock_guard<std::mutex> k(FKilit);
  return FCagrilar.size();
}

}  // namespace pb
