// The loader's text user interface: a cell buffer drawn by one of three interchangeable
// variants (start-up console, full, minimal), the menu engine, message and edit boxes, the
// progress bar and the fatal bug-check screen.
//
// Screen model: ScreenWidth x ScreenHeight cells of 2 bytes (code page 437 code, attribute),
// row after row. Attribute = background x 16 + foreground, each a colour index 0-15. Drawing
// writes the cell buffer; an update copies it to the display. Coordinates are signed: parts of
// a drawing outside the screen are cut off.
//
// The interface talks to the machine only through the machine operations (arch/uefi/machops.h).
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

// --- Colours, fill styles, keys ----------------------------------------------------------------

enum : uint8_t {
  kColorBlack = 0,
  kColorBlue = 1,
  kColorGreen = 2,
  kColorCyan = 3,
  kColorRed = 4,
  kColorMagenta = 5,
  kColorBrown = 6,
  kColorGray = 7,
  kColorDarkGray = 8,
  kColorLightBlue = 9,
  kColorLightGreen = 10,
  kColorLightCyan = 11,
  kColorLightRed = 12,
  kColorLightMagenta = 13,
  kColorYellow = 14,
  kColorWhite = 15,
};

constexpr uint8_t UiAttr(uint8_t background, uint8_t foreground) {
  return uint8_t((background << 4) | (foreground & 0x0F));
}

// Fill characters of the backdrop styles.
constexpr uint8_t kFillNone = 0x20, kFillLight = 0xB0, kFillMedium = 0xB1, kFillDark = 0xB2;
// Frame line characters (vertical and horizontal styles of PaintFrame).
constexpr uint8_t kLineVertical = 0xB3, kLineHorizontal = 0xC4;
constexpr uint8_t kDoubleVertical = 0xBA, kDoubleHorizontal = 0xCD;

// Key codes of one keyboard event (ReadKeyEvent, the menu engine and its key handlers): a
// character is its own code; a special key is KEY_EXTENDED plus the scan code that ReadKey
// delivers after its 0. Keeping the two apart means that letters never act as arrows or
// function keys (H is 72 like Up, B is 66 like F8).
constexpr int KEY_EXTENDED = 0x100;
constexpr int KEY_BACKSPACE = 8;
constexpr int KEY_ENTER = 13;
constexpr int KEY_SPACE = 32;
constexpr int KEY_ESCAPE = KEY_EXTENDED | 27;
constexpr int KEY_UP = KEY_EXTENDED | 72;
constexpr int KEY_DOWN = KEY_EXTENDED | 80;
constexpr int KEY_LEFT = KEY_EXTENDED | 75;
constexpr int KEY_RIGHT = KEY_EXTENDED | 77;
constexpr int KEY_HOME = KEY_EXTENDED | 71;
constexpr int KEY_END = KEY_EXTENDED | 79;
constexpr int KEY_DELETE = KEY_EXTENDED | 83;
constexpr int KEY_F1 = KEY_EXTENDED | 59;
constexpr int KEY_F2 = KEY_EXTENDED | 60;
constexpr int KEY_F5 = KEY_EXTENDED | 63;
constexpr int KEY_F8 = KEY_EXTENDED | 66;
constexpr int KEY_F10 = KEY_EXTENDED | 68;

// True when a key is waiting (also the scan code half of a special key already read).
bool KeyPending();
// Waits for a key and returns its character code; for a special key it returns 0, and the next
// call returns its scan code: Up 72, Down 80, Right 77, Left 75, Home 71, End 79, Delete 83,
// F1..F10 59..68, Escape 27, any other 0. A character beyond ASCII is its code page 437 code
// (0x80-0xFF) when the font shows it, otherwise a special key with scan code 0.
int ReadKey();
// Waits for a key and returns it as one code (see KEY_EXTENDED); Escape typed as a character
// (0x1B) is KEY_ESCAPE as well.
int ReadKeyEvent();

// --- Settings -----------------------------------------------------------------------------------

// The appearance, set from the variant's defaults and then from [Display].
struct UiSettingsRecord {
  char TitleText[260];
  char TimeText[260];
  bool ShowTime;
  bool MenuBox;
  bool CenterMenu;
  bool SpecialEffects;
  uint8_t BackdropColor, BackdropTextColor, BackdropFillStyle;
  uint8_t StatusBarColor, StatusBarTextColor;
  uint8_t TitleBoxColor, TitleBoxTextColor;
  uint8_t MessageBoxColor, MessageBoxTextColor;
  uint8_t MenuColor, MenuTextColor;
  uint8_t TextColor;
  uint8_t SelectedColor, SelectedTextColor;
  uint8_t EditBoxColor, EditBoxTextColor;
};
extern UiSettingsRecord UiSettings;
extern const UiSettingsRecord kFullUiDefaults;
extern const UiSettingsRecord kMinimalUiDefaults;

// Screen size in cells, and the cell buffer (null while no full or minimal interface runs).
extern int32_t ScreenWidth;
extern int32_t ScreenHeight;
extern uint8_t* ScreenBuffer;

// --- The variants ------------------------------------------------------------------------------

// A separator line is a null title.
struct MenuLayout {
  const char* Heading;  // null: none
  const char* Footer;   // null: none
  const char* const* Titles;
  uint32_t Count;
  int32_t TimeOut;  // seconds; -1: none
  uint32_t Selected;
  void* Context;
  int32_t Left, Top, Right, Bottom;  // the menu box
};

// Called with every key of a running menu (see KEY_EXTENDED), the highlighted index and the
// menu's context. True: the key was taken (the menu is then drawn again).
typedef bool (*MenuKeyHandler)(int key, uint32_t highlighted, void* context);

