// How the configuration file reaches the loader: ConfigFiles (select/config.h) over the file
// layer, by ARC path relative to the boot path.
#pragma once

// ConfigFiles through the file layer (DevOpen, DevGetInfo, DevRead, DevClose); `bootPath` is
// kept as the base of the file names and must stay where it is.
void UseFileLayerForConfiguration(const char* bootPath);
