// Virtual time, events, scripted keys, and the ends of a run (reset, exit, hang) unwinding
// through code that uses the firmware calling convention.
#include <fakefw/firmware.h>
#include <gtest/gtest.h>
#include <uefi/uefi.h>

#include <cstring>

// With C linkage the parameter types are not part of the symbol, so a declaration here that drifts
// from the definition would still link. HaltForever has C++ linkage.
extern "C" void PortOut8(uint16_t port, uint8_t value);
extern "C" uint8_t PortIn8(uint16_t port);
[[noreturn]] void HaltForever();

namespace {

using fakefw::Firmware;
using fakefw::kTicksPerMillisecond;
using fakefw::kTicksPerSecond;

// Starts one second before midnight, so a hundred waits of 10 ms, 1000 ms in all, must carry the
// date as well as the time into the next day.
TEST(FakeClock, TimerWaitsAdvanceVirtualTimeAndGetTimeFollows) {
  fakefw::Options options;
  options.time = EFI_TIME{2026, 11, 2, 23, 59, 59, 0, 0, EFI_UNSPECIFIED_TIMEZONE, 0, 0};
  Firmware fw(options);
  EFI_BOOT_SERVICES* bs = fw.bootServices();
  EFI_EVENT timer = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_TIMER, TPL_APPLICATION, nullptr, nullptr, &timer), EFI_SUCCESS);
  ASSERT_EQ(bs->SetTimer(timer, TimerPeriodic, 10 * kTicksPerMillisecond), EFI_SUCCESS);
  // 99 lies outside the one-element event list, so the 0 checked after the loop proves that
  // WaitForEvent wrote the index.
  UINTN index = 99;
  // Each wait consumes the signal it returns for, so the next one has to move the clock on by a
  // full period.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(bs->WaitForEvent(1, &timer, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(fw.clock().now(), 100 * 10 * kTicksPerMillisecond);  // one virtual second, no real time

  EFI_TIME t{};
  ASSERT_EQ(fw.runtimeServices()->GetTime(&t, nullptr), EFI_SUCCESS);
  EXPECT_EQ(t.Year, 2026);
  EXPECT_EQ(t.Month, 11);
  EXPECT_EQ(t.Day, 3);  // rolled over midnight
  EXPECT_EQ(t.Hour, 0);
  EXPECT_EQ(t.Second, 0);
  // Stall counts microseconds: 2,500,000 is 2.5 s after midnight, which GetTime shows as second 2.
  ASSERT_EQ(bs->Stall(2500000), EFI_SUCCESS);
  ASSERT_EQ(fw.runtimeServices()->GetTime(&t, nullptr), EFI_SUCCESS);
  EXPECT_EQ(t.Second, 2);

  // 250 periods pass during the stall, yet they leave one signal and not 250: the first check
  // consumes it and the second finds nothing.
  EXPECT_EQ(bs->CheckEvent(timer), EFI_SUCCESS);  // periodic: it fired again during the stall
  EXPECT_EQ(bs->CheckEvent(timer), EFI_NOT_READY);
  EXPECT_EQ(bs->CloseEvent(timer), EFI_SUCCESS);
  EXPECT_EQ(bs->CloseEvent(timer), EFI_INVALID_PARAMETER);
}

