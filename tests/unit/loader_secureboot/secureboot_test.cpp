// The Secure Boot state line and the key enrollment offer, against the fake firmware's
// variables, console, key script and virtual clock.
#include "select/secureboot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "arch/uefi/machine.h"
#include "fakefw/firmware.h"
#include "secureboot_keys.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Taking the array by reference lets N be deduced, so the whole array is copied, for example 916
// bytes for a uint8_t[916]. A pointer parameter would lose that length.
template <size_t N>
Bytes ToBytes(const uint8_t (&array)[N]) {
  return Bytes(array, array + N);
}

const Bytes kCertificate = ToBytes(kBootloaderCertificate);
// db without the boot loader's own entry: only the other certificates.
const Bytes kOtherCertificates(kDbPayload + 28 + 16 + sizeof(kBootloaderCertificate),
                               kDbPayload + sizeof(kDbPayload));

// One fresh machine: the fake firmware made the loader's firmware.
// Only one fake firmware may exist at a time, so table cases make theirs one after another.
struct Machine {
  // The member fw is built before this body runs, so its tables exist when the loader's globals
  // are pointed at them. KeyEnrollmentAuthStatus is a global too and outlives a machine, so it is
  // set back here to keep one case's failure out of the next.
  explicit Machine(const fakefw::Options& options = fakefw::Options()) : fw(options) {
    FirmwareSystemTable = fw.systemTable();
    FirmwareImageHandle = fw.imageHandle();
    KeyEnrollmentAuthStatus = EFI_SUCCESS;
  }
  // Runs while fw is still alive, since members are destroyed after the body. The loader's globals
  // therefore do not point at a destroyed firmware between two machines.
  ~Machine() {
    FirmwareSystemTable = nullptr;
    FirmwareImageHandle = nullptr;
  }

  fakefw::Variables& vars() { return fw.variables(); }
  std::string Text() { return fw.console().text(); }

  // Runs the offer until it returns or the machine resets.
  fakefw::Firmware::End Offer() {
    // A reset does not come back to the caller as a normal return, so the offer runs inside
    // runUntilEnd, which reports how it ended. Returned() and WasReset() tell the two outcomes
    // apart.
    return fw.runUntilEnd([] { OfferKeyEnrollment(); });
  }

  // Name and attributes of every SetVariable call, e.g. "db:27 db:07 KEK:27".
  std::string Writes() {
    std::string text;
    for (const fakefw::SetVariableCall& call : fw.variables().setCalls()) {
      // Room for the colon, six hex digits and the terminator. The values expected here need two
      // digits, as in ":27"; a longer one would be cut by snprintf and not overflow the buffer.
      char attributes[8];
      snprintf(attributes, sizeof(attributes), ":%02X", call.attributes);
      text += (text.empty() ? "" : " ") + fakefw::utf8(call.name) + attributes;
    }
    return text;
  }

  fakefw::Firmware fw;
};

// The empty alternative of End means that the offer came back to its caller and the boot would go
// on.
bool Returned(const fakefw::Firmware::End& end) {
  return std::holds_alternative<std::monostate>(end);
}
bool WasReset(const fakefw::Firmware::End& end) {
  return std::holds_alternative<fakefw::Reset>(end);
}

// --- SecureBootProbe ---------------------------------------------------------------------------

struct ProbeCase {
  const char* name;
  // An empty optional leaves the variable uncreated, which is a different case from a variable
  // holding 0: the first must print "bilinmiyor", the second "kapali" for SecureBoot.
  std::optional<uint8_t> secureBoot;
  std::optional<uint8_t> setupMode;
  std::optional<Bytes> pk;  // under the global GUID
  std::optional<Bytes> db;  // under the image security database GUID
  const char* expected;
};

// The result is before + middle + after bytes long. Padded(65536 - size, certificate, 0) gives
// exactly 65536 bytes, the largest db still searched, while Padded(100, certificate, 65536) goes
// over the limit although the certificate lies near its start.
Bytes Padded(size_t before, const Bytes& middle, size_t after) {
  Bytes bytes(before, 0x5A);
  bytes.insert(bytes.end(), middle.begin(), middle.end());
  bytes.insert(bytes.end(), after, 0xA5);
  return bytes;
}

