// SHA-256 digests as the preparer shows and compares them, and the work that runs beside a
// transfer: the one background worker of the download's, the image's and the read-back's hash
// and of the image copy's writes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/sha256.h"

namespace pb {

// A digest as 64 lower-case hexadecimal characters.
std::string Onaltilik(const Sha256Ozeti& Ozet);

// Hands blocks to one function on a thread of its own, in the order they are handed over, so
// that producing the next block (reading it from the network, a file or the stick) overlaps
// consuming this one (hashing it, writing it). The caller owns the blocks' memory and reuses a
// block only once Bekle says it is done with. A failure of the function on the worker thread is
// kept, the blocks after it are dropped, and it is raised on the caller's thread by Ekle or
// Bekle; the worker itself never lets an exception escape.
class TArkaPlanIsci {
 public:
  using Islev = std::function<void(const void* Veri, size_t Boy)>;
  explicit TArkaPlanIsci(Islev Isle);
  // Waits for the block being consumed (not for those still queued) and stops the thread.
  ~TArkaPlanIsci();
  TArkaPlanIsci(const TArkaPlanIsci&) = delete;
  TArkaPlanIsci& operator=(const TArkaPlanIsci&) = delete;

  // Queues boy bytes at veri; the memory must stay untouched until Bekle lets it go.
  void Ekle(const void* Veri, size_t Boy);
  // Waits until no more than Kalan of the blocks handed over are still queued or being
  // consumed (the older ones are done with).
  void Bekle(size_t Kalan = 0);

 private:
  struct Blok {
    const void* Veri;
    size_t Boy;
  };
  void Calis();
  void HatayiIlet();

  Islev FIsle;
  std::mutex FKilit;
  std::condition_variable FSinyal;
  std::deque<Blok> FSira;
  size_t FIslenen = 0;  // blocks queued or being consumed
  bool FDur = false;
  std::exception_ptr FHata;
  std::thread FIsci;  // last: starts once everything above exists
};

// Hashes blocks on a thread of its own (see TArkaPlanIsci).
class TArkaPlanOzeti {
 public:
  TArkaPlanOzeti();
  // With a hash of the caller's (tests hand in one that fails).
  explicit TArkaPlanOzeti(std::unique_ptr<Sha256Hesabi> Hesap);

  void Ekle(const void* Veri, size_t Boy) { FIsci.Ekle(Veri, Boy); }
  void Bekle(size_t Kalan = 0) { FIsci.Bekle(Kalan); }
  // Waits for every block and returns the digest of all of them.
  std::string Bitir();

 private:
  std::unique_ptr<Sha256Hesabi> FHesap;
  TArkaPlanIsci FIsci;  // after the hash: stops before it goes
};

}  // namespace pb
