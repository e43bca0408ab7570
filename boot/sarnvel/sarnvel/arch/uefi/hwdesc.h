// The hardware configuration tree handed to the kernel, and the ACPI table lookup.
//
// The tree (layouts in arc_config.h):
//
//   "AT/AT COMPATIBLE"  System; data: one BIOS drive record per disk
//     "UEFI Internal"  Adapter, MultiFunctionAdapter
//       "UEFI GOP Framebuffer"  Controller, DisplayController   (when the framebuffer is known)
//       DiskController                                          (when there are disks)
//         DiskPeripheral, key j, the disk's identifier           (one per disk j)
//     "ACPI BIOS"  Adapter, MultiFunctionAdapter                 (when the firmware has ACPI 2.0)
//
// Nodes, texts and data come from the default heap, whose pages the kernel keeps.
#pragma once

#include <stdint.h>

#include "arch/uefi/arc_config.h"

// Set by DescribeHardware when the firmware's configuration table holds the ACPI 2.0 RSDP.
extern bool AcpiPresent;

// Builds the tree and returns its root; null when not even the root could be allocated.
// Allocation failures later leave the tree as far as it was built.
ConfigurationNode* DescribeHardware();

// The ACPI 2.0 RSDP of the firmware's configuration table, or null.
const AcpiRsdp* FindAcpiRsdp();

// The first table with this four-character signature ("FACP", "APIC", ...) among the XSDT's
// entries (RSDP revision not 0) or the RSDT's; null when there is none or no RSDP.
const AcpiTableHeader* FindAcpiTable(const char* signature);
