// Everything the loader knows of the firmware interface, in one include.
#pragma once

#include "base.h"
#include "boot_services.h"
#include "global_variable.h"
#include "image_security.h"
#include "protocol/block_io.h"
#include "protocol/device_path.h"
#include "protocol/graphics_output.h"
#include "protocol/loaded_image.h"
#include "protocol/simple_file_system.h"
#include "protocol/simple_text_in.h"
#include "protocol/simple_text_out.h"
#include "protocol/uga_draw.h"
#include "runtime_services.h"
#include "system_table.h"