TEST(SecureBootProbe, StateLine) {
  const Bytes pk = ToBytes(kPkPayload);
  const ProbeCase cases[] = {
      {"no Secure Boot variables",
       {},
       {},
       {},
       {},
       "mod=bilinmiyor kurulum=bilinmiyor PK=yok db=yok"},
      {"setup mode, no keys", 0, 1, {}, {}, "mod=kapali kurulum=KURULUM PK=yok db=yok"},
      {"enrolled", 1, 0, pk, ToBytes(kDbPayload), "mod=ETKIN kurulum=kullanici PK=var db=var"},
      {"odd state values", 2, 0xFE, pk, {}, "mod=bilinmiyor kurulum=bilinmiyor PK=var db=yok"},
      {"db with other certificates only", 1, 0, pk, kOtherCertificates,
       "mod=ETKIN kurulum=kullanici PK=var db=yok"},
      {"certificate at an odd offset", 1, 0, pk, Padded(1, kCertificate, 3),
       "mod=ETKIN kurulum=kullanici PK=var db=var"},
      {"certificate ends the value", 1, 0, pk, Padded(333, kCertificate, 0),
       "mod=ETKIN kurulum=kullanici PK=var db=var"},
      {"db of exactly 64 KiB, certificate last", 1, 0, pk,
       Padded(65536 - kCertificate.size(), kCertificate, 0),
       "mod=ETKIN kurulum=kullanici PK=var db=var"},
      {"db larger than 64 KiB", 1, 0, pk, Padded(100, kCertificate, 65536),
       "mod=ETKIN kurulum=kullanici PK=var db=yok"},
      {"certificate cut short", 1, 0, pk, Bytes(kCertificate.begin(), kCertificate.end() - 1),
       "mod=ETKIN kurulum=kullanici PK=var db=yok"},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Built inside the loop so that the previous case's firmware is gone before the next one is
    // made, and no variable carries over.
    Machine m;
    if (c.secureBoot) m.vars().setByte(u"SecureBoot", EFI_GLOBAL_VARIABLE, *c.secureBoot);
    if (c.setupMode) m.vars().setByte(u"SetupMode", EFI_GLOBAL_VARIABLE, *c.setupMode);
    if (c.pk) m.vars().set(u"PK", EFI_GLOBAL_VARIABLE, 0x27, *c.pk);
    if (c.db) m.vars().set(u"db", EFI_IMAGE_SECURITY_DATABASE_GUID, 0x27, *c.db);
    // Counted after the variables are stored, so the comparison at the end sees only what the
    // probe itself allocates and frees.
    const size_t poolBefore = m.fw.memory().poolBlocks();

    SecureBootProbe();

    const std::string line = std::string("Pelora SecureBoot: ") + c.expected + "\r\n";
    // The whole console text is compared, so any extra output from the probe fails the case as
    // well.
    EXPECT_EQ(m.Text(), line);
    EXPECT_EQ(m.fw.serial(), line);  // what COM1 sent
    EXPECT_EQ(m.fw.memory().poolBlocks(), poolBefore) << "the variable buffers are freed";
  }
}

TEST(SecureBootProbe, ReadFirmwareVariableTriesTheSecondGuidWithAFullBuffer) {
  Machine m;
  // Under the first GUID the value does not fit; the second read must again offer 64 KiB.
  m.vars().set(u"PK", EFI_GLOBAL_VARIABLE, 0x27, Bytes(70000, 1));
  m.vars().set(u"PK", EFI_IMAGE_SECURITY_DATABASE_GUID, 0x27, Bytes(60000, 2));
  UINT8* data = nullptr;
  UINTN size = 0;
  ASSERT_TRUE(ReadFirmwareVariable(u"PK", EFI_GLOBAL_VARIABLE, EFI_IMAGE_SECURITY_DATABASE_GUID,
                                   &data, &size));
  // GetVariable writes the needed size back when the buffer is too small, here 70000 after the
  // first GUID. The size reported to the caller must be that of the second value.
  EXPECT_EQ(size, 60000u);
  // The first and last bytes are 2, the filler used under the second GUID; the value under the
  // first GUID is filled with 1.
  EXPECT_EQ(data[0], 2);
  EXPECT_EQ(data[59999], 2);
  // On success the buffer belongs to the caller, who gives it back with FreePool.
  m.fw.bootServices()->FreePool(data);

  // Neither GUID, or no memory for the buffer: absent, nothing left allocated.
  const size_t poolBefore = m.fw.memory().poolBlocks();
  // data still holds the pointer just freed, so the null check that follows proves that a failed
  // read clears it and leaves the caller nothing stale to free again.
  EXPECT_FALSE(ReadFirmwareVariable(u"KEK", EFI_GLOBAL_VARIABLE, EFI_IMAGE_SECURITY_DATABASE_GUID,
                                    &data, &size));
  EXPECT_EQ(data, nullptr);
  // PK still exists under the second GUID with a size that fits, so the false result can only come
  // from the failed allocation.
  m.fw.failNext("AllocatePool", EFI_OUT_OF_RESOURCES);
  EXPECT_FALSE(ReadFirmwareVariable(u"PK", EFI_GLOBAL_VARIABLE, EFI_IMAGE_SECURITY_DATABASE_GUID,
                                    &data, &size));
  EXPECT_EQ(m.fw.memory().poolBlocks(), poolBefore);
}