struct TextUi {
  bool (*Initialize)();
  void (*Shutdown)();
  void (*FillBackdrop)(int32_t rows);
  void (*FillRect)(int32_t left, int32_t top, int32_t right, int32_t bottom, uint8_t character,
                   uint8_t attribute);
  void (*PaintShadow)(int32_t left, int32_t top, int32_t right, int32_t bottom);
  void (*PaintFrame)(int32_t left, int32_t top, int32_t right, int32_t bottom, uint8_t vertStyle,
                     uint8_t horzStyle, bool fill, bool shadow, uint8_t attribute);
  void (*PutText)(int32_t x, int32_t y, const char* text, uint8_t attribute);
  void (*PutTextN)(int32_t x, int32_t y, uint32_t max, const char* text, uint8_t attribute);
  void (*PutCentered)(int32_t left, int32_t top, int32_t right, int32_t bottom, const char* text,
                      uint8_t attribute);
  void (*PutStatus)(const char* text);
  void (*PaintClock)();
  void (*ShowMessage)(const char* text);
  int (*ShowCriticalMessage)(const char* text);
  void (*ProgressCentered)(const char* text);
  void (*ProgressAt)(int32_t left, int32_t top, int32_t right, int32_t bottom, const char* text);
  void (*ProgressText)(const char* text);
  void (*ProgressTick)(uint32_t hundredthsOfPercent);
  // Text (null: kept) and fill together, with one screen update.
  void (*ProgressUpdate)(const char* text, uint32_t hundredthsOfPercent);
  bool (*EditLine)(const char* prompt, char* buffer, size_t size);
  uint8_t (*ParseColor)(const char* text);
  uint8_t (*ParseFillStyle)(const char* text);
  void (*FadeIn)();
  void (*FadeOut)();
  bool (*RunMenu)(const char* heading, const char* footer, const char* const* titles,
                  uint32_t count, uint32_t defaultIndex, int32_t timeOut, uint32_t* selected,
                  bool canEscape, MenuKeyHandler keyHandler, void* context);
  void (*RedrawMenu)(MenuLayout* layout);
};

extern const TextUi ConsoleTextUi;  // start-up: plain console text
extern const TextUi FullTextUi;     // backdrop, title box, boxed menu
extern const TextUi MinimalTextUi;  // plain lines (the default)
// The active variant (a copy of one of the three); the console variant until InitializeUi.
extern TextUi ActiveUi;

// --- Shared operations ---------------------------------------------------------------------

// The [Display] settings as the boot manager hands them over: name and value texts that stay
// valid while InitializeUi runs. Names compare ASCII case-insensitively; the first of a name
// counts, as in the configuration.
struct UiDisplayValue {
  const char* Name;
  const char* Value;
};
struct UiDisplayValues {
  const UiDisplayValue* Items;  // may be null when Count is 0
  uint32_t Count;
};

// Without display values (null): the active variant's Initialize. With them: the variant and
// the appearance from the values (DisplayMode, MinimalUI and the settings table in
// textui_settings.cpp; an empty list gives the minimal interface with its defaults), the
// variant's Initialize, then the backdrop. False (the console variant active again) when it
// fails.
bool InitializeUi(const UiDisplayValues* display);
// A display value by name, cut to size - 1 characters; false when there is none.
bool ReadDisplayValue(const UiDisplayValues* display, const char* name, char* buffer, size_t size);

// The backdrop, a status text and a centred box with the text, then the variant's Shutdown.
void ShutdownScreen(const char* text);

// Shows every "MessageBox" setting of the section in order ("\n" in a value breaks the line).
struct ConfigSection;
void ShowSectionMessages(ConfigSection* section);

// Draws a boot entry's options note (its OptionsNote text) at the start of the second-to-last
// row. The note stays under the menu while it is redrawn, until a backdrop covers that row
// again; an empty note clears the row.
void ShowOptionsNote(const char* optionsNote);

// Asks a running menu to highlight another entry after its key handler returns true.
void MenuRequestHighlight(uint32_t index);

// Copies the cell buffer to the display.
void UiUpdateScreen();
// True while the full or the minimal interface runs.
bool UiActive();

// The active variant's ShowMessage / ShowCriticalMessage (the critical one returns the key).
void UiShowMessage(const char* text);
int UiShowCriticalMessage(const char* text);
// Prints the text on the console as it is (no line end is added).
void UiConsolePrint(const char* text);

// The boot services are gone (arch/uefi/machops.h, MachineFirmwareGone): message boxes become
// lines on the screen and the serial port, and nothing waits for a key any more.
void UiFirmwareGone();

// --- Fatal screen --------------------------------------------------------------------------------

// Bug-check codes.
constexpr uint32_t kBugCheckTest = 0;
constexpr uint32_t kBugCheckMissingHardware = 1;
constexpr uint32_t kBugCheckImageCorruption = 2;
constexpr uint32_t kBugCheckMemoryInit = 3;
constexpr uint32_t kBugCheckAssert = 4;
constexpr uint32_t kBugCheckExitBootServices = 5;

// The name of a bug-check code ("TEST_BUGCHECK", ...).
const char* BugCheckName(uint32_t code);

// Fatal loader errors: clears the screen, prints the code, its name, the source location
// (when file is not NULL) and the formatted message, then stops the processor for good.
[[noreturn]] void BugCheck(uint32_t code, const char* file, uint32_t line, const char* format, ...);
[[noreturn]] void BugCheckV(uint32_t code, const char* file, uint32_t line, const char* format,
                            va_list arguments);

// Makes the interface the loader's message sink (lib/report): the readers' messages become
// message boxes, the memory manager's critical boxes, its failures the bug-check screen.
void UiInstallReportSink();
