/*
 * Runs the Python fault server as a child process and offers small file helpers to the tests. The
 * constructor makes a temporary root, spawns the script with pipes on its stdin and stdout, and
 * waits for the line that tells the port; after that, addresses can be built and files served.
 * Durdur ends the process, and the destructor calls it before deleting the root.
 */
#include "test_sunucusu.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace pb::test {

namespace {

std::string YeniGeciciKlasor(const char* onek) {
  const char* t = std::getenv("TMPDIR");
  // mkdtemp replaces the six X characters in place, so it needs a writable buffer; the closing
  // slash can be added just afterwards.
  std::string kalip = std::string(t && *t ? t : "/tmp") + "/" + onek + "XXXXXX";
  if (!::mkdtemp(kalip.data())) throw std::runtime_error("mkdtemp failed");
  return kalip + "/";
}

std::string SunucuBetigi() {
  const char* kaynak = std::getenv("PELORA_SOURCE");
  std::string kok = kaynak && *kaynak ? kaynak : PELORA_SOURCE_DIR;
  return kok + "/tests/support/http_fault_server.py";
}

std::string Python() {
  return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

}  // namespace

TestSunucusu::TestSunucusu() : kok_(YeniGeciciKlasor("pb_sunucu_")) {
  // A proxy of the environment must not stand between the tests and their own server.
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  // Close-on-exec keeps the child from inheriting the write end of its own stdin, which would hide
  // the end of input from it. The copies made by dup2 on 0 and 1 stay open.
  int girdi[2], cikti[2];
  if (::pipe2(girdi, O_CLOEXEC) != 0 || ::pipe2(cikti, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t eylemler;
  posix_spawn_file_actions_init(&eylemler);
  posix_spawn_file_actions_adddup2(&eylemler, girdi[0], 0);
  posix_spawn_file_actions_adddup2(&eylemler, cikti[1], 1);
  std::string python = Python(), betik = SunucuBetigi();
  std::vector<std::string> argumanlar = {python, betik, "--root", kok_, "--watch-stdin", "--quiet"};
  // Holds pointers into argumanlar, which must stay unchanged until the spawn.
  std::vector<char*> argv;
  for (auto& a : argumanlar) argv.push_back(a.data());
  argv.push_back(nullptr);
  int r = ::posix_spawnp(&pid_, python.c_str(), &eylemler, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&eylemler);
  ::close(girdi[0]);
  ::close(cikti[1]);
  girdi_ = girdi[1];
  if (r != 0) {
    ::close(cikti[0]);
    throw std::runtime_error("cannot start " + python);
  }
  // The first line is "PORT <n>".
  std::string satir;
  // The loop also ends if the child dies early, since the parent has closed its own write end.
  char c;
  while (::read(cikti[0], &c, 1) == 1 && c != '\n') satir += c;
  ::close(cikti[0]);
  if (satir.rfind("PORT ", 0) != 0) {
    // Needed here because the destructor does not run when a constructor throws.
    Durdur();
    throw std::runtime_error("test server did not start: " + satir);
  }
  port_ = std::stoi(satir.substr(5));
}

TestSunucusu::~TestSunucusu() {
  Durdur();
  std::error_code e;
  std::filesystem::remove_all(kok_, e);
}

// Can be called again, as both members are reset. Waiting for the child means its port is closed
// on return; port_ is kept, so Adres still works.
void TestSunucusu::Durdur() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int durum = 0;
    ::waitpid(pid_, &durum, 0);
    pid_ = -1;
  }
  if (girdi_ >= 0) {
    ::close(girdi_);
    girdi_ = -1;
  }
}

std::string TestSunucusu::Adres(const std::string& yol) const {
  return "http://127.0.0.1:" + std::to_string(port_) + yol;
}

void TestSunucusu::DosyaYaz(const std::string& yol, const std::string& icerik) const {
  std::filesystem::path tam = std::filesystem::path(kok_) / yol;
  std::filesystem::create_directories(tam.parent_path());
  // The qualifier is needed: the member of the same name hides the free function.
  test::DosyaYaz(tam.string(), icerik);
}

GeciciKlasor::GeciciKlasor() : yol_(YeniGeciciKlasor("pb_indir_")) {}

GeciciKlasor::~GeciciKlasor() {
  std::error_code e;
  std::filesystem::remove_all(yol_, e);
}

// A file that cannot be opened gives an empty text, not an error; Var tells the two apart.
std::string DosyaOku(const std::string& yol) {
  std::ifstream f(yol, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void DosyaYaz(const std::string& yol, const std::string& icerik) {
  std::ofstream f(yol, std::ios::binary | std::ios::trunc);
  f.write(icerik.data(), static_cast<std::streamsize>(icerik.size()));
  if (!f) throw std::runtime_error("cannot write " + yol);
}

bool Var(const std::string& yol) {
  struct stat st {};
  return ::stat(yol.c_str(), &st) == 0;
}

}  // namespace pb::test
