/*
 * Keeps a count of starts of the default entry in a small record file and, once it reaches a
 * threshold, preselects the recovery entry in the menu. DecideRecovery comes first: it resolves
 * both sections, reads the count and arms a RecoveryState. UpdateAttemptCounter then takes that
 * state with the selected entry and rewrites the record. BootSettings must be filled before this,
 * and the configuration must not be freed in between, because entries are matched by section
 * pointer.
 */
#include "select/counter.h"

#include "arch/uefi/recordfile.h"
#include "crt.h"
#include "select/advanced.h"

namespace {

constexpr char16_t kRecordPath[] = u"\\EFI\\Pelora\\acilis.txt";
constexpr char kCounterKey[] = "SAYAC=";
constexpr size_t kCounterKeyLength = sizeof(kCounterKey) - 1;
constexpr uint32_t kCounterDigitsMax = 15;
constexpr char kOtherEntryKey[] = "DIGER";

bool EndsCounterValue(uint8_t c) {
  return c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// The section of a configuration name, or none.
ConfigHandle SectionNamed(const char* name) {
  ConfigHandle section = nullptr;
  if (!name || !name[0] || !FindSection(name, &section)) return nullptr;
  return section;
}

// The "KurtarmaOS" value of the loader section; false when it is missing or empty.
bool ReadRecoveryKey(char* buffer, size_t size) {
  buffer[0] = '\0';
  return BootSettings.LoaderSection &&
         ReadSetting(BootSettings.LoaderSection, "KurtarmaOS", buffer, size) && buffer[0];
}

}  // namespace

uint32_t ParseAttemptCounter(const uint8_t* text, uint32_t length) {
  uint32_t line = 0;
  while (line < length) {
    // The remaining length is checked first because the text need not be NUL-terminated. The key
    // counts only at the start of a line, and the first such line decides.
    if (length - line >= kCounterKeyLength &&
        StrCompareNI(reinterpret_cast<const char*>(text + line), kCounterKey, kCounterKeyLength) ==
            0) {
      uint32_t at = line + uint32_t(kCounterKeyLength);
      uint32_t end = at;
      while (end < length && end - at < kCounterDigitsMax && !EndsCounterValue(text[end])) ++end;
      uint64_t value = 0;
      // Digits are taken up to the first other character, so "SAYAC=12x" gives 12 and a value
      // without digits gives 0. Too large a number saturates: 4294967296 returns UINT32_MAX.
      for (uint32_t i = at; i < end && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + uint32_t(text[i] - '0');
        if (value > UINT32_MAX) return UINT32_MAX;
      }
      return uint32_t(value);
    }
    while (line < length && text[line] != '\n') ++line;
    ++line;
  }
  return 0;
}

void FormatAttemptRecord(char* record, uint32_t count, const char* lastKey,
                         const char* defaultKey) {
  FormatText(record, kAttemptRecordBytes, "SAYAC=%lu\r\nSON=%s\r\nVARSAYILAN=%s\r\n", count,
             lastKey ? lastKey : "", defaultKey ? defaultKey : "");
  // The padding overwrites the terminator, so the finished record is a block of fixed size and no
  // longer a C string.
  for (size_t at = strlen(record); at < kAttemptRecordBytes - 2; ++at) record[at] = ' ';
  record[kAttemptRecordBytes - 2] = '\r';
  record[kAttemptRecordBytes - 1] = '\n';
}

bool ReadAttemptCounter(uint32_t* count) {
  *count = 0;
  uint8_t record[kAttemptRecordBytes];
  uint32_t length = 0;
  // An unreadable file returns false, while a readable one without a counter line returns true
  // with a count of 0; DecideRecovery arms the state only in the second case.
  if (!ReadRecordFile(kRecordPath, record, sizeof(record), &length)) return false;
  *count = ParseAttemptCounter(record, length);
  return true;
}

void WriteAttemptCounter(uint32_t count, const char* lastKey, const char* defaultKey) {
  char record[kAttemptRecordBytes];
  FormatAttemptRecord(record, count, lastKey, defaultKey);
  // A failed write changes nothing the loader relies on: the count is read again next start.
  (void)RewriteRecordFile(kRecordPath, record, kAttemptRecordBytes);
}

bool HasRecoveryEntry() {
  char key[64];
  return ReadRecoveryKey(key, sizeof(key)) && SectionNamed(key);
}

const char* DecideRecovery(const MenuEntry* entries, uint32_t count, uint32_t* defaultIndex,
                           RecoveryState* state) {
  memset(state, 0, sizeof(*state));
  if (!ReadRecoveryKey(state->RecoveryKey, sizeof(state->RecoveryKey))) return kOsMenuHeading;
  state->RecoverySection = SectionNamed(state->RecoveryKey);
  state->DefaultSection = SectionNamed(BootSettings.DefaultOs);
  if (!state->RecoverySection || !state->DefaultSection) return kOsMenuHeading;
  if (!ReadAttemptCounter(&state->Counter)) return kOsMenuHeading;
  // Armed is set before the threshold test, so that starts below the threshold are counted too.
  // The earlier returns leave it false from the memset, and then the record is not rewritten.
  state->Armed = true;
  if (state->Counter < kRecoveryThreshold || !entries) return kOsMenuHeading;
  for (uint32_t i = 0; i < count; ++i) {
    if (entries[i].Section == state->RecoverySection) {
      *defaultIndex = i;
      state->RecoveryPreselected = true;
      return kRecoveryMenuHeading;
    }
  }
  return kOsMenuHeading;
}

void UpdateAttemptCounter(RecoveryState* state, const MenuEntry* selected) {
  if (!state || !state->Armed) return;
  // Disarming first makes a second call with the same state do nothing, so one start is counted at
  // most once.
  state->Armed = false;
  ConfigHandle section = selected ? selected->Section : nullptr;
  const char* defaultKey = BootSettings.DefaultOs;
  uint32_t count = state->Counter;
  const char* last = kOtherEntryKey;
  // With a count of 2, a normal start of the default entry writes 3. The recovery entry, another
  // entry or no selection rewrites the record with the count unchanged and only a different last
  // key.
  if (section && section == state->DefaultSection) {
    // A start in safe mode is not a normal start of the system; the count stays. The count
    // never wraps round to 0, which would look like a cleared counter.
    if (!IsSafeModeChosen() && count != UINT32_MAX) ++count;
    last = defaultKey;
  } else if (section && section == state->RecoverySection) {
    last = state->RecoveryKey;
  }
  WriteAttemptCounter(count, last, defaultKey);
}
