/*
 * Holds the replaceable system pointer; while it is null, GercekSistem answers.
 */
#include "platform/platform.h"

namespace pb {

namespace {
Sistem* gecerli = nullptr;
}

Sistem& SistemAl() { return gecerli ? *gecerli : GercekSistem(); }
void SistemAyarla(Sistem* sistem) { gecerli = sistem; }

}  // namespace pb
