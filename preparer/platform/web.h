// HTTP GET over the system's internet client library: WinINet on Windows, libcurl on Linux.
//
// One root session per transfer (opened with the program's agent string and the system's proxy
// settings), one request on it, the status code, and the body read in chunks. Nothing is shared
// between sessions, so transfers on different threads never meet. Redirects are followed and
// certificates checked as the library does by default; only http:// and https:// addresses are
// opened, and a redirect never leaves https:// for http://.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace pb {

// Request flags.
enum : uint32_t {
  kWebYenidenYukle = 1u << 0,    // fetch from the server, never answer from a cache
  kWebOnbellegeYazma = 1u << 1,  // do not store the response in a cache
  kWebBaglantiyiKoru = 1u << 2,  // keep the connection alive (persistent HTTP connection)
};

// One open request. Destroying it closes the request and abandons what is left of the body.
class WebIstek {
 public:
  virtual ~WebIstek() = default;
  // The response's status code; false when it cannot be queried.
  virtual bool DurumKodu(uint32_t& kod) = 0;
  // Reads the next part of the body into hedef (at most uzunluk bytes) and sets okunan.
  // True with okunan == 0 means the body has ended; false means the read failed.
  virtual bool Oku(void* hedef, size_t uzunluk, size_t& okunan) = 0;
};

// One root session. Destroying it closes the session.
class WebOturum {
 public:
  virtual ~WebOturum() = default;
  // Opens a GET request for the address with the flags above and no extra headers. Returns
  // once the response has begun. On failure returns nullptr and puts the library's own message
  // for the error in hata.
  virtual std::unique_ptr<WebIstek> Ac(const std::string& adres, uint32_t bayraklar,
                                       std::string& hata) = 0;
  // Ends whatever the session is doing, from any thread and at any moment: an open or a read
  // that waits for the server returns at once with a failure, and so does every later one.
  // Destroying the session and its request stays the owner's business.
  virtual void Kes() = 0;
};

class Web {
 public:
  virtual ~Web() = default;
  // Opens a session with the agent string and the system's proxy settings; nullptr on failure.
  virtual std::unique_ptr<WebOturum> OturumAc(const std::string& ajan) = 0;
};

Web& WebAl();
void WebAyarla(Web* web);  // nullptr: back to the real implementation

// The real implementation of this build (WinINet or libcurl).
Web& GercekWeb();

}  // namespace pb
