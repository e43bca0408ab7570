// Loading an image: header checks, placement, sections, base relocations; the entries made from
// a loaded image's headers and its security cookie. Import binding is in pe_imports.cpp.
#include "osload/peloader.h"

#include <stdarg.h>

#include "lib/fs/fs.h"
#include "osload/pe_internal.h"

namespace {

// The first read of a file holds the headers the loader checks before it takes any memory.
constexpr uint32_t kFirstReadBytes = 1024;
// Images with a physical preferred base keep it only below this address.
constexpr uint64_t kLowPlacementLimit = 0x40000000;
// A cookie that would stay predictable gets this value instead.
constexpr uint64_t kFallbackCookie = 0x2B992DDFA233ull;

// The one failure record, shared with the import code through pe::Fail; a later failure overwrites
// an earlier one. A successful load does not reset it, so an old entry stays until PeClearFailure.
constinit PeFailure LastFailure = {PeError::None, {0}};
// Read by PeInitCookie; while it is null, cookies get kFallbackCookie.
constinit PeTimeSource TimeSource = nullptr;

// Closes the file on every way out of a load.
class OpenFile {
 public:
  explicit OpenFile(uint32_t handle) : handle_(handle) {}
  ~OpenFile() { Close(); }
  // A copy would close the same handle a second time.
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  uint32_t Handle() const { return handle_; }
  void Close() {
    if (handle_ != kNoHandle) (void)DevClose(handle_);
    // Forgetting the handle makes a second Close do nothing, so PeLoadImage can close early and
    // the destructor still runs.
    handle_ = kNoHandle;
  }

