/*
 * Checks how the options of a boot entry, the medium's options and its debug options are merged
 * into one line. Each table row is one call of MergeSetupOptions, compared as a whole, so order,
 * spacing and dropped options count. The entry's options come first and win over medium options
 * that contradict them. The slashes are still present in this result.
 */
#include "osload/setup_options.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SetupOptions, MergingTable) {
  const struct {
    const char* Name;
    const char* Entry;
    const char* OsLoad;
    const char* Debug;  // null: SetupDebugOptions absent
    const char* Expected;
  } cases[] = {
      {"the medium's options alone", "", "/NOGUIBOOT /FASTDETECT", nullptr,
       "/NOGUIBOOT /FASTDETECT"},
      {"DEBUG puts the debug options first and drops NODEBUG", "/DEBUG", "/NODEBUG /NOGUIBOOT",
       "/DEBUG /DEBUGPORT=COM1", "/DEBUG /DEBUGPORT=COM1 /NOGUIBOOT"},
      {"DEBUG without SetupDebugOptions", "/DEBUG", "/NODEBUG /NOGUIBOOT", nullptr,
       "/DEBUG /NOGUIBOOT"},
      {"SIFOPTIONSOVERRIDE ignores the medium", "/SIFOPTIONSOVERRIDE /SOS", "/NODEBUG /NOGUIBOOT",
       nullptr, "/SOS"},
      {"the entry's options go first", "/SOS", "/NOGUIBOOT", nullptr, "/SOS /NOGUIBOOT"},
      {"DEBUGPORT=SCREEN overrides NOGUIBOOT", "/DEBUGPORT=SCREEN", "/NOGUIBOOT /FASTDETECT",
       nullptr, "/DEBUGPORT=SCREEN /FASTDETECT"},
      {"HAL= overrides DETECTHAL", "/HAL=halmp.dll", "/DETECTHAL /X", nullptr, "/HAL=halmp.dll /X"},
      {"PAE overrides NOPAE", "/PAE", "/NOPAE", nullptr, "/PAE"},
      {"EXECUTE replaces NOEXECUTE and adds ALWAYSOFF", "/EXECUTE", "/NOEXECUTE=OPTIN /Y", nullptr,
       "/EXECUTE /NOEXECUTE=ALWAYSOFF /Y"},
      {"NOEXECUTE= replaces the medium's", "/NOEXECUTE=ALWAYSON", "/NOEXECUTE /Y", nullptr,
       "/NOEXECUTE=ALWAYSON /Y"},
      {"SAFEBOOT: replaces the medium's", "/SAFEBOOT:MINIMAL", "/SAFEBOOT:NETWORK /Y", nullptr,
       "/SAFEBOOT:MINIMAL /Y"},
  };
  for (const auto& c : cases) {
    char out[256];
    MergeSetupOptions(c.Entry, c.OsLoad, c.Debug, out, sizeof out);
    EXPECT_STREQ(out, c.Expected) << c.Name;
  }
  char out[256];
  std::string longText(300, 'x');
  // 300 characters do not fit into 256 bytes: the text is cut to 255 and the terminator takes the
  // last byte.
  MergeSetupOptions("", longText.c_str(), nullptr, out, sizeof out);
  EXPECT_EQ(std::string(out).size(), 255u);
}

}  // namespace
