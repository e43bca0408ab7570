// The fault-injecting HTTP server of tests/support/http_fault_server.py, started by a test on
// 127.0.0.1 with a free port and stopped when the object goes away.
#pragma once

#include <sys/types.h>

#include <string>

namespace pb::test {

class TestSunucusu {
 public:
  TestSunucusu();  // creates a fresh root folder and starts the server on it
  ~TestSunucusu();
  TestSunucusu(const TestSunucusu&) = delete;
  TestSunucusu& operator=(const TestSunucusu&) = delete;

  // "http://127.0.0.1:<port>" + yol (yol starts with "/").
  std::string Adres(const std::string& yol) const;
  int Port() const { return port_; }
  // The served folder; files put here are served under "/".
  const std::string& Kok() const { return kok_; }
  // Writes a file under the root (its folders are created).
  void DosyaYaz(const std::string& yol, const std::string& icerik) const;
  // Stops the server; its port then refuses connections.
  void Durdur();

 private:
  std::string kok_;
  pid_t pid_ = -1;
  int girdi_ = -1;  // the server's stdin: closing it stops the server too
  int port_ = 0;
};

// A fresh temporary folder (ending in '/') that is removed with everything in it at the end.
class GeciciKlasor {
 public:
  GeciciKlasor();
  ~GeciciKlasor();
  GeciciKlasor(const GeciciKlasor&) = delete;
  GeciciKlasor& operator=(const GeciciKlasor&) = delete;
  const std::string& Yol() const { return yol_; }

 private:
  std::string yol_;
};

// Whole-file helpers.
std::string DosyaOku(const std::string& yol);
void DosyaYaz(const std::string& yol, const std::string& icerik);
bool Var(const std::string& yol);

}  // namespace pb::test
