// PeloraBellek: the Windows program file.
#include <windows.h>

#include "platform/platform.h"
#include "platform/ui_queue_win32.h"
#include "u_pb_gunluk.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  pb::Gunluk("--- Pelora Razada Vurezeruzur basladi: " + pb::SistemAl().ProgramYolu());
  pb::ArayuzKuyruguKur();
  return 0;
}
