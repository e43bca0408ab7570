// Skipping a host test that cannot run here (a tool, root or a fixture missing).
//
// A skip is never a pass: the test program's main (test_main.cpp) ends with exit code 77 when
// any test was skipped and none failed, which ctest shows as "Skipped" with the reason in the
// test's output. Under CI (the environment variable CI is "true") a missing tool, root or
// fixture is a failure instead: a green run there means that everything ran.
#pragma once

#include <gtest/gtest.h>

namespace peloratest {

// True when the environment variable CI is "true" (any letter case) or "1".
bool UnderCi();

}  // namespace peloratest

// Ends the running test as skipped with the streamed reason, or as failed under CI. Like
// GTEST_SKIP it returns from the current function, so it belongs in the test body or a
// void helper.
#define PELORA_SKIP(reason)                                               \
  do {                                                                    \
    if (::peloratest::UnderCi()) {                                        \
      FAIL() << "cannot run, and under CI that is a failure: " << reason; \
    } else {                                                              \
      GTEST_SKIP() << reason;                                             \
    }                                                                     \
  } while (0)

// Skips (or fails under CI) unless the condition holds.
#define PELORA_NEED(condition, reason)     \
  do {                                     \
    if (!(condition)) PELORA_SKIP(reason); \
  } while (0)
