// The simple file system over an in-memory file tree.
#include "fakefw/filesystem.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "fakefw/firmware.h"

namespace fakefw {

// Serves the UEFI simple file system and file protocols from a tree held in memory. Firmware calls
// enter through static thunks, which find the object behind This and forward to the service
// methods. Files and directories live in nodes_ under a canonical upper-case path, and open
// handles store that path rather than a pointer to the node. Services look the node up again on
// each call, so a handle whose node was removed gets EFI_DEVICE_ERROR from reads and writes. Test
// helpers such as addFile() and text() work on the same nodes.
struct FileSystem::Protocol {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL protocol;
  FileSystem* owner;
};

// The state of one open file. Position applies to files and entry to directories. The embedded
// protocol is what the caller holds, and its address identifies the handle.
struct FileSystem::Handle {
  EFI_FILE_PROTOCOL protocol;
  FileSystem* fs;
  std::string key;
  UINT64 mode;
  uint64_t position = 0;
  size_t entry = 0;  // next directory entry to read
  bool open = true;
};

namespace {

// A fixed time for all nodes keeps file information the same from run to run.
constexpr EFI_TIME kFileTime{2026, 1, 1, 12, 0, 0, 0, 0, EFI_UNSPECIFIED_TIMEZONE, 0, 0};
constexpr uint64_t kCluster = 4096;

// Changes ASCII letters only. The bytes of other UTF-8 characters pass unchanged, so names with
// such letters still match by case there.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::vector<std::string> split(std::u16string_view path) {
  std::vector<std::string> parts;
  size_t at = 0;
  // The loop runs once more when at equals the size, so a trailing backslash yields a final empty
  // part and an empty path yields one empty part. Callers skip the empty parts.
  while (at <= path.size()) {
    size_t next = path.find(u'\\', at);
    if (next == std::u16string_view::npos) next = path.size();
    parts.push_back(utf8(path.substr(at, next - at)));
    at = next + 1;
  }
  return parts;
}

struct FileThunks {
  static FileSystem::Handle* self(EFI_FILE_PROTOCOL* This) {
    Firmware& fw = Firmware::current();
    // The pointer is looked up among the known handles before its fields are used. A closed handle
    // is not found, so using one is recorded as a violation.
    FileSystem::Handle* h = fw.fileHandle(This);
    if (!h) fw.violation("file call with a handle that is not open");
    return h;
  }
// Common body of the file entry points: enter() may end the call with its own status, then This is
// resolved to a handle, and the call goes to the file system that owns it.
#define FAKEFW_FILE(name, call)                                              \
  if (auto failed = Firmware::current().enter("File." name)) return *failed; \
  FileSystem::Handle* h = self(This);                                        \
  if (!h) return EFI_INVALID_PARAMETER;                                      \
  return h->fs->call;

  static EFI_STATUS EFIAPI Open(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** out,
                                const CHAR16* name, UINT64 mode, UINT64 attributes) {
    FAKEFW_FILE("Open", open(*h, out, name, mode, attributes))
  }
  static EFI_STATUS EFIAPI Close(EFI_FILE_PROTOCOL* This) { FAKEFW_FILE("Close", close(*h)) }
  static EFI_STATUS EFIAPI Delete(EFI_FILE_PROTOCOL* This) { FAKEFW_FILE("Delete", remove(*h)) }
  static EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL* This, UINTN* size, VOID* buffer) {
    FAKEFW_FILE("Read", read(*h, size, buffer))
  }
  static EFI_STATUS EFIAPI Write(EFI_FILE_PROTOCOL* This, UINTN* size, const VOID* buffer) {
    FAKEFW_FILE("Write", write(*h, size, buffer))
  }
  static EFI_STATUS EFIAPI GetPosition(EFI_FILE_PROTOCOL* This, UINT64* position) {
    FAKEFW_FILE("GetPosition", getPosition(*h, position))
  }
  static EFI_STATUS EFIAPI SetPosition(EFI_FILE_PROTOCOL* This, UINT64 position) {
    FAKEFW_FILE("SetPosition", setPosition(*h, position))
  }
  static EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL* This, const EFI_GUID* type, UINTN* size,
                                   VOID* buffer) {
    FAKEFW_FILE("GetInfo", getInfo(*h, type, size, buffer))
  }
  static EFI_STATUS EFIAPI SetInfo(EFI_FILE_PROTOCOL* This, const EFI_GUID* type, UINTN size,
                                   const VOID* buffer) {
    FAKEFW_FILE("SetInfo", setInfo(*h, type, size, buffer))
  }
  static EFI_STATUS EFIAPI Flush(EFI_FILE_PROTOCOL* This) { FAKEFW_FILE("Flush", flush(*h)) }
