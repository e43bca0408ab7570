// Test doubles of the user-interface operations that the memory code reports through: they
// record what would have been shown, and the bug-check screen ends the test case with an
// exception instead of stopping the process.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace mmtest {

struct BugCheckRaised {
  uint32_t Code;
  std::string Message;
};

// Texts of the critical messages and console prints reported since the last ClearUi, in order.
std::vector<std::string>& CriticalMessages();
std::vector<std::string>& ConsoleTexts();
void ClearUi();

}  // namespace mmtest
