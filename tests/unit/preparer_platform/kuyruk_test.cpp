// The UI call queue of the Windows build, with a doorbell that stands in for PostMessage: it
// can refuse (a full message queue) and it only records, as a real post does; the test plays
// the UI thread by running Isle when a doorbell or the periodic check is due.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/cagri_kuyrugu.h"

namespace pb {
namespace {

struct Zil {
  int Reddet = 0;  // refuse the next n doorbells
  int Calinan = 0;
  int Bekleyen = 0;  // rung and not yet handled
  bool operator()() {
    if (Reddet > 0) {
      --Reddet;
      return false;
    }
    ++Calinan;
    ++Bekleyen;
    return true;
  }
};

TEST(CagriKuyrugu, RefusedDoorbellsLoseNothingAndKeepTheOrder) {
  Zil zil;
  TCagriKuyrugu kuyruk([&] { return zil(); });
  std::vector<int> calisan;
  zil.Reddet = 1;
  kuyruk.Ekle([&] { calisan.push_back(1); });  // doorbell refused: the call waits
  EXPECT_EQ(zil.Bekleyen, 0);
  kuyruk.Ekle([&] { calisan.push_back(2); });  // rings again
  kuyruk.Ekle([&] { calisan.push_back(3); });  // one doorbell is enough
  EXPECT_EQ(zil.Bekleyen, 1);
  zil.Bekleyen = 0;
  kuyruk.Isle();
  EXPECT_EQ(calisan, (std::vector<int>{1, 2, 3}));

  // Every doorbell refused: the periodic check alone runs them.
  zil.Reddet = 1000;
  for (int i = 4; i <= 6; ++i) kuyruk.Ekle([&, i] { calisan.push_back(i); });
  EXPECT_EQ(kuyruk.Bekleyen(), 3u);
  kuyruk.Isle();
  EXPECT_EQ(calisan, (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

// A call that runs a message loop (a message box, the wait for the job's end) lets the calls
// behind it run inside that loop, in order, and none of them twice.
TEST(CagriKuyrugu, CallsBehindARunningCallRunInsideItsLoop) {
  Zil zil;
  TCagriKuyrugu kuyruk([&] { return zil(); });
  std::vector<int> calisan;
  kuyruk.Ekle([&] {
    calisan.push_back(1);
    ASSERT_GT(zil.Bekleyen, 0);  // the calls behind rang
    zil.Bekleyen = 0;
    kuyruk.Isle();  // the inner message loop dispatches the doorbell
    calisan.push_back(-1);
  });
  kuyruk.Ekle([&] { calisan.push_back(2); });
  kuyruk.Ekle([&] { calisan.push_back(3); });
  zil.Bekleyen = 0;
  kuyruk.Isle();
  EXPECT_EQ(calisan, (std::vector<int>{1, 2, 3, -1}));
  EXPECT_EQ(kuyruk.Bekleyen(), 0u);
}

// Posting from several threads while the UI thread drains, with doorbells refused now and then:
// every call runs once, each thread's calls in its order, and never more than one doorbell is
// outstanding (the message queue cannot be flooded by ours).
TEST(CagriKuyrugu, ManyPostersNothingLostNothingOvertaken) {
  std::atomic<int> bekleyenZil{0};
  std::atomic<int> enCok{0};
  std::atomic<int> sayac{0};
  TCagriKuyrugu kuyruk([&] {
    if (sayac.fetch_add(1) % 7 == 3) return false;
    int n = bekleyenZil.fetch_add(1) + 1;
    int e = enCok.load();
    while (n > e && !enCok.compare_exchange_weak(e, n)) {
    }
    return true;
  });
  constexpr int kIplik = 4, kCagri = 20000;
  std::vector<std::vector<int>> gorulen(kIplik);
  std::vector<std::thread> iplikler;
  for (int t = 0; t < kIplik; ++t)
    iplikler.emplace_back([&, t] {
      for (int i = 0; i < kCagri; ++i) kuyruk.Ekle([&, t, i] { gorulen[t].push_back(i); });
    });
  std::atomic<bool> bitti{false};
  std::thread ui([&] {
    while (!bitti.load() || kuyruk.Bekleyen() > 0) {
      // Each round handles the doorbells rung so far, or is the periodic check.
      bekleyenZil.store(0);
      kuyruk.Isle();
      std::this_thread::yield();
    }
  });
  for (auto& i : iplikler) i.join();
  bitti = true;
  ui.join();
  for (int t = 0; t < kIplik; ++t) {
    ASSERT_EQ(gorulen[t].size(), static_cast<size_t>(kCagri)) << t;
    for (int i = 0; i < kCagri; ++i) ASSERT_EQ(gorulen[t][i], i) << t;
  }
  // One doorbell of the queue, plus one being rung while the last was being handled.
  EXPECT_LE(enCok.load(), 2);
}

}  // namespace
}  // namespace pb
