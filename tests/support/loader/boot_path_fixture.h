// What the host tests of the boot paths (NT and setup) share: a fresh loader over the fixed host
// arena, a system tree built at test time by a script of tests/support, a report sink that
// records what the path drew and said, and the argument vector of a load operation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crt.h"

namespace bootpath {

// What the path drew and said.
struct Screen {
  std::vector<std::string> messages, statuses, titles, texts, console;
  std::vector<uint32_t> ticks;
  bool console_mode = false;
};

// Records everything the report sink receives into `screen` (null: the sink is removed).
void CaptureScreen(Screen* screen);

// The memory manager over the host arena, the file layer, the RAM disk, the load order list
// (with the loader's own entry), the progress bar and SOS, all as at start-up. False when the
// arena's addresses are taken.
bool StartHostLoader();

// Makes a temporary folder named after `prefix` and runs `/usr/bin/python3
// $PELORA_SOURCE/tests/support/<script> <folder>/base <arguments>`, every "{base}" in the
// arguments replaced by <folder>/base. The folder, or "" on failure.
std::string BuildTree(const std::string& prefix, const std::string& script,
                      const std::string& arguments = "");

// Calls a load operation with these "name=value" strings as its argument vector.
uint32_t RunLoad(uint32_t (*load)(int, char**), std::vector<std::string> strings);

std::string Narrow(const CountedString16& text);

}  // namespace bootpath
