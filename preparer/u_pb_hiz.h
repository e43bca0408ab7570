// The speed and the time left of the job's transfers, shown under the status line while the
// image is downloaded, copied to the stick and read back.
//
// The job reports only a stage and a percentage; each transfer covers a fixed band of the
// percentages over the whole image size, so the share of its band that a stage has passed since
// its first report, over the time since then, gives its speed.
#pragma once

#include <cstdint>
#include <string>

#include "u_pb_is.h"

namespace pb {

class TAktarimHizi {
 public:
  // Starts over for a job whose image has Boyut bytes (0 or less: no speed is ever shown).
  void Baslat(int64_t Boyut);
  // One progress report at Saniye seconds of a steady clock; the speed text for it, or empty
  // outside the transfer bands and until the stage has moved on for half a second.
  std::string Bildir(TIsAsama Asama, int Yuzde, double Saniye);

 private:
  int64_t FBoyut = 0;
  bool FIzleniyor = false;
  TIsAsama FAsama = iaHazirlik;
  double FBasSaniye = 0;
  int FIlkYuzde = 0;
};

// A duration in whole seconds as "m:ss", or "s:mm:ss" from an hour on.
std::string SureMetni(double Saniye);

}  // namespace pb
