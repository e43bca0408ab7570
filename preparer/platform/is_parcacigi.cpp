#include "platform/is_parcacigi.h"

#include "platform/platform.h"

namespace pb {

void TIsParcacigi::Baslat() {
  FIplik = std::thread([this] {
    // Exceptions are Execute's own business; one that escapes must not take the process down
    // before the end handler has run.
    try {
      Execute();
    } catch (...) {
    }
    // After this post the thread touches nothing of the object: the UI thread may free it at
    // any moment from here on.
    SistemAl().ArayuzeGonder([this] {
      if (Bittiginde) Bittiginde(*this);
      delete this;
    });
  });
}

TIsParcacigi::~TIsParcacigi() {
  if (!FIplik.joinable()) return;
  // A UI queue that runs posts at once (as some tests use) deletes the object on its own thread.
  if (FIplik.get_id() == std::this_thread::get_id())
    FIplik.detach();
  else
    FIplik.join();
}

}  // namespace pb
