// The release information as the window, the command line and the job hold it: what the
// release document surum.json says about the latest image, its boot files and applications.
// Reading the document is u_pb_indir's business (SurumBilgisiAl, SurumBelgesiOku).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pb {

// One remote file.
struct TUzakDosya {
  std::string Yol;     // the file's path or name, used to recognise what it is
  std::string Adres;   // absolute download address
  int64_t Boyut = 0;   // size in bytes; 0 when not given
  std::string Sha256;  // lower-case hexadecimal digest; empty when not given
  bool operator==(const TUzakDosya&) const = default;
};

// One application that ships with the release.
struct TUygulama {
  std::string Ad;
  std::string Aciklama;
  bool operator==(const TUygulama&) const = default;
};

// The release information. All empty (Gecerli false) means no release information.
struct TSurumBilgisi {
  std::string Surum;
  std::string Tarih;
  TUzakDosya Iso;
  std::vector<TUzakDosya> Dosyalar;
  std::vector<TUygulama> Uygulamalar;
  bool Gecerli = false;  // the record describes an image that can be downloaded and verified
  bool operator==(const TSurumBilgisi&) const = default;
};

}  // namespace pb
