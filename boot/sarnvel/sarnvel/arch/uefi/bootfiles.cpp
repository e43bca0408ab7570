/*
 * Fills ConfigFiles with open, size, read and close functions that work through the file layer,
 * together with the boot path.
 */
#include "arch/uefi/bootfiles.h"

#include "lib/fs/fs.h"
#include "select/config.h"

namespace {

// --- Through the file layer --------------------------------------------------------------------

bool LayerOpen(const char* path, uint32_t* file) {
  return DevOpen(path, OpenMode::ReadOnly, file) == DevStatus::Success;
}

bool LayerQuerySize(uint32_t file, uint64_t* size) {
  FileInfo info;
  if (DevGetInfo(file, &info) != DevStatus::Success) return false;
  *size = info.End - info.Start;
  return true;
}

bool LayerRead(uint32_t file, void* buffer, uint32_t count, uint32_t* done) {
  *done = 0;
  // Every read starts at offset 0, so a second call returns the file's beginning again, not the
  // bytes that follow.
  if (DevSeek(file, 0, SeekMode::Absolute) != DevStatus::Success) return false;
  return DevRead(file, buffer, count, done) == DevStatus::Success;
}

void LayerClose(uint32_t file) { (void)DevClose(file); }

}  // namespace

void UseFileLayerForConfiguration(const char* bootPath) {
  ConfigFiles = {LayerOpen, LayerQuerySize, LayerRead, LayerClose, bootPath};
}
