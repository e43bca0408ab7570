/*
 * Picks the boot video driver's file name by reading the configuration tree without changing it.
 * ChooseVideoDriver finds the system node and the first display controller through FindNode, then
 * puts one test to each. Either test is enough for the framebuffer driver. A missing node or
 * malformed data fails its test, so the plain driver is the fallback.
 */
#include "osload/video_choice.h"

#include "arch/uefi/arc_config.h"
#include "crt.h"

namespace {

constexpr uint32_t kMaxNodes = 4096;  // a damaged tree that loops ends here
constexpr uint32_t kTypeSystemAlternative = 41;
constexpr uint32_t kMinDisplayData = 28;
constexpr uint32_t kMinFramebufferData = 44;

// The first node of that class and type, depth first.
const ConfigurationNode* FindNode(const ConfigurationNode* root, ConfigClass cls, uint32_t type) {
  // Holds the parents still to climb back to. For a root with children A and B the visit goes
  // root, A, B, then back to the root and out. At 64 levels, deeper children are skipped and the
  // search goes on with the siblings.
  const ConfigurationNode* stack[64];
  uint32_t depth = 0, visited = 0;
  const ConfigurationNode* node = root;
  while (node && visited++ < kMaxNodes) {
    if (node->Component.Class == cls && uint32_t(node->Component.Type) == type) return node;
    if (node->Child && depth < 64) {
      stack[depth++] = node;
      node = node->Child;
      continue;
    }
    while (node && !node->Sibling) node = depth ? stack[--depth] : nullptr;
    // The climb stopped at a node that has a sibling, or at null when the whole tree is done.
    if (node) node = node->Sibling;
  }
  return nullptr;
}

bool IdentifierNamesEfi(const ConfigurationNode* node) {
  const char* identifier = node->Component.Identifier;
  uint32_t length = node->Component.IdentifierLength;
  if (!identifier || length < 3) return false;
  // The bound keeps the two characters of lookahead inside the stated length, and a terminator
  // ends the scan early. With length 3 only position 0 is tried.
  for (uint32_t i = 0; i + 3 <= length && identifier[i]; ++i)
    if (identifier[i] == 'E' && identifier[i + 1] == 'F' && identifier[i + 2] == 'I') return true;
  return false;
}

bool DescribesFramebuffer(const ConfigurationNode* node) {
  uint32_t bytes = node->Component.ConfigurationDataLength;
  const auto* data = static_cast<const uint8_t*>(node->ConfigurationData);
  if (!data || bytes < kMinDisplayData) return false;
  uint16_t version, revision;
  uint32_t count;
  // Copied out field by field, since the data is a plain byte block with no promised alignment.
  memcpy(&version, data + offsetof(CmPartialResourceList, Version), 2);
  memcpy(&revision, data + offsetof(CmPartialResourceList, Revision), 2);
  memcpy(&count, data + offsetof(CmPartialResourceList, Count), 4);
  // Revision 1.1 fails, while 1.2 and 2.0 pass.
  if (!(version > 1 || (version == 1 && revision > 1)) || count == 0) return false;
  constexpr uint32_t header = offsetof(CmPartialResourceList, PartialDescriptors);
  constexpr uint32_t size = sizeof(CmPartialResourceDescriptor);
  // The 64-bit product keeps a huge count from wrapping round, so only descriptors lying wholly
  // inside the data are read.
  for (uint32_t i = 0; i < count && header + (i + 1) * uint64_t(size) <= bytes; ++i) {
    CmPartialResourceDescriptor descriptor;
    memcpy(&descriptor, data + header + i * size, size);
    // The first device-specific descriptor decides, even when it is too small and others follow.
    if (descriptor.Type == kResourceTypeDeviceSpecific)
      return descriptor.u.DeviceSpecificData.DataSize >= kMinFramebufferData;
  }
  return false;
}

}  // namespace

void ChooseVideoDriver(const ConfigurationNode* root, char* file, size_t size) {
  const char* choice = "bootvid.dll";
  const ConfigurationNode* system = FindNode(root, ConfigClass::System, 0);
  if (!system) system = FindNode(root, ConfigClass::System, kTypeSystemAlternative);
  const ConfigurationNode* display =
      FindNode(root, ConfigClass::Controller, uint32_t(ConfigType::DisplayController));
  if ((system && IdentifierNamesEfi(system)) || (display && DescribesFramebuffer(display)))
    choice = "lfbbvid.dll";
  // A size of 0 writes nothing. Otherwise the name is cut to fit and terminated: size 8 leaves
  // "bootvid".
  if (size) {
    size_t length = strnlen(choice, size - 1);
    memcpy(file, choice, length);
    file[length] = '\0';
  }
}
