// The worker thread of the preparer: created suspended, started once, and gone by itself after
// its end handler has run on the UI thread.
//
// The end handler is posted to the UI thread through Sistem::ArayuzeGonder when Execute returns,
// like every progress call the worker posted before it, so it runs after all of them. The object
// deletes itself right after the end handler, on the UI thread; it must be created with new.
#pragma once

#include <functional>
#include <thread>

namespace pb {

class TIsParcacigi {
 public:
  using TBitisIslevi = std::function<void(TIsParcacigi& Is)>;

  TIsParcacigi() = default;  // suspended: nothing runs before Baslat
  // Waits for the thread to have ended for good (it has nothing left to do once the end handler
  // was posted), so that nothing of it outlives the object, not even its thread-local state.
  virtual ~TIsParcacigi();
  TIsParcacigi(const TIsParcacigi&) = delete;
  TIsParcacigi& operator=(const TIsParcacigi&) = delete;

  // Runs on the UI thread after Execute has returned; may be empty.
  TBitisIslevi Bittiginde;

  // Starts the thread. Call once.
  void Baslat();

 protected:
  // The thread body.
  virtual void Execute() = 0;

 private:
  std::thread FIplik;
};

}  // namespace pb