 private:
  uint32_t handle_;
};

// Reads exactly `count` bytes at file offset `offset`.
bool ReadAt(uint32_t handle, uint64_t offset, void* buffer, uint32_t count) {
  // DevSeek gets a signed offset; a larger value would turn negative in the cast.
  if (offset > uint64_t(INT64_MAX)) return false;
  if (DevSeek(handle, int64_t(offset), SeekMode::Absolute) != DevStatus::Success) return false;
  uint32_t got = 0;
  // A short read counts as a failure, so callers never go on with a partly filled buffer.
  return DevRead(handle, buffer, count, &got) == DevStatus::Success && got == count;
}

// Applies the base relocation directory for `delta`. False (with the failure set) for a block
// or target outside the image or the directory, and for a type other than 0, 1, 2, 3 and 10.
bool Relocate(const pe::Image& image, const PeHeaders& headers, uint64_t delta, const char* path) {
  PeDataDirectory directory = headers.Directory(kPeDirectoryBaseReloc);
  uint32_t start = directory.Rva.Get();
  uint32_t size = directory.Size.Get();
  // Without a directory there is nothing to patch, which counts as success.
  if (start == 0 || size == 0) return true;
  if (!image.Contains(start, size)) {
    return pe::Fail(PeError::BadRelocation, "%s: relocation directory outside the image", path);
  }
  uint32_t offset = 0;
  while (offset < size) {
    if (size - offset < sizeof(PeRelocationBlock)) {
      return pe::Fail(PeError::BadRelocation, "%s: relocation block past its directory", path);
    }
    const auto* block = reinterpret_cast<const PeRelocationBlock*>(image.At(start + offset));
    uint32_t blockSize = block->BlockSize.Get();
    // A size of 0 ends the table early without a failure; sizes 1 to 7 are rejected below, so
    // offset moves on by at least 8 each round.
    if (blockSize == 0) break;
    if (blockSize < sizeof(PeRelocationBlock) || blockSize > size - offset) {
      return pe::Fail(PeError::BadRelocation, "%s: relocation block past its directory", path);
    }
    uint32_t page = block->PageRva.Get();
    const uint8_t* entries = image.At(start + offset + sizeof(PeRelocationBlock));
    // A block of 12 bytes holds (12 - 8) / 2 = 2 entries.
    uint32_t count = (blockSize - uint32_t(sizeof(PeRelocationBlock))) / 2;
    for (uint32_t i = 0; i < count; ++i) {
      uint16_t value = ReadLe16(entries + 2 * i);
      uint16_t type = value >> 12;
      // For page 0x2000 the entry 0xA010 has type 10, target 0x2010 and width 8. The sum is 64-bit
      // so that a page near 4 GiB cannot wrap round to a low address.
      uint64_t target = uint64_t(page) + (value & 0xFFF);
      uint32_t width = type == kPeRelocHigh || type == kPeRelocLow ? 2
                       : type == kPeRelocHighLow                   ? 4
                                                                   : 8;
      // Skipped before the bounds check: type 0 patches nothing, so its target does not matter.
      if (type == kPeRelocAbsolute) continue;
      if (value > 0xAFFF || (type != kPeRelocHigh && type != kPeRelocLow &&
                             type != kPeRelocHighLow && type != kPeRelocDir64)) {
        return pe::Fail(PeError::RelocationType, "%s: relocation type %u at RVA 0x%llx", path,
                        unsigned(type), (unsigned long long)target);
      }
      if (target > 0xFFFFFFFFu || !image.Contains(uint32_t(target), width)) {
        return pe::Fail(PeError::BadRelocation, "%s: relocation at RVA 0x%llx outside the image",
                        path, (unsigned long long)target);
      }
      uint8_t* at = image.At(uint32_t(target));
      // The 16-bit types each add one half of delta's low 32 bits: for 0x12345678 type 1 adds
      // 0x1234 and type 2 adds 0x5678. No carry passes between the two halves.
      if (type == kPeRelocHigh) {
        auto* field = reinterpret_cast<Le16*>(at);
        field->Set(uint16_t(field->Get() + uint16_t(delta >> 16)));
      } else if (type == kPeRelocLow) {
        auto* field = reinterpret_cast<Le16*>(at);
        field->Set(uint16_t(field->Get() + uint16_t(delta)));
      } else if (type == kPeRelocHighLow) {
        auto* field = reinterpret_cast<Le32*>(at);
        field->Set(uint32_t(field->Get() + uint32_t(delta)));
      } else {
        auto* field = reinterpret_cast<Le64*>(at);
        // Unsigned addition wraps modulo 2^64, so a delta for a move to a lower base, which is a
        // huge number, still gives the right address.
        field->Set(field->Get() + delta);
      }
    }
    offset += blockSize;
  }
  return true;
}

// Checks what the load relies on in the first read: an executable PE32+ image whose headers,
// section table and sections fit its declared size.
bool CheckHeaders(const uint8_t* first, uint32_t got, PeHeaders* headers, const char* path) {
  // Bounded by got, not by the buffer: a file shorter than 1 KiB leaves the rest of the buffer
  // unset.
  if (!PeParseHeaders(first, got, headers)) {
    return pe::Fail(PeError::NotExecutable, "%s: no PE32+ headers", path);
  }
  const PeNtHeaders64* nt = headers->Nt;
  if (!(nt->File.Characteristics.Get() & kPeFileExecutable)) {
    return pe::Fail(PeError::NotExecutable, "%s: not an executable image", path);
  }
  uint64_t imageSize = nt->Optional.ImageSize.Get();
  uint64_t headersSize = nt->Optional.HeadersSize.Get();
  // Five sections with the table at 392 end at 392 + 5 * 40 = 592. The table may reach past the
  // first read as long as HeadersSize covers it, since PeLoadImage fetches the remaining headers
  // before it walks the sections. Each section's own range is checked there too.
  uint64_t tableEnd = headers->SectionTable + uint64_t(headers->SectionCount) * sizeof(PeSection);
  if (imageSize == 0 || headersSize > imageSize || tableEnd > headersSize) {
    return pe::Fail(PeError::BadHeaders, "%s: headers or section table do not fit the image", path);
  }
  return true;
}

}  // namespace

// --- Shared with pe_imports.cpp -----------------------------------------------------------------

