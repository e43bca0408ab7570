// The load options of a setup boot: the installation medium's options from txtsetup.sif merged
// with the entry's own, so that what the user chose wins over what the medium sets.
#pragma once

#include <stddef.h>

// `entryOptions`: the entry's options. `osLoadOptions`: [SetupData] OsLoadOptions (null: none).
// `setupDebugOptions`: [SetupData] SetupDebugOptions (null: absent, "DEBUG" is used).
//
// With SIFOPTIONSOVERRIDE in the entry's options the result is the entry's options without it.
// Otherwise the medium's options are the base; with DEBUG (or DEBUG=) in the entry's options the
// debug options go to the front, after removing NODEBUG, the options they override and
// themselves; then the entry's options go to the front in the same way. At most size - 1
// characters (and never more than 255).
void MergeSetupOptions(const char* entryOptions, const char* osLoadOptions,
                       const char* setupDebugOptions, char* out, size_t size);
