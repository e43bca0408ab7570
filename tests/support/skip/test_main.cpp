// The main of every host test program: GoogleTest's run, with skips made visible to ctest.
//   0   everything ran and passed
//   1   a test failed, or (under CI) a test was skipped
//   77  nothing failed but some tests were skipped (ctest's SKIP_RETURN_CODE)
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "test_skip.h"

namespace peloratest {

bool UnderCi() {
  const char* value = std::getenv("CI");
  if (!value) return false;
  std::string text;
  for (const char* c = value; *c; ++c) text += char(std::tolower(static_cast<unsigned char>(*c)));
  return text == "true" || text == "1";
}

}  // namespace peloratest

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  if (result != 0) return result;
  const int skipped = ::testing::UnitTest::GetInstance()->skipped_test_count();
  if (skipped == 0) return 0;
  if (peloratest::UnderCi()) {
    std::fprintf(stderr, "%d test(s) skipped; under CI every test must run.\n", skipped);
    return 1;
  }
  std::fprintf(stderr, "%d test(s) skipped: see the reasons above.\n", skipped);
  return 77;
}