// --- The key data --------------------------------------------------------------------------------

TEST(SecureBootKeys, LoaderCertificateIsTheOneThePreparerWrites) {
  // The preparer embeds the key set's db.der (PB_DER); the loader must look for the same bytes.
  const char* gen = std::getenv("PELORA_GEN");
  // Must stop the test here: building a std::string from a null pointer is undefined behaviour.
  ASSERT_NE(gen, nullptr);
  std::ifstream file(std::string(gen) + "/keys/db.der", std::ios::binary);
  ASSERT_TRUE(file) << gen << "/keys/db.der";
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration. Stream buffer iterators also keep whitespace bytes, which a formatted read would
  // skip.
  const Bytes der((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(der, kCertificate);
  // The fixed sizes hold for the development key set only. With another set just the comparison
  // with db.der above applies.
  if (kKeySetIsDevelopment) {
    // The development key set is made to the sizes of the maker's.
    EXPECT_EQ(sizeof(kBootloaderCertificate), 916u);
    EXPECT_EQ(sizeof(kDbPayload), 5601u);
    EXPECT_EQ(sizeof(kDbAuthenticated), 7006u);
    EXPECT_EQ(sizeof(kKekPayload), 943u);
    EXPECT_EQ(sizeof(kKekAuthenticated), 2390u);
    EXPECT_EQ(sizeof(kPkPayload), 971u);
    EXPECT_EQ(sizeof(kPkAuthenticated), 2418u);
  }
}

// Only the low 32 bits are printed, always as eight digits. On a 64-bit machine
// EFI_SECURITY_VIOLATION is 0x800000000000001A, so its error bit is lost and 0x0000001A remains.
TEST(SecureBootKeys, PrintStatusHex) {
  const struct {
    EFI_STATUS status;
    const char* text;
  } cases[] = {
      {EFI_SECURITY_VIOLATION, "0x0000001A"},
      {EFI_SUCCESS, "0x00000000"},
      {EFI_WRITE_PROTECTED, "0x00000008"},
      {0x12345678ABCDEF01ull, "0xABCDEF01"},
  };
  for (const auto& c : cases) {
    Machine m;
    PrintStatusHex(c.status);
    EXPECT_EQ(m.Text(), c.text);
  }
}

// --- OfferKeyEnrollment --------------------------------------------------------------------------

const char kDialogue[] =
    "\r\n"
    "  Pelora - Guvenli Onyukleme (Secure Boot) anahtar kurulumu\r\n"
    "  ==========================================================\r\n"
    "\r\n"
    "  Bu bilgisayarin Guvenli Onyukleme anahtarlari temizlenmis (kurulum kipi).\r\n"
    "  Pelora simdi KENDI anahtarlarini bu bilgisayara kuracak:\r\n"
    "\r\n"
    "   * Bilgisayar bundan sonra acilis yazilimini Pelora imzasiyla dogrular;\r\n"
    "     Guvenli Onyukleme ACIK kalir, imzasiz/degistirilmis yazilim acilmaz.\r\n"
    "   * Pelora acilmak icin hicbir yabanci sirketten (Microsoft dahil) imza\r\n"
    "     ya da izin ALMAZ. Bilgisayarinizin anahtari bir sirketin elinde degil.\r\n"
    "   * Ekran karti gibi donanimlarin kendi acilis kodlari ve varsa yanindaki\r\n"
    "     Windows calismaya devam eder (onlarin sertifikalari da listeye eklenir).\r\n"
    "   * Bu islem YALNIZ BIR KEZ yapilir. Ardindan bilgisayar yeniden baslar,\r\n"
    "     bellekten tekrar acilir ve kurulum normal sekilde devam eder.\r\n"
    "\r\n"
    "   [E]  Anahtarlari kur ve yeniden baslat   (onerilen)\r\n"
    "   [H]  Kurmadan devam et (Guvenli Onyukleme kapali kalir)\r\n"
    "\r\n";

// Counts down with both ends included: Prompts(60, 57) holds four prompts and Prompts(60, 60) one.
// Each starts with a carriage return to overwrite the last, and the trailing spaces cover the
// character left over when 10 becomes 9.
std::string Prompts(int from, int to) {
  std::string text;
  for (int n = from; n >= to; --n)
    text += "\r  Seciminiz (E/H) - " + std::to_string(n) + " sn sonra: H   ";
  return text;
}

// Starts with two line breaks because the last prompt leaves the cursor on its own line.
const char kDeclined[] = "\r\n\r\n  Anahtar kurulmadi - acilis devam ediyor.\r\n";
const char kInstalled[] =
    "\r\n\r\n  Pelora anahtarlari kuruluyor: db tamam, KEK tamam, PK tamam.\r\n\r\n"
    "  Anahtarlar kuruldu. Bilgisayar 5 sn icinde yeniden baslatiliyor;\r\n"
    "  bellekten tekrar acin, kurulum devam edecek.\r\n";
const char kFailureAdvice[] =
    "\r\n  Bilgisayarin ayar ekraninda (BIOS) Guvenli Onyuklemeyi kapatip\r\n"
    "  kuruluma oyle devam edebilirsiniz. Acilis 15 sn icinde devam ediyor.\r\n";

// A machine in Setup Mode, as after the keys were cleared.
struct SetupMachine : Machine {
  // The base constructor has already made the firmware, so its variables can be set here: Secure
  // Boot off, Setup Mode on.
  explicit SetupMachine(const fakefw::Options& options = fakefw::Options()) : Machine(options) {
    vars().setSecureBootState(false, true);
  }

  // The dialogue's colours were asked for first and the console went back to normal after it.
  void ExpectConsoleRestored() {
    const std::vector<uint64_t>& history = fw.console().attributeHistory();
    // front() and back() on an empty vector are undefined, hence the assertion. It leaves only
    // this helper, and the calling test carries on.
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.front(), 0x10Fu);
    EXPECT_EQ(history.back(), 0x07u);
    EXPECT_EQ(fw.console().clears(), 2u) << "cleared for the dialogue and after it";
  }
};

TEST(KeyEnrollment, NotInSetupModeShowsNothing) {
  const struct {
    const char* name;
    std::optional<Bytes> setupMode;
  } cases[] = {
      {"user mode", Bytes{0}},
      {"no SetupMode variable", {}},
      {"SetupMode of another value", Bytes{2}},
      {"SetupMode longer than a byte", Bytes{1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    if (c.setupMode) m.vars().set(u"SetupMode", EFI_GLOBAL_VARIABLE, fakefw::kBsRt, *c.setupMode);
    // A waiting "e" would accept the offer at once, so an offer shown by mistake would also turn
    // up as variable writes and a reset.
    m.fw.keys().push(u'e');
    EXPECT_TRUE(Returned(m.Offer()));
    EXPECT_EQ(m.Text(), "");
    EXPECT_EQ(m.fw.console().clears(), 0u);
    EXPECT_TRUE(m.fw.console().attributeHistory().empty());
    EXPECT_EQ(m.Writes(), "");
    EXPECT_EQ(m.fw.clock().stalledMicroseconds(), 0u);
  }
}

TEST(KeyEnrollment, NoAnswerFor60SecondsDeclines) {
  SetupMachine m;
  ASSERT_TRUE(Returned(m.Offer()));
  EXPECT_EQ(m.Text(), kDialogue + Prompts(60, 1) + kDeclined);
  // 60 seconds of looking at the keyboard, then the 2-second pause.
  EXPECT_EQ(m.fw.clock().stalledMicroseconds(), 62000000u);
  EXPECT_EQ(m.Writes(), "");
  m.ExpectConsoleRestored();
}

TEST(KeyEnrollment, KeyPressedBeforeTheOfferDoesNotCount) {
  SetupMachine m;
  // With this switch on, resetting the keyboard drops the waiting keys, so the test passes only if
  // the offer resets the input before it asks. The other tests leave the switch alone, and their
  // keys pushed before Offer() do count.
  m.fw.keys().setResetDiscards(true);
  m.fw.keys().push(u'e');
  ASSERT_TRUE(Returned(m.Offer()));
  EXPECT_EQ(m.Text(), kDialogue + Prompts(60, 1) + kDeclined);
}

// lastPrompt follows from the time of the key, with a new prompt each second from 60 down. A key
// at 3500 ms comes after the prompts for 60, 59, 58 and 57; one at 1200 ms comes after 60 and 59.
TEST(KeyEnrollment, Answers) {
  const struct {
    const char* name;
    std::vector<EFI_INPUT_KEY> keys;
    uint64_t atMs;
    bool installs;
    int lastPrompt;
    uint64_t stalledMs;  // before the answer was taken
  } cases[] = {
      {"E", {fakefw::key(u'E')}, 0, true, 60, 0},
      {"e in the fourth second", {fakefw::key(u'e')}, 3500, true, 57, 3500},
      {"H", {fakefw::key(u'H')}, 0, false, 60, 0},
      {"h in the second second", {fakefw::key(u'h')}, 1200, false, 59, 1200},
      {"Escape", {fakefw::scanKey(SCAN_ESC)}, 0, false, 60, 0},
      {"other keys cost 100 ms each",
       {fakefw::key(u'x'), fakefw::scanKey(SCAN_F8), fakefw::key(u'e')},
       0,
       true,
       60,
       200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetupMachine m;
    for (const EFI_INPUT_KEY& key : c.keys) m.fw.keys().pushAfterMs(c.atMs, key);
    const fakefw::Firmware::End end = m.Offer();
    const std::string text = m.Text();
    const std::string asked = kDialogue + Prompts(60, c.lastPrompt);
    // Must hold before the tail is cut off below, because substr throws when its start lies beyond
    // the end of the text.
    ASSERT_EQ(text.substr(0, asked.size()), asked);
    if (c.installs) {
      ASSERT_TRUE(WasReset(end));
      EXPECT_EQ(text.substr(asked.size()), kInstalled);
      // The wait for the key plus the 5 seconds before the restart, in microseconds: for the key
      // at 3500 ms, (3500 + 5000) * 1000 = 8500000.
      EXPECT_EQ(m.fw.clock().stalledMicroseconds(), (c.stalledMs + 5000) * 1000);
    } else {
      ASSERT_TRUE(Returned(end));
      EXPECT_EQ(text.substr(asked.size()), kDeclined);
      // Declining pauses for 2 seconds instead: for the key at 1200 ms, (1200 + 2000) * 1000 =
      // 3200000.
      EXPECT_EQ(m.fw.clock().stalledMicroseconds(), (c.stalledMs + 2000) * 1000);
      EXPECT_EQ(m.Writes(), "");
    }
  }
}

// Each variable is tried first in authenticated form (27) and, if that is refused, in plain form
// (07). PK has to come last, since by the UEFI rules enrolling it ends Setup Mode, after which
// unsigned writes of the other keys are refused.
TEST(KeyEnrollment, InstallsOnEveryWritePolicy) {
  using Policy = fakefw::Variables::KeyWrites;
  const struct {
    const char* name;
    Policy policy;
    const char* writes;
  } cases[] = {
      {"any write", Policy::Any, "db:27 KEK:27 PK:27"},
      {"authenticated writes only", Policy::AuthenticatedOnly, "db:27 KEK:27 PK:27"},
      {"plain writes only", Policy::PlainOnly, "db:27 db:07 KEK:27 KEK:07 PK:27 PK:07"},
  };
  const struct {
    const char16_t* name;
    EFI_GUID guid;
    Bytes authenticated;
    Bytes plain;
  } keys[] = {
      {u"db", EFI_IMAGE_SECURITY_DATABASE_GUID, ToBytes(kDbAuthenticated), ToBytes(kDbPayload)},
      {u"KEK", EFI_GLOBAL_VARIABLE, ToBytes(kKekAuthenticated), ToBytes(kKekPayload)},
      {u"PK", EFI_GLOBAL_VARIABLE, ToBytes(kPkAuthenticated), ToBytes(kPkPayload)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetupMachine m;
    m.vars().setKeyWrites(c.policy);
    m.fw.keys().push(u'e');

    const fakefw::Firmware::End end = m.Offer();

    // Checked first because std::get throws if the offer returned without a reset.
    ASSERT_TRUE(WasReset(end));
    EXPECT_EQ(std::get<fakefw::Reset>(end).type, EfiResetCold);
    EXPECT_EQ(std::get<fakefw::Reset>(end).status, EFI_SUCCESS);
    EXPECT_EQ(m.Writes(), c.writes);
    // Every attempt carries its variable's own form, under its vendor GUID.
    for (const fakefw::SetVariableCall& call : m.vars().setCalls()) {
      for (const auto& key : keys) {
        if (call.name != key.name) continue;
        EXPECT_EQ(call.guid, key.guid);
        // The attributes decide which form is expected, so a retry that sent the authenticated
        // bytes with plain attributes would fail here.
        EXPECT_EQ(call.data, call.attributes == 0x27 ? key.authenticated : key.plain);
      }
    }
    for (const auto& key : keys) {
      const fakefw::Variable* stored = m.vars().get(key.name, key.guid);
      ASSERT_NE(stored, nullptr) << fakefw::utf8(key.name);
      // The stored value is the plain payload under every policy, also when the authenticated form
      // was written, because the firmware strips the authentication header before storing.
      EXPECT_EQ(stored->data, key.plain) << fakefw::utf8(key.name);
    }
    EXPECT_NE(m.Text().find(kInstalled), std::string::npos);
  }
}

TEST(KeyEnrollment, RefusedDbStopsBeforeKekAndPk) {
  SetupMachine m;
  m.vars().reject(u"db", EFI_IMAGE_SECURITY_DATABASE_GUID, EFI_SECURITY_VIOLATION);
  m.fw.keys().push(u'e');
  ASSERT_TRUE(Returned(m.Offer()));
  // Both forms of db are tried, then nothing more is written. The offer returns instead of
  // resetting, so the boot goes on after the 15-second pause.
  EXPECT_EQ(m.Writes(), "db:27 db:07");
  EXPECT_EQ(m.Text(), kDialogue + Prompts(60, 60) +
                          "\r\n\r\n  Pelora anahtarlari kuruluyor: db "
                          "\r\n\r\n  KURULAMADI, hata 0x0000001A / 0x0000001A" +
                          kFailureAdvice);
  EXPECT_EQ(m.fw.clock().stalledMicroseconds(), 15000000u);
  EXPECT_FALSE(m.vars().has(u"KEK", EFI_GLOBAL_VARIABLE));
  EXPECT_FALSE(m.vars().has(u"PK", EFI_GLOBAL_VARIABLE));
  m.ExpectConsoleRestored();
}

TEST(KeyEnrollment, RefusedKekNamesItsTwoCodesAndKeepsDb) {
  SetupMachine m;
  // The authenticated attempt and the plain one fail differently: both codes are shown.
  m.vars().setHook([](const fakefw::SetVariableCall& call) -> std::optional<EFI_STATUS> {
    // No value from the hook leaves the call to the fake's normal handling, so db is stored as
    // usual and only KEK fails.
    if (call.name != u"KEK") return std::nullopt;
    return call.attributes == 0x27 ? EFI_SECURITY_VIOLATION : EFI_INVALID_PARAMETER;
  });
  m.fw.keys().push(u'e');
  ASSERT_TRUE(Returned(m.Offer()));
  EXPECT_EQ(m.Writes(), "db:27 KEK:27 KEK:07");
  EXPECT_NE(m.Text().find("kuruluyor: db tamam, KEK \r\n\r\n  KURULAMADI, hata 0x0000001A / "
                          "0x00000002\r\n"),
            std::string::npos)
      << m.Text();
  // The global keeps the status of the authenticated attempt; the plain attempt's different code
  // must not overwrite it.
  EXPECT_EQ(KeyEnrollmentAuthStatus, EFI_SECURITY_VIOLATION);
  EXPECT_TRUE(m.vars().has(u"db", EFI_IMAGE_SECURITY_DATABASE_GUID)) << "no roll-back";
  EXPECT_FALSE(m.vars().has(u"PK", EFI_GLOBAL_VARIABLE));
  m.ExpectConsoleRestored();
}

TEST(KeyEnrollment, FirmwareRefusingTheDialogueAttributeGetsWhiteOnBlue) {
  fakefw::Options options;
  // Has to be set before the machine is made, as the options are handed to the firmware's
  // constructor.
  options.console.strictAttributes = true;
  SetupMachine m(options);
  m.fw.keys().push(u'h');
  ASSERT_TRUE(Returned(m.Offer()));
  const std::vector<uint64_t>& history = m.fw.console().attributeHistory();
  ASSERT_FALSE(history.empty());
  // Searched for anywhere in the history, not at its front, because the refused first request may
  // be recorded before it.
  EXPECT_NE(std::find(history.begin(), history.end(), 0x1Fu), history.end());
  EXPECT_EQ(history.back(), 0x07u);
}

}  // namespace
