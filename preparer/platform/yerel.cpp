/*
 * Keeps one process-wide, unowned override pointer; while it is null, callers get GercekYerel().
 */
#include "platform/yerel.h"

#include <atomic>

namespace pb {

namespace {
std::atomic<Yerel*> gecerli{nullptr};
}

Yerel& YerelAl() {
  Yerel* y = gecerli.load();
  return y ? *y : GercekYerel();
}
void YerelAyarla(Yerel* yerel) { gecerli.store(yerel); }

}  // namespace pb
