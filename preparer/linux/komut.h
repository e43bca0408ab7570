// The subcommands of pelora-bellek. Each lives in its own file and registers itself with a
// static KomutKaydi, so that a new subcommand is one new file.
#pragma once

#include <string>
#include <vector>

namespace pb::cli {

// Runs the subcommand with the arguments after its name; the process exit code.
using KomutIslevi = int (*)(const std::vector<std::string>& argumanlar);

struct Komut {
  const char* Ad;
  const char* Kullanim;  // one usage line
  KomutIslevi Calistir;
};

const std::vector<Komut>& Komutlar();

struct KomutKaydi {
  explicit KomutKaydi(const Komut& komut);
};

// Exit codes shared by every subcommand.
inline constexpr int kBasari = 0;
inline constexpr int kBasarisiz = 1;
inline constexpr int kVazgecildi = 2;

}  // namespace pb::cli
