// The UI call queue of the Windows build under Wine: calls posted from worker threads while the
// UI thread does not read its messages (far more than a thread's message queue holds), and one
// posted before the queue window exists, all run on the UI thread once it reads them again, in
// posting order and each once. Prints "tamam" and exits with 0 when they did.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/ui_queue_win32.h"

int wmain() {
  constexpr int kIplik = 2, kCagri = 15000;
  std::vector<std::vector<int>> gorulen(kIplik);
  std::atomic<int> toplam{0};
  bool erken = false;
  const DWORD ui = GetCurrentThreadId();
  bool yanlisIplik = false;
  pb::SistemAl().ArayuzeGonder([&] { erken = true; });
  if (!pb::ArayuzKuyruguKur()) return 2;

  std::vector<std::thread> iplikler;
  for (int t = 0; t < kIplik; ++t)
    iplikler.emplace_back([&, t] {
      for (int i = 0; i < kCagri; ++i)
        pb::SistemAl().ArayuzeGonder([&, t, i] {
          yanlisIplik |= GetCurrentThreadId() != ui;
          gorulen[t].push_back(i);
          ++toplam;
        });
    });
  for (auto& i : iplikler) i.join();  // the UI thread reads nothing meanwhile

  const DWORD bas = GetTickCount();
  while (toplam < kIplik * kCagri && GetTickCount() - bas < 30000) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
  bool sirali = true;
  for (int t = 0; t < kIplik; ++t)
    for (size_t i = 0; i < gorulen[t].size(); ++i) sirali &= gorulen[t][i] == static_cast<int>(i);
  std::printf("calisan %d / %d, erken %d, sirali %d, ui %d\n", toplam.load(), kIplik * kCagri,
              erken, sirali, !yanlisIplik);
  const bool tamam = toplam == kIplik * kCagri && erken && sirali && !yanlisIplik;
  if (tamam) std::printf("tamam\n");
  return tamam ? 0 : 1;
}
