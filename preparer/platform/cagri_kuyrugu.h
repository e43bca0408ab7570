// The queue behind Sistem::ArayuzeGonder on Windows, kept apart from the window system so that
// it runs on every build.
//
// Calls wait here, in posting order, until the UI thread runs them; the window system only
// rings a doorbell (a message to the queue window) so that the UI thread looks. At most one
// doorbell is outstanding, so the thread's message queue can never fill up with ours. A
// doorbell that cannot be rung loses nothing: the calls stay queued and the next doorbell or
// the UI thread's periodic check runs them. A call that runs a message loop of its own (a
// message box, a wait for the job's end) lets the calls behind it run inside that loop, still
// in order.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace pb {

class TCagriKuyrugu {
 public:
  // Zil asks the UI thread to call Isle soon; false when the request could not be made.
  explicit TCagriKuyrugu(std::function<bool()> Zil) : FZil(std::move(Zil)) {}

  // Any thread; never waits for the call.
  void Ekle(std::function<void()> Cagri);
  // The UI thread: runs the queued calls one after another, in posting order, until the queue
  // is empty. Safe to enter again from inside a call.
  void Isle();
  size_t Bekleyen();

 private:
  void ZilCal();

  std::function<bool()> FZil;
  std::mutex FKilit;
  std::deque<std::function<void()>> FCagrilar;
  bool FZilBekliyor = false;  // a doorbell is on its way and will run Isle
};

}  // namespace pb
