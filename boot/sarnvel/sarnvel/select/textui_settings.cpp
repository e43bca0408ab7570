// The appearance of the interface: both sets of defaults, the colour and fill style names,
// and the table of [Display] keys read over the defaults.
#include <stddef.h>

#include "crt.h"
#include "select/textui_internal.h"

// Filled in by position, so both sets of defaults must follow the field order of UiSettingsRecord.
// A new field needs a value here, one in the minimal set and, to be configurable, a row in
// kDisplayKeys. The "%d" marks where the menu's countdown puts the seconds.
constexpr UiSettingsRecord kFullUiDefaults = {
    "Acilis Menusu / Boot Menu",
    "[Kalan / Time remaining: %d]",
    /*ShowTime*/ true,
    /*MenuBox*/ true,
    /*CenterMenu*/ true,
    /*SpecialEffects*/ false,
    kColorBlue,
    kColorWhite,
    kFillMedium,  // backdrop
    kColorCyan,
    kColorBlack,  // status bar
    kColorRed,
    kColorWhite,  // title box
    kColorBlue,
    kColorWhite,  // message box
    kColorBlue,
    kColorWhite,   // menu
    kColorYellow,  // text
    kColorGray,
    kColorBlack,  // selected
    kColorBlack,
    kColorWhite,  // edit box
};

// With CenterMenu off, the menu is laid out from column 0 and the countdown gets a row of its own
// below it instead of a place in the bottom border.
constexpr UiSettingsRecord kMinimalUiDefaults = {
    "",
    "Kendiliginden baslama / Auto start: %d",
    /*ShowTime*/ false,
    /*MenuBox*/ false,
    /*CenterMenu*/ false,
    /*SpecialEffects*/ false,
    kColorBlack,
    kColorGray,
    kFillNone,  // backdrop
    kColorBlack,
    kColorGray,  // status bar
    kColorBlack,
    kColorWhite,  // title box
    kColorBlue,
    kColorWhite,  // message box
    kColorBlack,
    kColorGray,  // menu
    kColorGray,  // text
    kColorGray,
    kColorBlack,  // selected
    kColorBlack,
    kColorWhite,  // edit box
};

namespace {

// Decides how ApplyDisplaySettings converts a value and what it writes: Text fills a char array,
// YesNo a bool, the other two a single byte.
enum class Kind : uint8_t { Text, YesNo, Colour, FillStyle };

struct DisplayKey {
  const char* Name;
  Kind Type;
  // Byte offset into UiSettingsRecord, so that one loop can write every listed field. Type has to
  // match the field found there, because the write goes through a cast.
  size_t Offset;
  size_t Size;  // text buffer size
};

#define UI_FIELD(field) offsetof(UiSettingsRecord, field)

// Read in this order over the variant's defaults; absent keys keep the default.
constexpr DisplayKey kDisplayKeys[] = {
    {"TitleText", Kind::Text, UI_FIELD(TitleText), sizeof(UiSettingsRecord::TitleText)},
    {"TimeText", Kind::Text, UI_FIELD(TimeText), sizeof(UiSettingsRecord::TimeText)},
    {"ShowTime", Kind::YesNo, UI_FIELD(ShowTime), 0},
    {"MenuBox", Kind::YesNo, UI_FIELD(MenuBox), 0},
    {"CenterMenu", Kind::YesNo, UI_FIELD(CenterMenu), 0},
    {"SpecialEffects", Kind::YesNo, UI_FIELD(SpecialEffects), 0},
    {"BackdropColor", Kind::Colour, UI_FIELD(BackdropColor), 0},
    {"BackdropTextColor", Kind::Colour, UI_FIELD(BackdropTextColor), 0},
    {"BackdropFillStyle", Kind::FillStyle, UI_FIELD(BackdropFillStyle), 0},
    {"StatusBarColor", Kind::Colour, UI_FIELD(StatusBarColor), 0},
    {"StatusBarTextColor", Kind::Colour, UI_FIELD(StatusBarTextColor), 0},
    {"TitleBoxColor", Kind::Colour, UI_FIELD(TitleBoxColor), 0},
    {"TitleBoxTextColor", Kind::Colour, UI_FIELD(TitleBoxTextColor), 0},
    {"MessageBoxColor", Kind::Colour, UI_FIELD(MessageBoxColor), 0},
    {"MessageBoxTextColor", Kind::Colour, UI_FIELD(MessageBoxTextColor), 0},
    {"MenuColor", Kind::Colour, UI_FIELD(MenuColor), 0},
    {"MenuTextColor", Kind::Colour, UI_FIELD(MenuTextColor), 0},
    {"TextColor", Kind::Colour, UI_FIELD(TextColor), 0},
    {"SelectedColor", Kind::Colour, UI_FIELD(SelectedColor), 0},
    {"SelectedTextColor", Kind::Colour, UI_FIELD(SelectedTextColor), 0},
    {"EditBoxColor", Kind::Colour, UI_FIELD(EditBoxColor), 0},
    {"EditBoxTextColor", Kind::Colour, UI_FIELD(EditBoxTextColor), 0},
};

#undef UI_FIELD

// The index is the colour number that ParseColor returns, so the order is fixed: "Gray" gives 7
// and "Yellow" 14.
constexpr const char* kColourNames[16] = {
    "Black",    "Blue",         "Green",    "Cyan",      "Red",        "Magenta",
    "Brown",    "Gray",         "DarkGray", "LightBlue", "LightGreen", "LightCyan",
    "LightRed", "LightMagenta", "Yellow",   "White",
};

}  // namespace

namespace textui {

// An unknown name gives black, not the default of the field being read.
uint8_t ParseColor(const char* text) {
  if (StrCompareI(text, "Default") == 0) return kColorGray;
  for (uint8_t i = 0; i < 16; i++)
    if (StrCompareI(text, kColourNames[i]) == 0) return i;
  return kColorBlack;
}

// An unknown name gives the light fill, which neither set of defaults uses.
uint8_t ParseFillStyle(const char* text) {
  if (StrCompareI(text, "None") == 0) return kFillNone;
  if (StrCompareI(text, "Light") == 0) return kFillLight;
  if (StrCompareI(text, "Medium") == 0) return kFillMedium;
  if (StrCompareI(text, "Dark") == 0) return kFillDark;
  return kFillLight;
}

// UiSettings must already hold a set of defaults, since absent keys leave their fields alone, and
// ActiveUi must be chosen, since its parsers convert colours and fill styles. A key that is
// present replaces the default even when its value is not a known word: ShowTime set to "1"
// becomes false.
void ApplyDisplaySettings(const UiDisplayValues* display) {
  uint8_t* record = reinterpret_cast<uint8_t*>(&UiSettings);
  for (const DisplayKey& key : kDisplayKeys) {
    char value[260];
    if (!ReadDisplayValue(display, key.Name, value, sizeof(value))) continue;
    uint8_t* field = record + key.Offset;
    switch (key.Type) {
      case Kind::Text:
        // Bounded by the field's own size, not by the 260 bytes of the value buffer; a longer text
        // must not run into the next field.
        StrCopyN(reinterpret_cast<char*>(field), key.Size, value);
        break;
      case Kind::YesNo:
        *reinterpret_cast<bool*>(field) = StrCompareI(value, "Yes") == 0;
        break;
      case Kind::Colour:
        *field = ActiveUi.ParseColor(value);
        break;
      case Kind::FillStyle:
        *field = ActiveUi.ParseFillStyle(value);
        break;
    }
  }
}

}  // namespace textui
