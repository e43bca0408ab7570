// SHA-256 digests as the preparer shows and compares them, and the hash that runs beside a
// transfer: the one background hasher of the download, the image's hash and the read-back.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/sha256.h"

namespace pb {

// A digest as 64 lower-case hexadecimal characters.
std::string Onaltilik(const Sha256Ozeti& Ozet);

// Hashes blocks on a thread of its own, in the order they are handed over, so that reading the
// next block (from the network, a file or the stick) overlaps hashing this one. The caller owns
// the blocks' memory and reuses a block only once Bekle says it is done with. A failure of the
// hash on the worker thread is kept and raised on the caller's thread by Bekle or Bitir; the
// worker itself never lets an exception escape.
class TArkaPlanOzeti {
 public:
  TArkaPlanOzeti();
  // With a hash of the caller's (tests hand in one that fails).
  explicit TArkaPlanOzeti(std::unique_ptr<Sha256Hesabi> Hesap);
  ~TArkaPlanOzeti();
  TArkaPlanOzeti(const TArkaPlanOzeti&) = delete;
  TArkaPlanOzeti& operator=(const TArkaPlanOzeti&) = delete;

  // Queues boy bytes at veri; the memory must stay untouched until Bekle lets it go.
  void Ekle(const void* Veri, size_t Boy);
  // Waits until no more than Kalan of the blocks handed over are still queued or being hashed
  // (the older ones are done with).
  void Bekle(size_t Kalan = 0);
  // Waits for every block and returns the digest of all of them.
  std::string Bitir();

 private:
  struct Blok {
    const void* Veri;
    size_t Boy;
  };
  void Calis();
  void HatayiIlet();

  std::unique_ptr<Sha256Hesabi> FHesap;
  std::mutex FKilit;
  std::condition_variable FSinyal;
  std::deque<Blok> FSira;
  size_t FIslenen = 0;  // blocks queued or being hashed
  bool FDur = false;
  std::exception_ptr FHata;
  std::thread FIsci;  // last: starts once everything above exists
};

}  // namespace pb