// One key is ready at once and one is due later, which separates polling, which leaves the clock
// alone, from waiting, which moves it to the next key.
TEST(FakeClock, KeyScriptDrivesConsoleInput) {
  Firmware fw;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = fw.systemTable()->ConIn;
  EFI_BOOT_SERVICES* bs = fw.bootServices();
  fw.keys().push(u'e');
  fw.keys().pushAt(3 * kTicksPerSecond, fakefw::scanKey(SCAN_F8));

  EFI_INPUT_KEY key{};
  ASSERT_EQ(in->ReadKeyStroke(in, &key), EFI_SUCCESS);
  EXPECT_EQ(key.UnicodeChar, u'e');
  EXPECT_EQ(in->ReadKeyStroke(in, &key), EFI_NOT_READY);  // F8 only comes at 3 s
  // Asking about the event must not advance the clock to the F8 key; the wait below does that.
  EXPECT_EQ(bs->CheckEvent(in->WaitForKey), EFI_NOT_READY);

  UINTN index = 0;
  ASSERT_EQ(bs->WaitForEvent(1, &in->WaitForKey, &index), EFI_SUCCESS);
  EXPECT_EQ(fw.clock().now(), 3 * kTicksPerSecond);
  // Unlike the timer's signal, this one is not consumed by WaitForEvent or CheckEvent; it lasts as
  // long as a key is there to read.
  EXPECT_EQ(bs->CheckEvent(in->WaitForKey), EFI_SUCCESS);  // stays signalled while the key waits
  ASSERT_EQ(in->ReadKeyStroke(in, &key), EFI_SUCCESS);
  EXPECT_EQ(key.ScanCode, SCAN_F8);
  // The struct still held u'e' from the first read, so the zero shows that both fields are
  // overwritten.
  EXPECT_EQ(key.UnicodeChar, 0);
  // The read that returned EFI_NOT_READY is not counted, just the two keys delivered.
  EXPECT_EQ(fw.keys().read().size(), 2u);

  // A key wait that nothing can ever satisfy ends the test instead of hanging it.
  auto end = fw.runUntilEnd([&] { bs->WaitForEvent(1, &in->WaitForKey, &index); });
  EXPECT_TRUE(std::holds_alternative<fakefw::Hang>(end));
}

// Stands for loader code: host-compiled, entered with the firmware calling convention, with a
// local whose destructor must run when the reset unwinds through it.
bool cleanedUp = false;
// The result goes to a global because the object itself is gone by the time the test can look.
struct CleanUp {
  ~CleanUp() { cleanedUp = true; }
};

// ResetSystem leaves by unwinding, so this function must not be noexcept: the unwinding would then
// terminate the program instead of reaching runUntilEnd.
EFI_STATUS EFIAPI LoaderLikeEntry(EFI_HANDLE image, EFI_SYSTEM_TABLE* st) {
  (void)image;
  // Must be a named local built before the reset. An unnamed temporary would be destroyed at the
  // end of its own statement, and cleanedUp would be true without any unwinding.
  CleanUp guard;
  st->ConOut->OutputString(st->ConOut, u"Yeniden baslatiliyor\r\n");
  st->RuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  return EFI_LOAD_ERROR;  // not reached
}

TEST(FakeEnds, ResetUnwindsThroughFirmwareFrames) {
  Firmware fw;
  cleanedUp = false;
  // Straight from the test: test -> entry (ms_abi) -> ResetSystem (ms_abi).
  auto end = fw.runUntilEnd([&] { LoaderLikeEntry(fw.imageHandle(), fw.systemTable()); });
  ASSERT_TRUE(std::holds_alternative<fakefw::Reset>(end));
  EXPECT_EQ(std::get<fakefw::Reset>(end).type, EfiResetCold);
  // Tells a reset asked for through ResetSystem from one caused by an expired watchdog, which ends
  // a run with the same type.
  EXPECT_FALSE(std::get<fakefw::Reset>(end).watchdog);
  EXPECT_TRUE(cleanedUp);
  // Compared before the nested run, which prints the same line a second time.
  EXPECT_EQ(fw.console().text(), "Yeniden baslatiliyor\r\n");

  // Nested: StartImage (ms_abi, inside the fake) -> hook -> entry -> ResetSystem.
  cleanedUp = false;
  EFI_BOOT_SERVICES* bs = fw.bootServices();
  // The hook runs in place of the image's own code, and it captures fw by reference, so it must
  // not outlive this test's firmware.
  fw.images().onStart(
      [&](fakefw::Image& image) { return LoaderLikeEntry(image.handle, fw.systemTable()); });
  // The leading "MZ" matters: LoadImage refuses a buffer that starts with "ELF" in the image test
  // below.
  char app[] = "MZ fake application";
  EFI_HANDLE child = nullptr;
  ASSERT_EQ(bs->LoadImage(FALSE, fw.imageHandle(), nullptr, app, sizeof app, &child), EFI_SUCCESS);
  end = fw.runUntilEnd([&] { bs->StartImage(child, nullptr, nullptr); });
  ASSERT_TRUE(std::holds_alternative<fakefw::Reset>(end));
  EXPECT_TRUE(cleanedUp);
}

