// PeloraBellek: the Windows program file. Writes the start line, readies the queue of calls to
// the UI thread, creates the main window and runs the message loop until it closes.
#include <windows.h>

#include <cstdlib>
#include <ctime>

#include "platform/platform.h"
#include "platform/ui_queue_win32.h"
#include "u_pb_form.h"
#include "u_pb_gunluk.h"

int WINAPI wWinMain(HINSTANCE Ornek, HINSTANCE, PWSTR, int Gosterim) {
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  pb::Gunluk("--- Pelora Razada Vurezeruzur basladi: " + pb::SistemAl().ProgramYolu());
  pb::ArayuzKuyruguKur();
  // The main window is the application's only top-level window: its caption is the application
  // title and it owns the taskbar button.
  return pb::UygulamaCalistir(Ornek, Gosterim);
}
