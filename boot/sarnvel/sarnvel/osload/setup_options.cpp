#include "osload/setup_options.h"

#include "crt.h"
#include "osload/options.h"

namespace {

constexpr size_t kOptionChars = 256;
constexpr size_t kListMax = 16;

// A null-terminated list of option texts.
struct OptionList {
  const char* Items[kListMax + 1] = {};
  size_t Count = 0;
  void Add(const char* text) {
    if (Count < kListMax) Items[Count++] = text;
  }
};

bool Has(const char* options, const char* name) { return OptFind(options, name) != nullptr; }

// What an option string overrides in the medium's options, and what it adds besides itself.
void ExtrasAndOverrides(const char* options, OptionList* extras, OptionList* overrides) {
  if (Has(options, "DEBUG") || Has(options, "DEBUG=")) overrides->Add("/NODEBUG");
  if (Has(options, "DEBUGPORT=SCREEN")) overrides->Add("/NOGUIBOOT");
  if (Has(options, "HAL=") || Has(options, "KERNEL=")) overrides->Add("/DETECTHAL");
  if (Has(options, "PAE")) overrides->Add("/NOPAE");
  if (Has(options, "EXECUTE")) {
    overrides->Add("/NOEXECUTE /NOEXECUTE=");
    extras->Add("/NOEXECUTE=ALWAYSOFF");
  }
  if (Has(options, "NOEXECUTE") || Has(options, "NOEXECUTE="))
    overrides->Add("/NOEXECUTE /NOEXECUTE=");
  if (Has(options, "SAFEBOOT") || Has(options, "SAFEBOOT:")) overrides->Add("/SAFEBOOT /SAFEBOOT:");
}

// Removes what `options` overrides and `options` itself from the text, then puts `options` and
// its extras at the front.
void PutInFront(char* text, size_t size, const char* options, const char* alsoRemove) {
  OptionList extras, remove;
  ExtrasAndOverrides(options, &extras, &remove);
  if (alsoRemove) remove.Add(alsoRemove);
  remove.Add(options);
  OptionList add;
  // Inserted at the front one after the other: the last inserted ends up first.
  for (size_t i = extras.Count; i-- > 0;) add.Add(extras.Items[i]);
  add.Add(options);
  (void)OptReplace(text, size, false, add.Items, remove.Items);
}

}  // namespace

void MergeSetupOptions(const char* entryOptions, const char* osLoadOptions,
                       const char* setupDebugOptions, char* out, size_t size) {
  char entry[kOptionChars];
  (void)StrCopyN(entry, sizeof entry, entryOptions ? entryOptions : "");
  char text[kOptionChars];
  if (Has(entry, "SIFOPTIONSOVERRIDE")) {
    (void)StrCopyN(text, sizeof text, entry);
    OptRemove(text, sizeof text, "SIFOPTIONSOVERRIDE", 18);
  } else {
    (void)StrCopyN(text, sizeof text, osLoadOptions ? osLoadOptions : "");
    if (Has(entry, "DEBUG") || Has(entry, "DEBUG=")) {
      char debug[kOptionChars];
      (void)StrCopyN(debug, sizeof debug, setupDebugOptions ? setupDebugOptions : "DEBUG");
      PutInFront(text, sizeof text, debug, "NODEBUG");
    }
    PutInFront(text, sizeof text, entry, nullptr);
  }
  const char* start = text;
  while (*start == ' ' || *start == '\t') ++start;
  (void)StrCopyN(out, size, start);
}