#undef FAKEFW_FILE

  static EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This,
                                      EFI_FILE_PROTOCOL** root) {
    Firmware& fw = Firmware::current();
    if (auto failed = fw.enter("SimpleFileSystem.OpenVolume")) return *failed;
    FileSystem* fs = fw.fileSystemByProtocol(This);
    if (!fs) {
      fw.violation("OpenVolume with a This that is no file system");
      return EFI_INVALID_PARAMETER;
    }
    return fs->openVolume(root);
  }
};

}  // namespace

// --- file tree ---------------------------------------------------------------------------------

FileTree& FileTree::file(const std::string& path, std::string_view text) {
  files[path] = std::vector<uint8_t>(text.begin(), text.end());
  return *this;
}

FileTree& FileTree::file(const std::string& path, std::vector<uint8_t> bytes) {
  files[path] = std::move(bytes);
  return *this;
}

FileTree& FileTree::directory(const std::string& path) {
  directories.push_back(path);
  return *this;
}

// --- file system -------------------------------------------------------------------------------

FileSystem::FileSystem(Firmware& fw, EFI_HANDLE handle, const FileTree& tree)
    : fw_(fw), handle_(handle), label_(tree.label) {
  protocol_ = std::make_unique<Protocol>();
  protocol_->protocol.Revision = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION;
  protocol_->protocol.OpenVolume = FileThunks::OpenVolume;
  protocol_->owner = this;
  // The root has the empty key and must exist before a volume is opened, since handles on the root
  // look it up like other nodes.
  nodes_[""] = Node{"", true, {}, 0};
  // Directories come before files, so a spelling given explicitly wins over one implied by a
  // file's path. The protocol is installed once the tree is filled.
  for (const std::string& d : tree.directories) addDirectory(d);
  for (const auto& [path, bytes] : tree.files) addFile(path, bytes);
  fw_.handles().install(handle_, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &protocol_->protocol);
}

FileSystem::~FileSystem() = default;

EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* FileSystem::protocol() { return &protocol_->protocol; }

std::optional<std::string> FileSystem::canonical(std::string_view base, std::u16string_view path) {
  std::vector<std::string> parts;
  if (path.empty() || path.front() != u'\\') {
    size_t at = 0;
    while (at < base.size()) {
      size_t next = base.find('\\', at);
      if (next == std::string_view::npos) next = base.size();
      parts.emplace_back(base.substr(at, next - at));
      at = next + 1;
    }
  }
  for (std::string& part : split(path)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // At the root there is nothing to pop, so ".." stays there instead of failing.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(upper(part));
  }
  std::string key;
  for (const std::string& p : parts) {
    if (!key.empty()) key += '\\';
    key += p;
  }
  return key;
}

std::string FileSystem::key(const std::string& path) { return *canonical("", utf16(path)); }

// A key without a backslash has the root as its parent, and the root is its own parent. Code that
// lists children therefore has to exclude the root itself.
std::string FileSystem::parentOf(const std::string& key) {
  const size_t slash = key.rfind('\\');
  return slash == std::string::npos ? "" : key.substr(0, slash);
}

FileSystem::Node* FileSystem::node(const std::string& key) {
  auto it = nodes_.find(key);
  return it == nodes_.end() ? nullptr : &it->second;
}

const FileSystem::Node* FileSystem::node(const std::string& key) const {
  auto it = nodes_.find(key);
  return it == nodes_.end() ? nullptr : &it->second;
}

