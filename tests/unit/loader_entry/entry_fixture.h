// A fresh fake machine per test with the loader's module state reset, a stick image made by
// mkfs.fat and mtools, and a recorder of every screen the loader shows.
#pragma once

#include "../../support/loader/default_ini.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakefw/firmware.h"

namespace entrytest {

// The default sarnvel.ini of the preparer's resources.
using loadertest::DefaultIni;

// A 48 MiB image: an MBR with one FAT32 partition at 1 MiB holding EFI/BOOT/BOOTX64.EFI and,
// when given, sarnvel.ini.
std::string MakeStickImage(const std::optional<std::string>& ini);

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The stick as the boot device (the loader image on its partition 1), Secure Boot in user
  // mode so that no enrollment offer comes.
  void AddStick(const std::optional<std::string>& ini);
  // LoaderEntry until the machine resets or the loader waits for ever (virtual time past
  // `seconds`).
  fakefw::Firmware::End Run(double seconds = 120);

  // The firmware console's text, then what the loader wrote in console style on its screen.
  std::string ConsoleText() const;
  // Every distinct screen the loader copied to the display, as text lines.
  const std::vector<std::vector<std::string>>& Screens() const;
  // Index of the first screen at or after `from` holding the text, or -1.
  long FindScreen(const std::string& text, long from = 0) const;
  // Cell attribute at a position of the last screen.
  uint8_t LastAttribute(int x, int y) const;

  std::unique_ptr<fakefw::Firmware> fw;
};

}  // namespace entrytest
