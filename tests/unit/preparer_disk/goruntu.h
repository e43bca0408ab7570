// Helpers of the tests that format real image files through the Linux disk layer.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace pbtest {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it at the end.
class GeciciKlasor {
 public:
  GeciciKlasor() {
    const char* t = std::getenv("TMPDIR");
    std::string sablon = std::string(t && *t ? t : "/tmp") + "/pb_disk_XXXXXX";
    yol_ = ::mkdtemp(sablon.data()) ? sablon : std::string();
  }
  ~GeciciKlasor() {
    if (!yol_.empty()) Komut("rm -rf '" + yol_ + "'");
  }
  const std::string& Yol() const { return yol_; }
  std::string operator/(const std::string& ad) const { return yol_ + "/" + ad; }

  // Runs a shell command; its exit status, with its output in cikti.
  static int Komut(const std::string& komut, std::string* cikti = nullptr) {
    std::string tam = komut + " 2>&1";
    FILE* p = ::popen(tam.c_str(), "r");
    if (!p) return -1;
    std::string s;
    char tampon[4096];
    size_t n;
    while ((n = std::fread(tampon, 1, sizeof tampon, p)) > 0) s.append(tampon, n);
    int durum = ::pclose(p);
    if (cikti) *cikti = s;
    return WIFEXITED(durum) ? WEXITSTATUS(durum) : -1;
  }

 private:
  std::string yol_;
};

inline std::string Tirnak(const std::string& s) { return "'" + s + "'"; }

// A loop device over an image file, detached at the end whatever happens.
class Dongu {
 public:
  Dongu(const std::string& img, uint32_t ss, bool bolumTara) {
    std::string cikti;
    int kod = GeciciKlasor::Komut(
        "losetup -f --show -b " + std::to_string(ss) + (bolumTara ? " -P " : " ") + Tirnak(img),
        &cikti);
    // The device is the last line of the output; warnings may come before it.
    std::smatch m;
    if (std::regex_search(cikti, m, std::regex("(/dev/loop[0-9]+)\\s*$"))) aygit_ = m[1];
    if (kod != 0 || aygit_.empty()) neden_ = cikti;
  }
  ~Dongu() {
    if (!aygit_.empty()) GeciciKlasor::Komut("losetup -d " + aygit_);
  }
  const std::string& Aygit() const { return aygit_; }
  const std::string& Neden() const { return neden_; }

 private:
  std::string aygit_, neden_;
};

// A sparse file of the given length.
inline bool SeyrekDosya(const std::string& yol, int64_t boy) {
  int fd = ::open(yol.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool tamam = ::ftruncate(fd, boy) == 0;
  return ::close(fd) == 0 && tamam;
}

inline std::vector<uint8_t> Oku(const std::string& yol, int64_t ofset, size_t boy) {
  std::vector<uint8_t> v(boy, 0);
  int fd = ::open(yol.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ssize_t n = ::pread(fd, v.data(), boy, ofset);
    if (n < 0) v.clear();
    ::close(fd);
  }
  return v;
}

inline bool Yaz(const std::string& yol, int64_t ofset, const std::vector<uint8_t>& veri) {
  int fd = ::open(yol.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool tamam = ::pwrite(fd, veri.data(), veri.size(), ofset) == static_cast<ssize_t>(veri.size());
  return ::close(fd) == 0 && tamam;
}

inline bool HepsiSifir(const std::vector<uint8_t>& v) {
  for (uint8_t b : v)
    if (b) return false;
  return true;
}

// Copies bytes [ofset, ofset + boy) of a sparse file into a new sparse file, data extents only,
// so that a partition inside a 2 TiB image can be checked as a file of its own.
inline bool SeyrekKopyala(const std::string& kaynak, int64_t ofset, int64_t boy,
                          const std::string& hedef) {
  int k = ::open(kaynak.c_str(), O_RDONLY | O_CLOEXEC);
  int h = ::open(hedef.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool tamam = k >= 0 && h >= 0 && ::ftruncate(h, boy) == 0;
  std::vector<char> tampon(1 << 20);
  int64_t son = ofset + boy;
  for (int64_t konum = ofset; tamam && konum < son;) {
    off_t veri = ::lseek(k, konum, SEEK_DATA);
    if (veri < 0 || veri >= son) break;
    off_t delik = ::lseek(k, veri, SEEK_HOLE);
    if (delik < 0 || delik > son) delik = son;
    for (int64_t p = veri; tamam && p < delik;) {
      size_t n = static_cast<size_t>(std::min<int64_t>(delik - p, tampon.size()));
      tamam = ::pread(k, tampon.data(), n, p) == static_cast<ssize_t>(n) &&
              ::pwrite(h, tampon.data(), n, p - ofset) == static_cast<ssize_t>(n);
      p += n;
    }
    konum = delik;
  }
  if (k >= 0) ::close(k);
  if (h >= 0 && ::close(h) != 0) tamam = false;
  return tamam;
}

}  // namespace pbtest
