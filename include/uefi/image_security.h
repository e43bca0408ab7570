// Secure Boot key material: the signature database variables (db, dbx under their own GUID; PK
// and KEK under the global GUID), the signature lists they hold, and the header of a
// time-based authenticated write.
//
// These structures appear back to back at any byte offset inside variable data, so they are
// packed; copy GUID members out by value instead of taking their address.
#pragma once

#include "base.h"

inline constexpr EFI_GUID EFI_IMAGE_SECURITY_DATABASE_GUID{
    0xD719B2CB, 0x3D3A, 0x4596, {0xA3, 0xBC, 0xDA, 0xD0, 0x0E, 0x67, 0x65, 0x6F}};

// Signature types of a signature list.
inline constexpr EFI_GUID EFI_CERT_X509_GUID{
    0xA5C059A1, 0x94E4, 0x4AA7, {0x87, 0xB5, 0xAB, 0x15, 0x5C, 0x2B, 0xF0, 0x72}};
inline constexpr EFI_GUID EFI_CERT_SHA256_GUID{
    0xC1C41626, 0x504C, 0x4092, {0xAC, 0xA9, 0x41, 0xF9, 0x36, 0x93, 0x43, 0x28}};

// Certificate type of an authenticated write: DER PKCS#7 SignedData.
inline constexpr EFI_GUID EFI_CERT_TYPE_PKCS7_GUID{
    0x4AAFD29D, 0x68DF, 0x49EE, {0x8A, 0xA9, 0x34, 0x7D, 0x37, 0x56, 0x65, 0xA7}};

// A list of signatures of one type. SignatureListSize covers the header, the optional
// signature header and all entries; every entry is SignatureSize bytes long.
struct __attribute__((packed)) EFI_SIGNATURE_LIST {
  EFI_GUID SignatureType;
  UINT32 SignatureListSize;
  UINT32 SignatureHeaderSize;
  UINT32 SignatureSize;
  // UINT8 SignatureHeader[SignatureHeaderSize], then the entries
};
static_assert(sizeof(EFI_SIGNATURE_LIST) == 28);
static_assert(offsetof(EFI_SIGNATURE_LIST, SignatureListSize) == 16);
static_assert(offsetof(EFI_SIGNATURE_LIST, SignatureHeaderSize) == 20);
static_assert(offsetof(EFI_SIGNATURE_LIST, SignatureSize) == 24);

// One entry: the owner's GUID, then SignatureSize - 16 bytes of signature (an X.509 DER
// certificate for EFI_CERT_X509_GUID, a 32-byte digest for EFI_CERT_SHA256_GUID).
struct __attribute__((packed)) EFI_SIGNATURE_DATA {
  EFI_GUID SignatureOwner;
  UINT8 SignatureData[];
};
static_assert(offsetof(EFI_SIGNATURE_DATA, SignatureData) == 16);

// Certificate header; dwLength covers the header and the certificate data that follows.
struct __attribute__((packed)) WIN_CERTIFICATE {
  UINT32 dwLength;
  UINT16 wRevision;
  UINT16 wCertificateType;
};
static_assert(sizeof(WIN_CERTIFICATE) == 8);
static_assert(offsetof(WIN_CERTIFICATE, wRevision) == 4);
static_assert(offsetof(WIN_CERTIFICATE, wCertificateType) == 6);

inline constexpr UINT16 WIN_CERT_REVISION_2_0 = 0x0200;
inline constexpr UINT16 WIN_CERT_TYPE_PKCS_SIGNED_DATA = 0x0002;
inline constexpr UINT16 WIN_CERT_TYPE_EFI_PKCS115 = 0x0EF0;
inline constexpr UINT16 WIN_CERT_TYPE_EFI_GUID = 0x0EF1;

// Certificate identified by a GUID. Its CertData (dwLength - 24 bytes) follows at offset 24;
// it is not declared as a member so that the structure can sit inside the header below.
struct __attribute__((packed)) WIN_CERTIFICATE_UEFI_GUID {
  WIN_CERTIFICATE Hdr;
  EFI_GUID CertType;
};
static_assert(sizeof(WIN_CERTIFICATE_UEFI_GUID) == 24);
static_assert(offsetof(WIN_CERTIFICATE_UEFI_GUID, CertType) == 8);

// Head of the data of a time-based authenticated SetVariable: a time stamp that must increase
// with every write, then the signature over name, GUID, attributes, time stamp and new value.
// The signature's CertData starts at EFI_VARIABLE_AUTHENTICATION_2_CERT_DATA; the new value
// itself follows at offset 16 + AuthInfo.Hdr.dwLength.
struct __attribute__((packed)) EFI_VARIABLE_AUTHENTICATION_2 {
  EFI_TIME TimeStamp;
  WIN_CERTIFICATE_UEFI_GUID AuthInfo;
};
inline constexpr UINTN EFI_VARIABLE_AUTHENTICATION_2_CERT_DATA = 40;
static_assert(sizeof(EFI_VARIABLE_AUTHENTICATION_2) == EFI_VARIABLE_AUTHENTICATION_2_CERT_DATA);
static_assert(offsetof(EFI_VARIABLE_AUTHENTICATION_2, AuthInfo) == 16);
static_assert(offsetof(EFI_VARIABLE_AUTHENTICATION_2, AuthInfo.Hdr.dwLength) == 16);
static_assert(offsetof(EFI_VARIABLE_AUTHENTICATION_2, AuthInfo.Hdr.wRevision) == 20);
static_assert(offsetof(EFI_VARIABLE_AUTHENTICATION_2, AuthInfo.Hdr.wCertificateType) == 22);
static_assert(offsetof(EFI_VARIABLE_AUTHENTICATION_2, AuthInfo.CertType) == 24);
