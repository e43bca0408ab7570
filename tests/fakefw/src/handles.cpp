// The handle database and the protocol services.
#include "fakefw/handles.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "fakefw/firmware.h"

namespace fakefw {

// Keeps the firmware's handles and the protocols installed on them, and answers the boot services
// that look these up. A handle is the address of a heap record, and it is compared with the known
// records before use, so a stale or made-up value is detected without being dereferenced.
// Destroyed records stay in the list marked dead, which keeps their addresses from being reused by
// later handles. Helpers for the fake itself throw or return plain values, while the services
// return EFI status codes over the same records. Lists come out in creation order.
Handles::Record* Handles::record(EFI_HANDLE handle) const {
  for (const auto& r : records_)
    if (r.get() == handle) return r->alive ? r.get() : nullptr;
  return nullptr;
}

// The records are held by unique_ptr, so handles already given out stay valid when the vector
// grows. A new handle has no protocols yet and is left out of all() until one is installed.
EFI_HANDLE Handles::create(std::string name) {
  records_.push_back(std::make_unique<Record>());
  records_.back()->name = std::move(name);
  return records_.back().get();
}

// Setup inside the fake uses this, so misuse throws instead of returning a status. The interface
// pointer is stored as it is, and what it points to must outlive the installation.
void Handles::install(EFI_HANDLE handle, const EFI_GUID& protocol, void* interface) {
  Record* r = record(handle);
  if (!r) throw std::logic_error("install on an unknown handle");
  if (find(handle, protocol))
    throw std::logic_error("handle " + r->name + " already has protocol " + toString(protocol));
  r->interfaces.push_back({protocol, interface});
}

void Handles::uninstall(EFI_HANDLE handle, const EFI_GUID& protocol) {
  Record* r = record(handle);
  if (!r) return;
  std::erase_if(r->interfaces, [&](const Interface& i) { return i.protocol == protocol; });
  // Open records for the protocol go too, so openCount drops to 0 with it.
  std::erase_if(r->opens, [&](const Open& o) { return o.protocol == protocol; });
}

// The record is emptied but not freed: later lookups of this handle still find its address and see
// that it is dead. Destroying it twice does nothing.
void Handles::destroy(EFI_HANDLE handle) {
  if (Record* r = record(handle)) {
    r->alive = false;
    r->interfaces.clear();
    r->opens.clear();
  }
}

void* Handles::find(EFI_HANDLE handle, const EFI_GUID& protocol) const {
  Record* r = record(handle);
  if (!r) return nullptr;
  for (const Interface& i : r->interfaces)
    if (i.protocol == protocol) return i.pointer;
  return nullptr;
}

bool Handles::valid(EFI_HANDLE handle) const { return record(handle) != nullptr; }

std::string Handles::name(EFI_HANDLE handle) const {
  Record* r = record(handle);
  return r ? r->name : "(invalid handle)";
}

// Handles without a protocol are skipped, since in UEFI a handle exists through the protocols on
// it.
std::vector<EFI_HANDLE> Handles::all() const {
  std::vector<EFI_HANDLE> out;
  for (const auto& r : records_)
    if (r->alive && !r->interfaces.empty()) out.push_back(r.get());
  return out;
}

std::vector<EFI_HANDLE> Handles::withProtocol(const EFI_GUID& protocol) const {
  std::vector<EFI_HANDLE> out;
  for (const auto& r : records_)
    if (r->alive && find(r.get(), protocol)) out.push_back(r.get());
  return out;
}

// The index is a position in the current all() list, not a lasting identifier. With three handles
// listed, destroying the first moves the last from index 2 to 1. An unlisted handle gives -1.
int Handles::indexOf(EFI_HANDLE handle) const {
  const auto list = all();
  auto it = std::find(list.begin(), list.end(), handle);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

size_t Handles::openCount(EFI_HANDLE handle, const EFI_GUID& protocol) const {
  Record* r = record(handle);
  if (!r) return 0;
  return std::count_if(r->opens.begin(), r->opens.end(),
                       [&](const Open& o) { return o.protocol == protocol; });
}

// --- services ----------------------------------------------------------------------------------

EFI_STATUS Handles::installProtocolInterface(EFI_HANDLE* handle, const EFI_GUID* protocol,
                                             EFI_INTERFACE_TYPE type, VOID* interface) {
  if (!handle || !protocol || type != EFI_NATIVE_INTERFACE) return EFI_INVALID_PARAMETER;
  if (*handle && !record(*handle)) return EFI_INVALID_PARAMETER;
  // One handle can carry a protocol once, so a second installation of the same GUID is refused.
  if (*handle && find(*handle, *protocol)) return EFI_INVALID_PARAMETER;
  // The handle is created after the checks, so a rejected call leaves no empty record behind.
  if (!*handle) *handle = create("installed");
  record(*handle)->interfaces.push_back({*protocol, interface});
  return EFI_SUCCESS;
}

EFI_STATUS Handles::reinstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol,
                                               VOID* oldInterface, VOID* newInterface) {
  Record* r = record(handle);
  if (!r || !protocol) return EFI_INVALID_PARAMETER;
  for (Interface& i : r->interfaces) {
    // Both the GUID and the old pointer have to match. The entry is changed in place, so the order
    // of protocols on the handle stays the same.
    if (i.protocol == *protocol && i.pointer == oldInterface) {
      i.pointer = newInterface;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS Handles::uninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol,
                                               VOID* interface) {
  Record* r = record(handle);
  if (!r || !protocol) return EFI_INVALID_PARAMETER;
  // The pointer must match as well as the GUID; a caller passing the wrong interface gets
  // EFI_NOT_FOUND and nothing is removed.
  auto it = std::find_if(r->interfaces.begin(), r->interfaces.end(), [&](const Interface& i) {
    return i.protocol == *protocol && i.pointer == interface;
  });
  if (it == r->interfaces.end()) return EFI_NOT_FOUND;
  r->interfaces.erase(it);
  return EFI_SUCCESS;
}

EFI_STATUS Handles::handleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, VOID** interface) {
  if (!protocol || !interface) return EFI_INVALID_PARAMETER;
  if (!record(handle)) {
    *interface = nullptr;
    // A null handle is just refused, while a non-null one that is dead or unknown is also reported
    // as a violation.
    if (handle) fw_.violation("HandleProtocol with a stale or unknown handle");
    return EFI_INVALID_PARAMETER;
  }
  *interface = find(handle, *protocol);
  return *interface ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS Handles::openProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, VOID** interface,
                                 EFI_HANDLE agent, EFI_HANDLE controller, UINT32 attributes) {
  if (!protocol) return EFI_INVALID_PARAMETER;
  // A test open asks just whether the protocol is there: it may pass a null interface, writes
  // nothing and leaves no open record.
  const bool test = attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
  if (!test && !interface) return EFI_INVALID_PARAMETER;
  Record* r = record(handle);
  if (!r) return EFI_INVALID_PARAMETER;
  // The value is compared as a whole, so combinations of flags other than the one listed are
  // invalid.
  switch (attributes) {
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
      break;
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (!record(agent)) return EFI_INVALID_PARAMETER;
      // A purely exclusive open needs a live agent but no controller; the driver and child
      // controller forms need both.
      if (attributes != EFI_OPEN_PROTOCOL_EXCLUSIVE && !record(controller))
        return EFI_INVALID_PARAMETER;
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }
  void* found = find(handle, *protocol);
  // Written before the check below, so the caller sees null when the protocol is missing.
  if (!test) *interface = found;
  if (!found) return EFI_UNSUPPORTED;
  // Repeated opens by the same agent add separate records, and openCount counts them separately.
  if (!test) r->opens.push_back({*protocol, agent, controller, attributes});
  return EFI_SUCCESS;
}

EFI_STATUS Handles::closeProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, EFI_HANDLE agent,
                                  EFI_HANDLE controller) {
  Record* r = record(handle);
  if (!r || !protocol || !record(agent)) return EFI_INVALID_PARAMETER;
  if (controller && !record(controller)) return EFI_INVALID_PARAMETER;
  if (!find(handle, *protocol)) return EFI_NOT_FOUND;
  const size_t before = r->opens.size();
  // One close removes all records with this protocol, agent and controller, so after two identical
  // opens a second close returns EFI_NOT_FOUND. The size comparison tells whether anything
  // matched.
  std::erase_if(r->opens, [&](const Open& o) {
    return o.protocol == *protocol && o.agent == agent && o.controller == controller;
  });
  return r->opens.size() == before ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS Handles::openProtocolInformation(EFI_HANDLE handle, const EFI_GUID* protocol,
                                            EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** entries,
                                            UINTN* count) {
  Record* r = record(handle);
  if (!r || !protocol || !entries || !count) return EFI_INVALID_PARAMETER;
  if (!find(handle, *protocol)) return EFI_NOT_FOUND;
  std::vector<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> list;
  // The open count in an entry is always 1, because repeated opens are listed as entries of their
  // own.
  for (const Open& o : r->opens)
    if (o.protocol == *protocol) list.push_back({o.agent, o.controller, o.attributes, 1});
  // At least one entry is requested, so a protocol nobody has opened still yields a valid buffer
  // with a count of 0. The sizeof does not evaluate list[0], so an empty list is fine here.
  auto* buffer = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY*>(fw_.memory().poolAllocate(
      EfiBootServicesData, std::max<size_t>(list.size(), 1) * sizeof(list[0])));
  if (!buffer) return EFI_OUT_OF_RESOURCES;
  std::copy(list.begin(), list.end(), buffer);
  *entries = buffer;
  *count = list.size();
  return EFI_SUCCESS;
}

EFI_STATUS Handles::protocolsPerHandle(EFI_HANDLE handle, EFI_GUID*** protocols, UINTN* count) {
  Record* r = record(handle);
  if (!r || !protocols || !count) return EFI_INVALID_PARAMETER;
  auto** buffer = static_cast<EFI_GUID**>(fw_.memory().poolAllocate(
      EfiBootServicesData, std::max<size_t>(r->interfaces.size(), 1) * sizeof(EFI_GUID*)));
  if (!buffer) return EFI_OUT_OF_RESOURCES;
  // The entries point at the GUIDs inside the record, not at copies, so they hold only while the
  // handle's protocol list stays unchanged. The pointer array itself is a pool buffer handed to
  // the caller.
  for (size_t i = 0; i < r->interfaces.size(); ++i) buffer[i] = &r->interfaces[i].protocol;
  *protocols = buffer;
  *count = r->interfaces.size();
  return EFI_SUCCESS;
}

// An empty result becomes EFI_NOT_FOUND, so callers that see success can count on at least one
// handle.
EFI_STATUS Handles::search(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol,
                           std::vector<EFI_HANDLE>* out) const {
  switch (type) {
    case AllHandles:
      *out = all();
      break;
    case ByProtocol:
      if (!protocol) return EFI_INVALID_PARAMETER;
      *out = withProtocol(*protocol);
      break;
    case ByRegisterNotify:
      return EFI_NOT_FOUND;  // the fake has no protocol notifications
    default:
      return EFI_INVALID_PARAMETER;
  }
  return out->empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS Handles::locateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, VOID* key,
                                 UINTN* bufferSize, EFI_HANDLE* buffer) {
  (void)key;
  if (!bufferSize) return EFI_INVALID_PARAMETER;
  std::vector<EFI_HANDLE> list;
  const EFI_STATUS status = search(type, protocol, &list);
  if (status != EFI_SUCCESS) return status;
  const UINTN need = list.size() * sizeof(EFI_HANDLE);
  // Supports the usual two calls: with three matches and 8-byte handles, a size of 0 comes back as
  // 24 with EFI_BUFFER_TOO_SMALL, and the second call fills the buffer. The null check on the
  // buffer comes later so that the sizing call may pass null.
  if (*bufferSize < need) {
    *bufferSize = need;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!buffer) return EFI_INVALID_PARAMETER;
  std::copy(list.begin(), list.end(), buffer);
  *bufferSize = need;
  return EFI_SUCCESS;
}

EFI_STATUS Handles::locateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol,
                                       VOID* key, UINTN* count, EFI_HANDLE** buffer) {
  (void)key;
  // The outputs are cleared before the search, so a failed search or allocation leaves a count of
  // 0 and a null buffer.
  if (!count || !buffer) return EFI_INVALID_PARAMETER;
  *count = 0;
  *buffer = nullptr;
  std::vector<EFI_HANDLE> list;
  const EFI_STATUS status = search(type, protocol, &list);
  if (status != EFI_SUCCESS) return status;
  auto* out = static_cast<EFI_HANDLE*>(
      fw_.memory().poolAllocate(EfiBootServicesData, list.size() * sizeof(EFI_HANDLE)));
  if (!out) return EFI_OUT_OF_RESOURCES;
  std::copy(list.begin(), list.end(), out);
  *count = list.size();
  *buffer = out;
  return EFI_SUCCESS;
}

EFI_STATUS Handles::locateProtocol(const EFI_GUID* protocol, VOID* registration, VOID** interface) {
  (void)registration;
  if (!protocol || !interface) return EFI_INVALID_PARAMETER;
  // With several providers the one on the earliest created handle wins.
  const auto list = withProtocol(*protocol);
  if (list.empty()) {
    *interface = nullptr;
    return EFI_NOT_FOUND;
  }
  *interface = find(list.front(), *protocol);
  return EFI_SUCCESS;
}

// Finds the handle whose device path is the longest leading part of the given one, then moves the
// caller's path to the remainder. For nodes of 12 and 6 bytes, a handle whose path has just the
// 12-byte node matches, and the path then points at the 6-byte node. On failure neither output is
// touched.
EFI_STATUS Handles::locateDevicePath(const EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** path,
                                     EFI_HANDLE* device) {
  if (!protocol || !path || !*path || !device) return EFI_INVALID_PARAMETER;
  const UINTN size = EfiDevicePathSize(*path);
  // A size of 0 has to be refused, or the subtraction below would wrap to a huge length.
  if (!size) return EFI_INVALID_PARAMETER;
  const auto* want = reinterpret_cast<const uint8_t*>(*path);
  // The end node is left out, since a shorter path ends where the longer one goes on.
  const UINTN wantNodes = size - sizeof(EFI_DEVICE_PATH_PROTOCOL);
  EFI_HANDLE best = nullptr;
  UINTN bestLength = 0;
  bool found = false;
  for (EFI_HANDLE h : withProtocol(*protocol)) {
    const auto* own =
        static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(find(h, EFI_DEVICE_PATH_PROTOCOL_GUID));
    if (!own) continue;
    const UINTN ownSize = EfiDevicePathSize(own);
    if (!ownSize) continue;
    const UINTN ownNodes = ownSize - sizeof(EFI_DEVICE_PATH_PROTOCOL);
    if (ownNodes > wantNodes || std::memcmp(own, want, ownNodes) != 0) continue;
    // The match has to end on a node boundary of the path searched for.
    bool boundary = false;
    // Equal bytes are not enough: the match must stop between two nodes. The walk ends when an
    // offset equals the matched length, passes it, or the nodes run out.
    for (EfiDevicePathCursor c(*path, size);; c.Next()) {
      if (c.Offset() == ownNodes) {
        boundary = true;
        break;
      }
      if (!c.Node() || c.Offset() > ownNodes) break;
    }
    if (!boundary) continue;
    // The strict comparison keeps the earlier handle on a tie. The found flag is needed because a
    // path holding nothing but an end node matches with length 0, which bestLength alone could not
    // tell from no match.
    if (!found || ownNodes > bestLength) {
      best = h;
      bestLength = ownNodes;
      found = true;
    }
  }
  if (!found) return EFI_NOT_FOUND;
  *device = best;
  *path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(const_cast<uint8_t*>(want) + bestLength);
  return EFI_SUCCESS;
}

}  // namespace fakefw
