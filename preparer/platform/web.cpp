/*
 * Lets callers replace the real Web implementation with their own.
 */
#include "platform/web.h"

namespace pb {

namespace {
Web* gecerliWeb = nullptr;
}

Web& WebAl() { return gecerliWeb ? *gecerliWeb : GercekWeb(); }
void WebAyarla(Web* web) { gecerliWeb = web; }

}  // namespace pb