TEST(FakeEnds, WatchdogAndExitEndTheRun) {
  Firmware fw;
  EFI_BOOT_SERVICES* bs = fw.bootServices();
  ASSERT_EQ(bs->SetWatchdogTimer(300, 0, 0, nullptr), EFI_SUCCESS);
  // The stall is one second longer than the 300 s watchdog, so the timeout falls inside a single
  // firmware call.
  auto end = fw.runUntilEnd([&] { bs->Stall(301ull * 1000000); });
  ASSERT_TRUE(std::holds_alternative<fakefw::Reset>(end));
  EXPECT_TRUE(std::get<fakefw::Reset>(end).watchdog);
  EXPECT_EQ(fw.clock().now(),
            300 * kTicksPerSecond);  // it fired at its time, not at the stall's end

  // The same firmware object can be run again after a reset. Exit ends this run with its own kind
  // of end, which carries the status passed in.
  end = fw.runUntilEnd([&] { bs->Exit(fw.imageHandle(), EFI_ABORTED, 0, nullptr); });
  ASSERT_TRUE(std::holds_alternative<fakefw::Exited>(end));
  EXPECT_EQ(std::get<fakefw::Exited>(end).status, EFI_ABORTED);
}

// The port functions take no firmware argument, yet their writes show up in fw, so fw has to be
// alive before the first of them.
TEST(FakeEnds, HardwareStandInsDriveComOneAndHalt) {
  Firmware fw;
  // 115,200 baud 8N1 as the loader programs it, then two bytes once the transmitter is empty.
  PortOut8(0x3FB, 0x80);
  // While bit 7 of the line control register is set, 0x3F8 and 0x3F9 hold the low and high divisor
  // bytes: 1 + 0 * 256 = 1.
  PortOut8(0x3F8, 1);
  PortOut8(0x3F9, 0);
  // 3 selects 8 data bits, no parity and one stop bit, and clears bit 7. Without this write the
  // characters would go into the divisor instead of being sent.
  PortOut8(0x3FB, 3);
  for (char c : {'o', 'k'}) {
    // Bit 5 of the line status register means the transmitter can take a byte. The loop has no
    // limit, so a fake that left the bit clear would hang the test.
    while (!(PortIn8(0x3FD) & 0x20)) {
    }
    PortOut8(0x3F8, static_cast<uint8_t>(c));
  }
  EXPECT_EQ(fw.serial(), "ok");
  EXPECT_EQ(fw.ports().com1Divisor(), 1);
  EXPECT_EQ(fw.ports().com1LineControl(), 3);
  auto end = fw.runUntilEnd([] { HaltForever(); });
  EXPECT_TRUE(std::holds_alternative<fakefw::Halted>(end));
}