namespace pe {

bool Fail(PeError error, const char* format, ...) {
  // Callers up the chain pass on the false or null without recording again where the innermost
  // step has already said what went wrong.
  LastFailure.Error = error;
  va_list arguments;
  va_start(arguments, format);
  FormatTextV(LastFailure.Detail, sizeof LastFailure.Detail, format, arguments);
  va_end(arguments);
  return false;
}

const char* Image::String(uint32_t rva, uint32_t* length) const {
  if (rva >= Size) return nullptr;
  size_t n = strnlen(reinterpret_cast<const char*>(Base + rva), Size - rva);
  // With Size 0x1000 and rva 0xFFC, 4 bytes are searched: "abc" and its NUL give 3, while four
  // characters without a NUL give 4, the whole remainder, and so null.
  if (n == Size - rva) return nullptr;
  if (length) *length = uint32_t(n);
  return reinterpret_cast<const char*>(Base + rva);
}

Image ImageOf(const LoadedModule* module) { return Image{ModuleImage(module), module->ImageSize}; }

}  // namespace pe

// --- Headers ------------------------------------------------------------------------------------

PeDataDirectory PeHeaders::Directory(uint32_t index) const {
  // An index past the count yields a zeroed entry. Callers take an Rva of 0 as "not present", so
  // they need no separate test for short headers.
  if (index >= DirectoryCount) return PeDataDirectory{};
  const auto* directories = reinterpret_cast<const PeDataDirectory*>(
      reinterpret_cast<const uint8_t*>(&Nt->Optional) + sizeof(PeOptionalHeader64));
  return directories[index];
}

bool PeParseHeaders(const uint8_t* bytes, uint64_t size, PeHeaders* headers) {
  if (!bytes || size < sizeof(PeDosHeader)) return false;
  const auto* dos = reinterpret_cast<const PeDosHeader*>(bytes);
  if (dos->Signature.Get() != kPeDosSignature) return false;
  uint64_t at = dos->PeOffset.Get();
  // Testing at > size first keeps size - at from wrapping below zero.
  if (at > size || size - at < sizeof(PeNtHeaders64)) return false;
  const auto* nt = reinterpret_cast<const PeNtHeaders64*>(bytes + at);
  if (nt->Signature.Get() != kPeSignature || nt->Optional.Magic.Get() != kPeOptionalMagic64) {
    return false;
  }
  uint32_t optionalSize = nt->File.OptionalHeaderSize.Get();
  if (optionalSize < sizeof(PeOptionalHeader64)) return false;
  uint64_t count = nt->Optional.DirectoryCount.Get();
  if (count > kPeDirectoryMax) count = kPeDirectoryMax;
  // The header's declared size limits the count as well: 240 bytes leave (240 - 112) / 8 = 16
  // directories, 128 bytes only 2, whatever DirectoryCount says.
  uint64_t room = (optionalSize - sizeof(PeOptionalHeader64)) / sizeof(PeDataDirectory);
  if (count > room) count = room;
  uint64_t directoriesAt = at + offsetof(PeNtHeaders64, Optional) + sizeof(PeOptionalHeader64);
  if (directoriesAt + count * sizeof(PeDataDirectory) > size) return false;
  // The results are written only once the checks have passed. Nt points into bytes, so the headers
  // are usable only as long as that buffer lives.
  headers->Nt = nt;
  headers->DirectoryCount = uint32_t(count);
  // The section table follows the optional header's declared size, not the structure's: with the
  // signature at 128 and 240 bytes it starts at 128 + 24 + 240 = 392. Whether the table fits is
  // left to the caller; CheckHeaders tests it.
  headers->SectionTable = at + offsetof(PeNtHeaders64, Optional) + optionalSize;
  headers->SectionCount = nt->File.SectionCount.Get();
  return true;
}

// --- Failures and settings ----------------------------------------------------------------------

const PeFailure& PeLastFailure() { return LastFailure; }

void PeClearFailure() {
  LastFailure.Error = PeError::None;
  LastFailure.Detail[0] = 0;
}

void PeSetTimeSource(PeTimeSource source) { TimeSource = source; }

// --- Loading ------------------------------------------------------------------------------------

