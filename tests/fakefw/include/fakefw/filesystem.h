// The firmware's simple file system over a tree of files held in memory: paths with "\"
// separators, compared without regard to ASCII case, as on a FAT volume.
#pragma once

#include <uefi/protocol/simple_file_system.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fakefw {

class Firmware;

// Contents of a volume: "EFI\BOOT\BOOTX64.EFI" -> bytes. Parent directories are implied.
struct FileTree {
  std::map<std::string, std::vector<uint8_t>> files;
  std::vector<std::string> directories;  // directories that may be empty
  std::string label = "PELORA";

  FileTree& file(const std::string& path, std::string_view text);
  FileTree& file(const std::string& path, std::vector<uint8_t> bytes);
  FileTree& directory(const std::string& path);
};

class FileSystem {
 public:
  FileSystem(Firmware& fw, EFI_HANDLE handle, const FileTree& tree);
  ~FileSystem();

  EFI_HANDLE handle() const { return handle_; }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* protocol();

  // --- for tests ------------------------------------------------------------------------------
  void addFile(const std::string& path, std::vector<uint8_t> bytes);
  void addFile(const std::string& path, std::string_view text);
  void addDirectory(const std::string& path);
  void remove(const std::string& path);
  bool exists(const std::string& path) const;
  std::optional<std::vector<uint8_t>> file(const std::string& path) const;
  std::string text(const std::string& path) const;  // "" when missing
  // Write access: a read-only volume refuses writes with EFI_WRITE_PROTECTED; without create
  // permission, opening a missing file with EFI_FILE_MODE_CREATE fails the same way.
  void setReadOnly(bool readOnly) { readOnly_ = readOnly; }
  void setAllowCreate(bool allow) { allowCreate_ = allow; }
  size_t openFiles() const;  // handles opened and not closed (the root from OpenVolume included)
  size_t flushes() const { return flushes_; }
  size_t writes() const { return writes_; }

  // --- services (This is any handle of this volume) ------------------------------------------
  struct Handle;
  // The open handle behind a file protocol pointer of this volume, or null.
  Handle* find(EFI_FILE_PROTOCOL* protocol) const;
  EFI_STATUS openVolume(EFI_FILE_PROTOCOL** root);
  EFI_STATUS open(Handle& from, EFI_FILE_PROTOCOL** handle, const CHAR16* name, UINT64 mode,
                  UINT64 attributes);
  EFI_STATUS close(Handle& h);
  EFI_STATUS remove(Handle& h);
  EFI_STATUS read(Handle& h, UINTN* size, VOID* buffer);
  EFI_STATUS write(Handle& h, UINTN* size, const VOID* buffer);
  EFI_STATUS getPosition(Handle& h, UINT64* position);
  EFI_STATUS setPosition(Handle& h, UINT64 position);
  EFI_STATUS getInfo(Handle& h, const EFI_GUID* type, UINTN* size, VOID* buffer);
  EFI_STATUS setInfo(Handle& h, const EFI_GUID* type, UINTN size, const VOID* buffer);
  EFI_STATUS flush(Handle& h);

 private:
  struct Node {
    std::string name;  // as created (case kept)
    bool directory;
    std::vector<uint8_t> bytes;
    uint64_t attributes;
  };
  struct Protocol;

  // Canonical key: components joined by "\", upper-case ASCII, no leading "\"; root is "".
  static std::optional<std::string> canonical(std::string_view base, std::u16string_view path);
  static std::string key(const std::string& path);
  static std::string parentOf(const std::string& key);
  Node* node(const std::string& key);
  const Node* node(const std::string& key) const;
  void makeParents(const std::string& path);  // path as a test wrote it
  Handle* newHandle(const std::string& key, UINT64 mode);
  // EFI_FILE_INFO of a node, reported under shownName when given ("." and "..").
  EFI_STATUS fileInfo(const std::string& key, UINTN* size, VOID* buffer,
                      const std::string* shownName = nullptr) const;

  Firmware& fw_;
  EFI_HANDLE handle_;
  std::unique_ptr<Protocol> protocol_;
  std::string label_;
  std::map<std::string, Node> nodes_;             // key -> node; the root is ""
  std::vector<std::unique_ptr<Handle>> handles_;  // closed ones stay, marked
  bool readOnly_ = false;
  bool allowCreate_ = true;
  size_t flushes_ = 0;
  size_t writes_ = 0;
};

}  // namespace fakefw
