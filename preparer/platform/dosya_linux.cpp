// Linux implementation of the ordinary file operations.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dosya.h"

namespace pb {

namespace {

// Owns the descriptor. fd_ is -1 once closed, so the destructor does nothing after Kapat; copying
// is barred because two owners would close the same descriptor.
class LinuxAcikDosya final : public AcikDosya {
 public:
  explicit LinuxAcikDosya(int fd) : fd_(fd) {}
  ~LinuxAcikDosya() override {
    if (fd_ >= 0) ::close(fd_);
  }
  LinuxAcikDosya(const LinuxAcikDosya&) = delete;
  LinuxAcikDosya& operator=(const LinuxAcikDosya&) = delete;

  uint32_t Oku(void* hedef, size_t uzunluk, size_t& okunan) override {
    okunan = 0;
    auto* p = static_cast<char*>(hedef);
    // Fill the whole block unless the file ends: callers treat a short block as any other.
    while (okunan < uzunluk) {
      ssize_t n = ::read(fd_, p + okunan, uzunluk - okunan);
      // A signal arrived before any byte was read, so the call is simply repeated. On a real error
      // okunan still counts the bytes read before it.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return static_cast<uint32_t>(errno);
      if (n == 0) break;
      okunan += static_cast<size_t>(n);
    }
    return 0;
  }

  uint32_t Yaz(const void* kaynak, size_t uzunluk) override {
    auto* p = static_cast<const char*>(kaynak);
    size_t yazilan = 0;
    while (yazilan < uzunluk) {
      ssize_t n = ::write(fd_, p + yazilan, uzunluk - yazilan);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return static_cast<uint32_t>(errno);
      // No progress without an error would otherwise loop forever, so it is reported as a full
      // disk.
      if (n == 0) return ENOSPC;
      yazilan += static_cast<size_t>(n);
    }
    return 0;
  }

  uint32_t Kapat() override {
    if (fd_ < 0) return 0;
    int fd = fd_;
    // Cleared before closing: Linux releases the descriptor even when close reports an error, and
    // a second close could hit a file opened since under the same number.
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : static_cast<uint32_t>(errno);
  }

 private:
  int fd_;
};

class LinuxDosyalar final : public Dosyalar {
 public:
  std::unique_ptr<AcikDosya> OkumakIcinAc(const std::string& yol, uint32_t& hata) override {
    int fd = ::open(yol.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      hata = static_cast<uint32_t>(errno);
      return nullptr;
    }
    struct stat st {};
    // Linux opens a folder for reading without complaint and only the later read fails, so it is
    // refused here.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      hata = EISDIR;
      return nullptr;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    hata = 0;
    return std::make_unique<LinuxAcikDosya>(fd);
  }

  std::unique_ptr<AcikDosya> YazmakIcinOlustur(const std::string& yol, uint32_t& hata) override {
    // O_TRUNC empties an existing file at once, before anything is written. The mode 0644 applies
    // to a new file only and is narrowed by the umask.
    int fd = ::open(yol.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      hata = static_cast<uint32_t>(errno);
      return nullptr;
    }
    hata = 0;
    return std::make_unique<LinuxAcikDosya>(fd);
  }

  bool DosyaVar(const std::string& yol, int64_t& boyut) override {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file counts. boyut is left alone when
    // the result is false.
    if (::stat(yol.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    boyut = static_cast<int64_t>(st.st_size);
    return true;
  }

  uint32_t Sil(const std::string& yol) override {
    return ::unlink(yol.c_str()) == 0 ? 0 : static_cast<uint32_t>(errno);
  }

  uint32_t AdDegistir(const std::string& eski, const std::string& yeni) override {
    // The replacement is atomic, but both names must be on the same file system; otherwise it
    // fails with EXDEV.
    return ::rename(eski.c_str(), yeni.c_str()) == 0 ? 0 : static_cast<uint32_t>(errno);
  }

  std::string HataMetni(uint32_t kod) override {
    char tampon[256];
    // The GNU strerror_r returns its text, which may or may not be in the buffer.
    const char* metin = ::strerror_r(static_cast<int>(kod), tampon, sizeof tampon);
    return metin ? metin : "";
  }
};

}  // namespace

Dosyalar& GercekDosyalar() {
  static LinuxDosyalar dosyalar;
  return dosyalar;
}

}  // namespace pb