// The file is stored as EFI\Other\app.efi and asked for in capitals with a leading backslash, so
// the lookup has to ignore case as FAT does.
TEST(FakeImages, LoadImageFindsTheFileByDevicePath) {
  Firmware fw;
  EFI_BOOT_SERVICES* bs = fw.bootServices();
  fakefw::BlockDevice& stick =
      fw.addBootStick(fakefw::FileTree().file("EFI\\Other\\app.efi", "MZ other app"));
  fakefw::BlockDevice& part = stick.partition(1);
  const fakefw::DevicePath path =
      part.path() + fakefw::DevicePath().filePath(u"\\EFI\\OTHER\\APP.EFI");
  EFI_HANDLE child = nullptr;
  // No source buffer is given, so the bytes have to come from the file that the device path names.
  ASSERT_EQ(bs->LoadImage(FALSE, fw.imageHandle(), path.data(), nullptr, 0, &child), EFI_SUCCESS);
  EFI_LOADED_IMAGE_PROTOCOL* li = nullptr;
  ASSERT_EQ(
      bs->HandleProtocol(child, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<VOID**>(&li)),
      EFI_SUCCESS);
  // The image belongs to the partition that holds the file, not to the whole stick.
  EXPECT_EQ(li->DeviceHandle, part.handle());
  EXPECT_EQ(li->ParentHandle, fw.imageHandle());
  EXPECT_EQ(std::memcmp(li->ImageBase, "MZ other app", 12), 0);

  // The hook's status comes back unchanged as the result of StartImage.
  fw.images().onStart([](fakefw::Image&) { return EFI_NOT_READY; });
  EXPECT_EQ(bs->StartImage(child, nullptr, nullptr), EFI_NOT_READY);
  EXPECT_EQ(bs->StartImage(child, nullptr, nullptr),
            EFI_INVALID_PARAMETER);  // returned and unloaded

  const fakefw::DevicePath missing =
      part.path() + fakefw::DevicePath().filePath(u"\\EFI\\none.efi");
  EXPECT_EQ(bs->LoadImage(FALSE, fw.imageHandle(), missing.data(), nullptr, 0, &child),
            EFI_NOT_FOUND);
  char notPe[] = "ELF";
  EXPECT_EQ(bs->LoadImage(FALSE, fw.imageHandle(), nullptr, notPe, sizeof notPe, &child),
            EFI_LOAD_ERROR);
  // This is the path that loaded at the start of the test, so the refusal can come from nothing
  // but the hook.
  fw.images().onLoad([](fakefw::LoadRequest&) { return EFI_SECURITY_VIOLATION; });
  EXPECT_EQ(bs->LoadImage(FALSE, fw.imageHandle(), path.data(), nullptr, 0, &child),
            EFI_SECURITY_VIOLATION);
}

TEST(FakeCalls, OrderIsLoggedAndFaultsCanBeInjected) {
  Firmware fw;
  EFI_BOOT_SERVICES* bs = fw.bootServices();
  // Drops what has been logged so far, so that the exact list below starts with SetWatchdogTimer.
  fw.clearCalls();
  bs->SetWatchdogTimer(0, 0, 0, nullptr);
  // The fault is spent on the next call of that name: the second AllocatePool succeeds. The failed
  // call is logged too, so the name appears twice.
  fw.failNext("AllocatePool", EFI_OUT_OF_RESOURCES);
  VOID* p = nullptr;
  EXPECT_EQ(bs->AllocatePool(EfiLoaderData, 16, &p), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(bs->AllocatePool(EfiLoaderData, 16, &p), EFI_SUCCESS);
  fw.systemTable()->ConOut->ClearScreen(fw.systemTable()->ConOut);
  EXPECT_EQ(fw.calls(), (std::vector<std::string>{"SetWatchdogTimer", "AllocatePool",
                                                  "AllocatePool", "ConOut.ClearScreen"}));
  EXPECT_LT(fw.firstCall("SetWatchdogTimer"), fw.firstCall("ConOut.ClearScreen"));
}

// The first node is 12 bytes long and well formed, so the second starts at offset 12 with 8 bytes
// left, far fewer than the 200 it claims.
TEST(FakeHeaders, DevicePathWalkStaysInsideItsBounds) {
  // PciRoot(0) / a node claiming 200 bytes in a 20-byte buffer.
  uint8_t bad[20] = {
      ACPI_DEVICE_PATH,  ACPI_DP,           12,  0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0,
      MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, 200, 0};
  auto* path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(bad);
  EfiDevicePathCursor c(path, sizeof bad);
  ASSERT_NE(c.Node(), nullptr);
  c.Next();
  EXPECT_EQ(c.Node(), nullptr);
  // A null node alone could also mean a normal end of the path; this flag tells the two apart.
  EXPECT_TRUE(c.Malformed());
  EXPECT_EQ(EfiDevicePathSize(path, sizeof bad), 0u);

  // Byte 14 is the low byte of the second node's length. The header takes 4 bytes, so 2 is too
  // short although it fits the buffer.
  bad[14] = 2;  // a node shorter than its own header would loop for ever
  EXPECT_EQ(EfiDevicePathSize(path, sizeof bad), 0u);

  const fakefw::DevicePath good = fakefw::DevicePath().pciRoot(0).pci(0x14, 0).usb(3);
  EXPECT_EQ(EfiDevicePathSize(good.data()), good.size());
  EXPECT_EQ(good.text(), "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x3,0x0)");
}

}  // namespace