bool PeLoadImage(const char* path, MemoryType type, void** physicalBase) {
  if (!path || !physicalBase) return pe::Fail(PeError::Open, "no path");
  *physicalBase = nullptr;
  uint32_t handle = kNoHandle;
  if (DevOpen(path, OpenMode::ReadOnly, &handle) != DevStatus::Success) {
    return pe::Fail(PeError::Open, "%s: cannot open", path);
  }
  // From here on each return closes the file.
  OpenFile file(handle);

  uint8_t first[kFirstReadBytes];
  uint32_t got = 0;
  // Fewer than 1024 bytes is no error at this point; got carries the real count into the checks.
  if (DevRead(handle, first, sizeof first, &got) != DevStatus::Success) {
    return pe::Fail(PeError::Read, "%s: read error", path);
  }
  PeHeaders headers;
  if (!CheckHeaders(first, got, &headers, path)) return false;
  const PeOptionalHeader64& optional = headers.Nt->Optional;
  uint32_t imageSize = optional.ImageSize.Get();
  uint32_t headersSize = optional.HeadersSize.Get();
  uint64_t preferred = optional.ImageBase.Get();
  // With HeadersSize 1536 the first read supplies 1024 bytes and ReadAt the other 512; with 512,
  // only that much is copied and nothing more is read.
  uint32_t fromFirst = headersSize < kFirstReadBytes ? headersSize : kFirstReadBytes;
  if (got < fromFirst) return pe::Fail(PeError::Read, "%s: file ends inside its headers", path);

  // Placement: a low physical preferred base is kept when its pages are free.
  uint8_t* base = nullptr;
  // The size is compared with what is left below the limit, so no sum can overflow: at 0x3FF00000
  // an image of up to 0x100000 bytes qualifies. When the pages are taken, base stays null and the
  // allocation below chooses the place.
  if (preferred < kKernelSpaceBase && preferred % kPageSize == 0 &&
      preferred <= kLowPlacementLimit && imageSize <= kLowPlacementLimit - preferred) {
    base = static_cast<uint8_t*>(MemAllocAt(imageSize, preferred, type));
  }
  if (!base) base = static_cast<uint8_t*>(MemAlloc(imageSize, type));
  if (!base) return pe::Fail(PeError::NoMemory, "%s: no memory for %u bytes", path, imageSize);
  // Gaps between sections and the part of a section without file data are never written later, and
  // must read as zero.
  memset(base, 0, imageSize);

  // Headers: what the first read holds, the rest from the file.
  memcpy(base, first, fromFirst);
  if (headersSize > fromFirst &&
      !ReadAt(handle, fromFirst, base + fromFirst, headersSize - fromFirst)) {
    return pe::Fail(PeError::Read, "%s: file ends inside its headers", path);
  }
  pe::Image image{base, imageSize};
  PeHeaders loaded;
  // Parsed again so that Nt points into the image instead of the stack buffer, and this time
  // within the declared header size.
  if (!PeParseHeaders(base, headersSize, &loaded)) {
    return pe::Fail(PeError::BadHeaders, "%s: headers do not fit their declared size", path);
  }

  const auto* sections = reinterpret_cast<const PeSection*>(base + loaded.SectionTable);
  for (uint32_t i = 0; i < loaded.SectionCount; ++i) {
    const PeSection& section = sections[i];
    uint32_t rawSize = section.RawSize.Get();
    // A VirtualSize of 0 means the raw size applies. The smaller of the two is read: VirtualSize
    // 0x1800 with RawSize 0x1000 copies 0x1000 bytes and leaves 0x800 zero, while RawSize 0x2000
    // copies only 0x1800.
    uint32_t size = section.VirtualSize.Get() ? section.VirtualSize.Get() : rawSize;
    uint32_t address = section.VirtualAddress.Get();
    if (!image.Contains(address, size)) {
      return pe::Fail(PeError::BadSection, "%s: section %u outside the image", path, i);
    }
    uint32_t rawPointer = section.RawPointer.Get();
    uint32_t count = size < rawSize ? size : rawSize;
    if (rawPointer != 0 && count > 0) {
      if (!ReadAt(handle, rawPointer, base + address, count)) {
        return pe::Fail(PeError::Read, "%s: section %u past the end of the file", path, i);
      }
    }
  }
  file.Close();

  // The image runs at its kernel-space address, not at the physical one it was loaded to, so
  // relocation is measured from there. Even an image placed at its low preferred base is therefore
  // relocated if the two addresses differ.
  uint64_t kernelBase = KernelSpaceAddress(reinterpret_cast<uintptr_t>(base));
  if (kernelBase != preferred && !(loaded.Nt->File.Characteristics.Get() & kPeFileRelocsStripped)) {
    if (!Relocate(image, loaded, kernelBase - preferred, path)) return false;
  }
  *physicalBase = base;
  return true;
}