void FileSystem::makeParents(const std::string& path) {
  // Parents get the names as written in the path that implied them.
  std::string k;
  const std::vector<std::string> parts = split(utf16(path));
  std::vector<std::string> names;
  for (const std::string& p : parts)
    if (!p.empty() && p != ".") names.push_back(p);
  // Stops before the last name, which the caller adds. For EFI\Boot\a.efi this creates the keys
  // EFI and EFI\BOOT, the latter shown as Boot. Nodes that exist are kept, so the first spelling
  // stays.
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    if (!k.empty()) k += '\\';
    k += upper(names[i]);
    if (!node(k)) nodes_[k] = Node{names[i], true, {}, 0};
  }
}

namespace {
std::string lastComponent(const std::string& path) {
  std::string p = path;
  while (!p.empty() && p.back() == '\\') p.pop_back();
  const size_t slash = p.rfind('\\');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}
}  // namespace

void FileSystem::addFile(const std::string& path, std::vector<uint8_t> bytes) {
  const std::string k = key(path);
  if (k.empty()) throw std::invalid_argument("a file needs a name");
  makeParents(path);
  // An existing node under this key is replaced, contents and attributes alike.
  nodes_[k] = Node{lastComponent(path), false, std::move(bytes), 0};
}

void FileSystem::addFile(const std::string& path, std::string_view text) {
  addFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

void FileSystem::addDirectory(const std::string& path) {
  const std::string k = key(path);
  // The root is already there, and an existing directory is left as it is, so adding one twice
  // does no harm.
  if (k.empty()) return;
  makeParents(path);
  if (!node(k)) nodes_[k] = Node{lastComponent(path), true, {}, 0};
}

void FileSystem::remove(const std::string& path) {
  const std::string k = key(path);
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    // Removes the node and what lies below it. The added backslash keeps the match to whole names:
    // removing EFI takes EFI\BOOT but not EFI2. The root cannot be removed this way.
    if (!k.empty() && (it->first == k || it->first.rfind(k + "\\", 0) == 0))
      it = nodes_.erase(it);
    else
      ++it;
  }
}

bool FileSystem::exists(const std::string& path) const { return node(key(path)) != nullptr; }

// A directory gives no value, just like a missing path, while an empty file gives an empty vector.
std::optional<std::vector<uint8_t>> FileSystem::file(const std::string& path) const {
  const Node* n = node(key(path));
  if (!n || n->directory) return std::nullopt;
  return n->bytes;
}

