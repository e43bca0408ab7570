/*
 * Keeps an unowned, replaceable pointer to the active file layer; null selects the real
 * implementation.
 */
#include "platform/birim_dosya.h"

namespace pb {

namespace {
BirimDosyalari* gecerliBirim = nullptr;
}

BirimDosyalari& BirimDosyalariAl() { return gecerliBirim ? *gecerliBirim : GercekBirimDosyalari(); }
void BirimDosyalariAyarla(BirimDosyalari* birim) { gecerliBirim = birim; }

}  // namespace pb
