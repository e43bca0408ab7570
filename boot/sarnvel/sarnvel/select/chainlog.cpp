// The chain-load log: a small text that collects every step of the chain-load attempts of this
// start, copied after each line into \EFI\Pelora\zincir.txt so that it survives what follows
// (a reset into a firmware boot entry, or an application that never comes back).
#include "select/chainlog.h"

#include <stdarg.h>

#include "arch/uefi/recordfile.h"
#include "crt.h"

namespace {

constexpr char16_t kLogPath[] = u"\\EFI\\Pelora\\zincir.txt";

struct ChainLogState {
  char Text[kChainLogCapacity + 1];
  uint32_t Length;
};

constinit ChainLogState Log = {};

// The file's first 1,024 bytes become the log text padded with spaces and ended by CR LF; the
// rest of the file stays as it was. Write errors are ignored: the log lives on in memory.
void WriteLogFile() {
  char record[kChainLogFileBytes];
  memset(record, ' ', sizeof record);
  memcpy(record, Log.Text, Log.Length);
  record[kChainLogFileBytes - 2] = '\r';
  record[kChainLogFileBytes - 1] = '\n';
  (void)RewriteRecordFile(kLogPath, record, sizeof record);
}

}  // namespace

void ChainLog(const char* format, ...) {
  char line[kChainLogLineMax + 1];
  va_list arguments;
  va_start(arguments, format);
  FormatTextV(line, sizeof line, format, arguments);
  va_end(arguments);
  uint32_t length = uint32_t(strlen(line));
  // A full log keeps what it has: the first lines of a start say the most about it.
  if (length + 2 > kChainLogCapacity - Log.Length) return;
  memcpy(Log.Text + Log.Length, line, length);
  Log.Text[Log.Length + length] = '\r';
  Log.Text[Log.Length + length + 1] = '\n';
  Log.Length += length + 2;
  Log.Text[Log.Length] = '\0';
  WriteLogFile();
}

const char* ChainLogText(uint32_t* length) {
  if (length) *length = Log.Length;
  return Log.Text;
}

void ChainLogClear() {
  Log.Length = 0;
  Log.Text[0] = '\0';
}