std::string FileSystem::text(const std::string& path) const {
  const auto bytes = file(path);
  // A missing file and an empty one both give an empty string; use exists() or file() to tell them
  // apart.
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

size_t FileSystem::openFiles() const {
  return std::count_if(handles_.begin(), handles_.end(), [](const auto& h) { return h->open; });
}

FileSystem::Handle* FileSystem::find(EFI_FILE_PROTOCOL* protocol) const {
  for (const auto& h : handles_)
    if (&h->protocol == protocol) return h->open ? h.get() : nullptr;
  return nullptr;
}

FileSystem::Handle* FileSystem::newHandle(const std::string& k, UINT64 mode) {
  auto h = std::make_unique<Handle>();
  h->protocol.Revision = EFI_FILE_PROTOCOL_REVISION;
  h->protocol.Open = FileThunks::Open;
  h->protocol.Close = FileThunks::Close;
  h->protocol.Delete = FileThunks::Delete;
  h->protocol.Read = FileThunks::Read;
  h->protocol.Write = FileThunks::Write;
  h->protocol.GetPosition = FileThunks::GetPosition;
  h->protocol.SetPosition = FileThunks::SetPosition;
  h->protocol.GetInfo = FileThunks::GetInfo;
  h->protocol.SetInfo = FileThunks::SetInfo;
  h->protocol.Flush = FileThunks::Flush;
  h->fs = this;
  h->key = k;
  h->mode = mode;
  // The list holds pointers to separately allocated handles, so their addresses, which callers
  // keep as protocol pointers, survive growth of the list.
  handles_.push_back(std::move(h));
  return handles_.back().get();
}

// Fills an EFI_FILE_INFO for a key. A directory listing passes shownName to report "." and ".." in
// place of the node's own name.
EFI_STATUS FileSystem::fileInfo(const std::string& k, UINTN* size, VOID* buffer,
                                const std::string* shownName) const {
  const Node* n = node(k);
  if (!n) return EFI_DEVICE_ERROR;
  const std::u16string name = utf16(shownName ? *shownName : k.empty() ? "" : n->name);
  // The name is stored with its terminator behind the fixed part: BOOT adds 10 bytes.
  const UINTN need = SIZE_OF_EFI_FILE_INFO + (name.size() + 1) * sizeof(CHAR16);
  // The size is checked before the buffer, so a caller may pass size 0 and a null buffer to learn
  // the size needed.
  if (*size < need) {
    *size = need;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!buffer) return EFI_INVALID_PARAMETER;
  auto* info = static_cast<EFI_FILE_INFO*>(buffer);
  info->Size = need;
  info->FileSize = n->directory ? 0 : n->bytes.size();
  // Rounds up to whole clusters: 5000 bytes occupy 8192, and an empty file occupies 0.
  info->PhysicalSize = (info->FileSize + kCluster - 1) / kCluster * kCluster;
  info->CreateTime = info->LastAccessTime = info->ModificationTime = kFileTime;
  info->Attribute = n->attributes | (n->directory ? EFI_FILE_DIRECTORY : EFI_FILE_ARCHIVE);
  std::memcpy(info->FileName, name.c_str(), (name.size() + 1) * sizeof(CHAR16));
  *size = need;
  return EFI_SUCCESS;
}

// --- services ----------------------------------------------------------------------------------

EFI_STATUS FileSystem::openVolume(EFI_FILE_PROTOCOL** root) {
  if (!root) return EFI_INVALID_PARAMETER;
  *root = &newHandle("", EFI_FILE_MODE_READ | (readOnly_ ? 0 : EFI_FILE_MODE_WRITE))->protocol;
  return EFI_SUCCESS;
}

EFI_STATUS FileSystem::open(Handle& from, EFI_FILE_PROTOCOL** out, const CHAR16* name, UINT64 mode,
                            UINT64 attributes) {
  if (!out || !name) return EFI_INVALID_PARAMETER;
  // Three mode combinations are accepted: read, read with write, and both with create. Write or
  // create alone is an invalid parameter.
  if (mode != EFI_FILE_MODE_READ && mode != (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE) &&
      mode != (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE))
    return EFI_INVALID_PARAMETER;
  const Node* here = node(from.key);
  if (!here) return EFI_DEVICE_ERROR;
  // Relative names start at the directory itself, or at the containing directory when the handle
  // is a file.
  const std::string base = here->directory ? from.key : parentOf(from.key);
  const std::string k = *canonical(base, name);
  const bool write = mode & EFI_FILE_MODE_WRITE;
  // This comes before the lookup, so on a read-only volume a write open reports write protection
  // even when the file does not exist.
  if (write && readOnly_) return EFI_WRITE_PROTECTED;
  // An existing node is opened as it is, even with the create flag; its contents stay and the
  // attributes argument is ignored.
  if (Node* n = node(k)) {
    if (write && (n->attributes & EFI_FILE_READ_ONLY)) return EFI_ACCESS_DENIED;
    *out = &newHandle(k, mode)->protocol;
    return EFI_SUCCESS;
  }
  if (!(mode & EFI_FILE_MODE_CREATE)) return EFI_NOT_FOUND;
  // Creating makes one level only. The parent must already exist, unlike in addFile(), which fills
  // in missing directories.
  const Node* parent = node(parentOf(k));
  if (!parent || !parent->directory) return EFI_NOT_FOUND;
  if (!allowCreate_) return EFI_WRITE_PROTECTED;
  const bool directory = attributes & EFI_FILE_DIRECTORY;
  // The directory bit is kept in the node's own flag, so it is masked out of the stored
  // attributes.
  nodes_[k] = Node{lastComponent(utf8(name)),
                   directory,
                   {},
                   attributes & ~EFI_FILE_DIRECTORY & EFI_FILE_VALID_ATTR};
  *out = &newHandle(k, mode)->protocol;
  return EFI_SUCCESS;
}

EFI_STATUS FileSystem::close(Handle& h) {
  h.open = false;
  return EFI_SUCCESS;
}

EFI_STATUS FileSystem::remove(Handle& h) {
  // The handle is closed first because a UEFI delete closes it whatever the outcome. Failure is
  // therefore reported as a warning, and the caller must not close the handle again.
  h.open = false;
  if (readOnly_ || !(h.mode & EFI_FILE_MODE_WRITE) || h.key.empty()) return EFI_WARN_DELETE_FAILURE;
  // Looks for a direct child, which is enough because deeper nodes have their parents in the tree
  // as well.
  for (const auto& [k, n] : nodes_)
    if (parentOf(k) == h.key && k != h.key)
      return EFI_WARN_DELETE_FAILURE;  // a directory that is not empty
  nodes_.erase(h.key);
  return EFI_SUCCESS;
}

EFI_STATUS FileSystem::read(Handle& h, UINTN* size, VOID* buffer) {
  if (!size || (*size && !buffer)) return EFI_INVALID_PARAMETER;
  Node* n = node(h.key);
  if (!n) return EFI_DEVICE_ERROR;
  if (!n->directory) {
    // A position past the end is an error, while one exactly at the end is a normal end of file
    // with a count of 0.
    if (h.position > n->bytes.size()) return EFI_DEVICE_ERROR;
    // With 10 bytes in the file, position 8 and a request for 5, two bytes are returned and the
    // position becomes 10.
    const UINTN count = std::min<UINTN>(*size, n->bytes.size() - h.position);
    if (count) std::memcpy(buffer, n->bytes.data() + h.position, count);
    h.position += count;
    *size = count;
    return EFI_SUCCESS;
  }
  // Directory: ".", ".." (except in the root), then the entries in name order.
  std::vector<std::pair<std::string, std::string>> entries;  // key to describe, name to report
  // The list is rebuilt on each call and the handle keeps just an index, so nodes added or removed
  // during a listing can shift what comes next.
  if (!h.key.empty()) {
    entries.push_back({h.key, "."});
    entries.push_back({parentOf(h.key), ".."});
  }
  for (const auto& [k, child] : nodes_)
    if (!k.empty() && k != h.key && parentOf(k) == h.key) entries.push_back({k, child.name});
  if (h.entry >= entries.size()) {
    *size = 0;
    return EFI_SUCCESS;
  }
  const auto& [k, shown] = entries[h.entry];
  const EFI_STATUS s = fileInfo(k, size, buffer, &shown);
  // Advances after success only, so a caller told that its buffer is too small gets the same entry
  // when it retries.
  if (s == EFI_SUCCESS) ++h.entry;
  return s;
}

EFI_STATUS FileSystem::write(Handle& h, UINTN* size, const VOID* buffer) {
  if (!size || (*size && !buffer)) return EFI_INVALID_PARAMETER;
  Node* n = node(h.key);
  if (!n) return EFI_DEVICE_ERROR;
  if (n->directory) return EFI_UNSUPPORTED;
  if (readOnly_) return EFI_WRITE_PROTECTED;
  if (!(h.mode & EFI_FILE_MODE_WRITE)) return EFI_ACCESS_DENIED;
  // Writing beyond the end fills the gap with zeros: 5 bytes at position 15 in a 10-byte file give
  // 20 bytes, with 10 to 14 zero. A write inside the file does not shorten it.
  if (h.position + *size > n->bytes.size()) n->bytes.resize(h.position + *size, 0);
  if (*size) std::memcpy(n->bytes.data() + h.position, buffer, *size);
  h.position += *size;
  // Counts successful calls, including those of zero bytes.
  ++writes_;
  return EFI_SUCCESS;
}

EFI_STATUS FileSystem::getPosition(Handle& h, UINT64* position) {
  if (!position) return EFI_INVALID_PARAMETER;
  const Node* n = node(h.key);
  if (!n) return EFI_DEVICE_ERROR;
  if (n->directory) return EFI_UNSUPPORTED;
  *position = h.position;
  return EFI_SUCCESS;
}

EFI_STATUS FileSystem::setPosition(Handle& h, UINT64 position) {
  const Node* n = node(h.key);
  if (!n) return EFI_DEVICE_ERROR;
  if (n->directory) {
    // A directory can only be rewound, which restarts its listing at the first entry.
    if (position != 0) return EFI_UNSUPPORTED;
    h.entry = 0;
    return EFI_SUCCESS;
  }
  // The end marker becomes the current size. Other positions are stored unchecked, since a write
  // may extend the file there; read() does its own check.
  h.position = position == EFI_FILE_POSITION_END ? n->bytes.size() : position;
  return EFI_SUCCESS;
}

EFI_STATUS FileSystem::getInfo(Handle& h, const EFI_GUID* type, UINTN* size, VOID* buffer) {
  if (!type || !size) return EFI_INVALID_PARAMETER;
  if (*type == EFI_FILE_INFO_ID) return fileInfo(h.key, size, buffer);
  if (*type == EFI_FILE_SYSTEM_INFO_ID) {
    const std::u16string label = utf16(label_);
    const UINTN need = SIZE_OF_EFI_FILE_SYSTEM_INFO + (label.size() + 1) * sizeof(CHAR16);
    if (*size < need) {
      *size = need;
      return EFI_BUFFER_TOO_SMALL;
    }
    if (!buffer) return EFI_INVALID_PARAMETER;
    auto* info = static_cast<EFI_FILE_SYSTEM_INFO*>(buffer);
    uint64_t used = 0;
    // Usage is rounded up per node, so two files of 1 byte use 8192 bytes.
    for (const auto& [k, n] : nodes_) used += (n.bytes.size() + kCluster - 1) / kCluster * kCluster;
    info->Size = need;
    info->ReadOnly = readOnly_;
    // The volume is at least 64 MiB and grows with its contents, so the subtraction for the free
    // space cannot go below zero.
    info->VolumeSize = std::max<uint64_t>(64ull << 20, used);
    info->FreeSpace = info->VolumeSize - used;
    info->BlockSize = kCluster;
    std::memcpy(info->VolumeLabel, label.c_str(), (label.size() + 1) * sizeof(CHAR16));
    *size = need;
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS FileSystem::setInfo(Handle& h, const EFI_GUID* type, UINTN size, const VOID* buffer) {
  if (!type || !buffer) return EFI_INVALID_PARAMETER;
  if (!(*type == EFI_FILE_INFO_ID)) return EFI_UNSUPPORTED;
  if (size < SIZE_OF_EFI_FILE_INFO) return EFI_BAD_BUFFER_SIZE;
  if (readOnly_) return EFI_WRITE_PROTECTED;
  if (!(h.mode & EFI_FILE_MODE_WRITE)) return EFI_ACCESS_DENIED;
  Node* n = node(h.key);
  if (!n) return EFI_DEVICE_ERROR;
  EFI_FILE_INFO info;
  // Copies the fixed part only, so the file name behind it is not looked at and a node cannot be
  // renamed here.
  std::memcpy(&info, buffer, SIZE_OF_EFI_FILE_INFO);
  // A larger size appends zeros and a smaller one cuts the contents. Handle positions are not
  // moved, so one left past the new end makes read() fail.
  if (!n->directory) n->bytes.resize(info.FileSize, 0);
  // The directory and archive bits are dropped because fileInfo() derives them from the kind of
  // node.
  n->attributes = info.Attribute & ~(EFI_FILE_DIRECTORY | EFI_FILE_ARCHIVE) & EFI_FILE_VALID_ATTR;
  return EFI_SUCCESS;
}

EFI_STATUS FileSystem::flush(Handle& h) {
  if (readOnly_) return EFI_WRITE_PROTECTED;
  if (!(h.mode & EFI_FILE_MODE_WRITE)) return EFI_ACCESS_DENIED;
  // Data is already in the tree after write(), so a flush just counts the request for tests to
  // check.
  ++flushes_;
  return EFI_SUCCESS;
}

}  // namespace fakefw
