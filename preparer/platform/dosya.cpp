/*
 * Gives callers the current file layer: a substitute if set, otherwise the real one.
 */
#include "platform/dosya.h"

namespace pb {

namespace {
Dosyalar* gecerliDosyalar = nullptr;
}

Dosyalar& DosyalarAl() { return gecerliDosyalar ? *gecerliDosyalar : GercekDosyalar(); }
void DosyalarAyarla(Dosyalar* dosyalar) { gecerliDosyalar = dosyalar; }

}  // namespace pb
