// The variable store: size queries, enumeration, and the key write policies of firmware in
// Secure Boot setup mode.
#include <fakefw/firmware.h>
#include <gtest/gtest.h>
#include <uefi/uefi.h>

#include <cstring>

namespace {

using fakefw::Firmware;
using fakefw::Variables;

// The added bit tells SetVariable that the data begins with an authentication header, so these
// attributes go with the result of authenticated() and not with a bare value.
constexpr UINT32 kAuth = fakefw::kNvBsRt | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;

// An authenticated write: EFI_VARIABLE_AUTHENTICATION_2 with a stand-in signature, then the value.
std::vector<uint8_t> authenticated(const std::vector<uint8_t>& value) {
  // This offset sets both how much of the header is copied and where the signature starts; using
  // sizeof in one of the two places could make them disagree.
  constexpr size_t kHead = EFI_VARIABLE_AUTHENTICATION_2_CERT_DATA;
  constexpr size_t kSignature = 64;
  EFI_VARIABLE_AUTHENTICATION_2 head{};
  // UEFI wants the nanoseconds, time zone, daylight and padding fields of this timestamp to be
  // zero, so the time zone is 0 here and not EFI_UNSPECIFIED_TIMEZONE.
  head.TimeStamp = EFI_TIME{2026, 11, 2, 12, 0, 0, 0, 0, 0, 0, 0};
  // Covers the certificate header and the signature, but neither the timestamp nor the value. A
  // reader finds the value by skipping this many bytes from the certificate's start.
  head.AuthInfo.Hdr.dwLength = static_cast<UINT32>(sizeof(WIN_CERTIFICATE_UEFI_GUID) + kSignature);
  head.AuthInfo.Hdr.wRevision = WIN_CERT_REVISION_2_0;
  head.AuthInfo.Hdr.wCertificateType = WIN_CERT_TYPE_EFI_GUID;
  head.AuthInfo.CertType = EFI_CERT_TYPE_PKCS7_GUID;
  // Everything is filled with 0x30 first; header and value then overwrite their parts, which
  // leaves the 64 bytes between them as the signature.
  std::vector<uint8_t> blob(kHead + kSignature + value.size(), 0x30);
  std::memcpy(blob.data(), &head, kHead);
  std::copy(value.begin(), value.end(), blob.begin() + kHead + kSignature);
  return blob;
}

TEST(FakeVariables, GetVariableReportsTheSizeItNeeds) {
  Firmware fw;
  EFI_RUNTIME_SERVICES* rt = fw.runtimeServices();
  fw.variables().set(u"Boot0001", EFI_GLOBAL_VARIABLE, fakefw::kNvBsRt,
                     std::vector<uint8_t>(300, 7));
  UINT8 small[16];
  // Goes in as the room available, 16 bytes, and comes out as the room needed, 300.
  UINTN size = sizeof small;
  UINT32 attributes = 0;
  ASSERT_EQ(rt->GetVariable(u"Boot0001", &EFI_GLOBAL_VARIABLE, &attributes, &size, small),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 300u);
  std::vector<uint8_t> big(size);
  // The size from the failed call is passed on unchanged, as a caller that retries would do.
  ASSERT_EQ(rt->GetVariable(u"Boot0001", &EFI_GLOBAL_VARIABLE, &attributes, &size, big.data()),
            EFI_SUCCESS);
  EXPECT_EQ(attributes, fakefw::kNvBsRt);
  // A variable is identified by name and GUID together, so the same name under another GUID does
  // not exist.
  EXPECT_EQ(
      rt->GetVariable(u"Boot0001", &EFI_IMAGE_SECURITY_DATABASE_GUID, nullptr, &size, big.data()),
      EFI_NOT_FOUND);

  // Names come back one by one; a buffer too small for the next name learns the size it needs.
  fw.variables().setSecureBootState(false, true);
  std::vector<std::string> names;
  // An empty name asks for the first variable. After that, name and guid hold the position, and
  // each call replaces them with the next pair.
  CHAR16 name[64] = {0};
  EFI_GUID guid{};
  // Four bytes hold one character and the terminator, while "Boot0001" needs 9 * 2 = 18.
  UINTN nameSize = 4;
  ASSERT_EQ(rt->GetNextVariableName(&nameSize, name, &guid), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(nameSize, sizeof(u"Boot0001"));
  for (;;) {
    // Restored each round because the call overwrites it. Left at the 18 bytes of "Boot0001", it
    // would be too small for "SecureBoot", which needs 22.
    nameSize = sizeof name;
    const EFI_STATUS s = rt->GetNextVariableName(&nameSize, name, &guid);
    if (s == EFI_NOT_FOUND) break;
    ASSERT_EQ(s, EFI_SUCCESS);
    names.push_back(fakefw::utf8(name));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Boot0001", "SecureBoot", "SetupMode"}));
  // The one-byte value is well formed and the attributes are valid, so what is refused is writing
  // this variable through SetVariable.
  EXPECT_EQ(rt->SetVariable(u"SetupMode", &EFI_GLOBAL_VARIABLE, fakefw::kBsRt, 1, "\0"),
            EFI_WRITE_PROTECTED);
}

// Pairs each policy with both forms of write. The refusals mirror each other: one policy turns
// down plain writes and the other authenticated ones.
TEST(FakeVariables, KeyWritePoliciesOfSetupMode) {
  const std::vector<uint8_t> payload(100, 0xAB);
  struct Case {
    Variables::KeyWrites policy;
    bool authenticatedWrite;
    EFI_STATUS expected;
  } cases[] = {
      {Variables::KeyWrites::Any, true, EFI_SUCCESS},
      {Variables::KeyWrites::Any, false, EFI_SUCCESS},
      {Variables::KeyWrites::AuthenticatedOnly, true, EFI_SUCCESS},
      {Variables::KeyWrites::AuthenticatedOnly, false, EFI_SECURITY_VIOLATION},
      {Variables::KeyWrites::PlainOnly, true, EFI_SECURITY_VIOLATION},
      {Variables::KeyWrites::PlainOnly, false, EFI_SUCCESS},
  };
  for (const Case& c : cases) {
    // A fresh firmware for each case, because a successful PK write ends setup mode and would
    // change the conditions for the next one.
    Firmware fw;
    fw.variables().setSecureBootState(false, true);
    fw.variables().setKeyWrites(c.policy);
    // Data and attributes switch together; a header without the attribute would be stored as part
    // of the value.
    const auto data = c.authenticatedWrite ? authenticated(payload) : payload;
    const UINT32 attributes = c.authenticatedWrite ? kAuth : fakefw::kNvBsRt;
    EXPECT_EQ(fw.runtimeServices()->SetVariable(u"PK", &EFI_GLOBAL_VARIABLE, attributes,
                                                data.size(), data.data()),
              c.expected)
        << "policy " << static_cast<int>(c.policy)
        << (c.authenticatedWrite ? " authenticated" : " plain");
    if (c.expected != EFI_SUCCESS) continue;
    // The store keeps the value without the signature, and writing PK ends setup mode.
    ASSERT_NE(fw.variables().get(u"PK", EFI_GLOBAL_VARIABLE), nullptr);
    // In the authenticated case this shows that header and signature were stripped: 100 bytes of
    // 0xAB remain.
    EXPECT_EQ(fw.variables().get(u"PK", EFI_GLOBAL_VARIABLE)->data, payload);
    EXPECT_EQ(fw.variables().get(u"SetupMode", EFI_GLOBAL_VARIABLE)->data, std::vector<uint8_t>{0});
  }
}

TEST(FakeVariables, RejectionsAndRuntimeVisibility) {
  Firmware fw;
  EFI_RUNTIME_SERVICES* rt = fw.runtimeServices();
  fw.variables().reject(u"db", EFI_IMAGE_SECURITY_DATABASE_GUID, EFI_WRITE_PROTECTED);
  const uint8_t one = 1;
  EXPECT_EQ(rt->SetVariable(u"db", &EFI_IMAGE_SECURITY_DATABASE_GUID, fakefw::kNvBsRt, 1, &one),
            EFI_WRITE_PROTECTED);
  // The size is given as 2 because the second byte is zero; the little-endian value is 5.
  EXPECT_EQ(rt->SetVariable(u"BootNext", &EFI_GLOBAL_VARIABLE, fakefw::kNvBsRt, 2, "\x05\x00"),
            EFI_SUCCESS);
  // Runtime access without boot service access is not a valid combination.
  EXPECT_EQ(rt->SetVariable(u"X", &EFI_GLOBAL_VARIABLE, EFI_VARIABLE_RUNTIME_ACCESS, 1, &one),
            EFI_INVALID_PARAMETER);
  // Refused writes are recorded as well: db, BootNext and X make three, with BootNext at index 1.
  ASSERT_EQ(fw.variables().setCalls().size(), 3u);
  EXPECT_EQ(fw.variables().setCalls()[1].data, (std::vector<uint8_t>{5, 0}));

  // Written without runtime access so that it disappears at ExitBootServices, and after the count
  // above, which it would raise to four.
  EXPECT_EQ(
      rt->SetVariable(u"Boot", &EFI_GLOBAL_VARIABLE, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, &one),
      EFI_SUCCESS);
  UINTN key = 0, size = 0, descriptorSize = 0;
  UINT32 version = 0;
  fw.bootServices()->GetMemoryMap(&size, nullptr, &key, &descriptorSize, &version);
  // The buffer comes from the test's own heap. Taking it from the firmware's pool could change the
  // map and make the key out of date.
  std::vector<uint8_t> map(size);
  ASSERT_EQ(
      fw.bootServices()->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(map.data()),
                                      &key, &descriptorSize, &version),
      EFI_SUCCESS);
  ASSERT_EQ(fw.bootServices()->ExitBootServices(fw.imageHandle(), key), EFI_SUCCESS);
  uint8_t value[2];
  size = sizeof value;
  EXPECT_EQ(rt->GetVariable(u"Boot", &EFI_GLOBAL_VARIABLE, nullptr, &size, value), EFI_NOT_FOUND);
  // The size is in and out, so it is set again before the next call can rely on it.
  size = sizeof value;
  EXPECT_EQ(rt->GetVariable(u"BootNext", &EFI_GLOBAL_VARIABLE, nullptr, &size, value), EFI_SUCCESS);
}

}  // namespace