// --- Entries ------------------------------------------------------------------------------------

LoadedModule* PeAddModule(ModuleLink* position, const char* baseName, const char* fullName,
                          uint64_t kernelBase) {
  if (!position || !baseName || !fullName) return nullptr;
  // Turns the kernel-space address back into the physical one, through which the loader reads the
  // image.
  const uint8_t* image = reinterpret_cast<const uint8_t*>(PhysicalAddressOf(kernelBase));
  PeHeaders headers;
  // The image was loaded by PeLoadImage, whose checks found its headers in the first 1 KiB.
  if (!PeParseHeaders(image, kFirstReadBytes, &headers)) {
    pe::Fail(PeError::NotExecutable, "%s: no PE32+ headers in memory", fullName);
    return nullptr;
  }
  const PeOptionalHeader64& optional = headers.Nt->Optional;
  uint32_t flags = kModuleFlagImage;
  if (optional.DllCharacteristics.Get() & kPeDllForceIntegrity) flags |= kModuleFlagForceIntegrity;
  // The entry point is built on kernelBase, since the ImageBase field in the headers still holds
  // the preferred base.
  LoadedModule* module =
      ModuleCreate(position, baseName, fullName, kernelBase, optional.ImageSize.Get(),
                   kernelBase + optional.EntryPoint.Get(), optional.CheckSum.Get(), flags);
  if (!module) pe::Fail(PeError::NoMemory, "%s: no memory for its entry", fullName);
  return module;
}

LoadedModule* PeFindModule(ModuleLink* list, const char* name) {
  if (!list || !name) return nullptr;
  // The list is a ring whose head is not a module, so the walk starts behind the head and ends on
  // returning to it.
  for (ModuleLink* link = list->Next; link != list; link = link->Next) {
    LoadedModule* module = ModuleOfLink(link);
    if (ModuleNameMatches(module, name)) {
      // A hit counts as one more reference. FindOrLoadDll comes here for import descriptors and
      // forwarders alike, so a mere lookup through this function would change the count.
      ++module->LoadCount;
      return module;
    }
  }
  return nullptr;
}

void PeRemoveModule(LoadedModule* module) { ModuleRemove(module); }

void PeInitCookie(LoadedModule* module) {
  if (!module) return;
  // Needs a relocated image: the load configuration stores the cookie's place as a virtual
  // address, which is compared with ImageBase below.
  pe::Image image = pe::ImageOf(module);
  PeHeaders headers;
  if (!PeParseHeaders(image.Base, image.Size, &headers)) return;
  PeDataDirectory directory = headers.Directory(kPeDirectoryLoadConfig);
  uint32_t at = directory.Rva.Get();
  if (at == 0 || directory.Size.Get() < kPeLoadConfigMinSize ||
      !image.Contains(at, kPeLoadConfigMinSize)) {
    return;
  }
  uint64_t cookieAddress = ReadLe64(image.At(at + kPeLoadConfigCookieOffset));
  // All 8 bytes must lie in the image: for a size of 0x5000 offset 0x4FF8 passes and 0x4FFC, with
  // 4 bytes left, does not. The first test keeps the subtraction from wrapping.
  if (cookieAddress < module->ImageBase || cookieAddress - module->ImageBase > image.Size ||
      image.Size - (cookieAddress - module->ImageBase) < 8) {
    return;
  }
  auto* cookie = reinterpret_cast<Le64*>(image.At(uint32_t(cookieAddress - module->ImageBase)));
  uint64_t old = cookie->Get();
  // Another value means the cookie has already been set, and it is kept.
  if (old != 0 && old != kPeDefaultCookie) return;
  uint64_t value = cookieAddress ^ (TimeSource ? TimeSource() : 0);
  // A time of 0, or no time source, would leave the bare address as the cookie, and a value equal
  // to the old one would change nothing; both cases take the fallback, which is kPeDefaultCookie
  // plus 1.
  if (value == cookieAddress || value == old) value = kFallbackCookie;
  cookie->Set(value);
}
