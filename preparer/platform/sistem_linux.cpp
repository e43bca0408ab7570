// Linux implementation of the process, file and path operations.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <mutex>

#include "platform/platform.h"
#include "platform/ui_queue_linux.h"

namespace pb {

namespace {

class LinuxSistem final : public Sistem {
 public:
  std::string GeciciKlasor() override {
    const char* t = std::getenv("TMPDIR");
    std::string yol = (t && *t) ? t : "/tmp";
    // The string is never empty here, so back() is valid; "/var/tmp" becomes "/var/tmp/".
    if (yol.back() != '/') yol += '/';
    return yol;
  }

  bool KlasorOlustur(const std::string& yol) override {
    std::string parca;
    // Creates each prefix that ends before a slash, then the whole path: "/a/b" tries "/a", then
    // "/a/b". The empty prefix before a leading slash is skipped.
    for (size_t i = 0; i <= yol.size(); ++i) {
      if (i == yol.size() || yol[i] == '/') {
        if (!parca.empty() && ::mkdir(parca.c_str(), 0755) != 0 && errno != EEXIST) return false;
      }
      if (i < yol.size()) parca += yol[i];
    }
    // EEXIST also comes back when a plain file has the name, so stat decides whether a folder is
    // there.
    struct stat st {};
    return ::stat(yol.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  bool DosyayaEkle(const std::string& yol, const std::string& baytlar) override {
    // O_APPEND moves to the current end at every write, so bytes added through another descriptor
    // are not overwritten.
    int fd = ::open(yol.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t yazilan = 0;
    bool tamam = true;
    while (yazilan < baytlar.size()) {
      ssize_t n = ::write(fd, baytlar.data() + yazilan, baytlar.size() - yazilan);
      // A signal may interrupt the call before anything is written; the same bytes are tried
      // again.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        tamam = false;
        break;
      }
      yazilan += static_cast<size_t>(n);
    }
    // close stands first so that the descriptor is released after a failed write too.
    return ::close(fd) == 0 && tamam;
  }

  uint64_t IsParcacigiNo() override { return static_cast<uint64_t>(::syscall(SYS_gettid)); }

  YerelZaman Simdi() override {
    auto simdi = std::chrono::system_clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(simdi.time_since_epoch());
    std::time_t t = static_cast<std::time_t>(ms.count() / 1000);
    std::tm yerel {};
    ::localtime_r(&t, &yerel);
    return {yerel.tm_year + 1900, yerel.tm_mon + 1, yerel.tm_mday,  yerel.tm_hour,
            yerel.tm_min,         yerel.tm_sec,     static_cast<int>(ms.count() % 1000)};
  }

  std::string ProgramYolu() override {
    char yol[PATH_MAX];
    // readlink adds no terminating null, so the string is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", yol, sizeof yol - 1);
    return n > 0 ? std::string(yol, static_cast<size_t>(n)) : std::string();
  }

  char Ayirac() override { return '/'; }

  void ArayuzeGonder(std::function<void()> cagri) override {
    {
      std::lock_guard<std::mutex> kilit(kuyrukKilidi_);
      kuyruk_.push_back(std::move(cagri));
    }
    kuyrukSinyali_.notify_one();
  }

  bool KuyruguIsle(int bekleMs) {
    std::deque<std::function<void()>> islenecek;
    {
      std::unique_lock<std::mutex> kilit(kuyrukKilidi_);
      // The wait may end by timeout or spuriously with the queue still empty; the result is then
      // false.
      if (kuyruk_.empty() && bekleMs > 0)
        kuyrukSinyali_.wait_for(kilit, std::chrono::milliseconds(bekleMs));
      // The calls are taken out under the lock but run without it, so a call can post another one
      // without deadlock; that one waits for the next round.
      islenecek.swap(kuyruk_);
    }
    for (auto& cagri : islenecek) cagri();
    return !islenecek.empty();
  }

 private:
  std::mutex kuyrukKilidi_;
  std::condition_variable kuyrukSinyali_;
  std::deque<std::function<void()>> kuyruk_;
};

LinuxSistem& Tek() {
  // Both accessors below share this object, so posted calls land in the queue that
  // ArayuzKuyrugunuIsle empties.
  static LinuxSistem sistem;
  return sistem;
}

}  // namespace

Sistem& GercekSistem() { return Tek(); }

bool ArayuzKuyrugunuIsle(int bekleMs) { return Tek().KuyruguIsle(bekleMs); }

}  // namespace pb
