// The argument vector a load operation receives from the boot manager: "name=value" strings
// (the boot partition, the entry's title and every setting of its section). Every load
// operation finds its parameters through this one lookup.
#pragma once

// The value of the first argument "name=..." (name compared without regard to ASCII case), or
// null. Null entries in argv are passed over; a null argv holds nothing.
const char* FindBootArgument(int argc, char** argv, const char* name);
