// The translation exports: find the handle record and hand the pixels to the kernel family its
// kind code names. Kernels return their code; the export records a failure in LastError. A kind
// the export does not serve is refused.
#include "engine/last_error.h"
#include "engine/transform_registry.h"
#include "novra/px2.h"
#include "translate/lattice16.h"
#include "translate/lattice8.h"
#include "translate/matrix_shaper.h"

using novra::HandleRecord;

namespace {}  // namespace

extern "C" {

NOVRA_API int32_t PX2TranslateColors8(PX2Handle transform, const uint8_t* src, int32_t count,
                                      uint8_t* dst) {
  const HandleRecord* h = novra::HandleRecordOf(transform);
  if (h != nullptr) {
    switch (h->kind_code) {
      case novra::kKindCodeLattice8:
        return novra::Answer(novra::TranslateLattice8(h->record, src, dst, count));
      case novra::kKindCodeMatrix8:
        return novra::Answer(novra::TranslateMatrix8(h->record, src, dst, count));
      default:
        break;
    }
  }
  return novra::Refuse(novra::kErrBadArgument);
}

NOVRA_API int32_t PX2TranslateColors16(PX2Handle transform, const uint16_t* src, int32_t count,
                                       uint16_t* dst) {
  const HandleRecord* h = novra::HandleRecordOf(transform);
  if (h != nullptr) {
    switch (h->kind_code) {
      case novra::kKindCodeLattice16:
        return novra::Answer(novra::TranslateLattice16(h->record, src, dst, count));
      case novra::kKindCodeMatrix16:
        return novra::Answer(novra::TranslateMatrix16(h->record, src, dst, count));
      default:
        break;
    }
  }
  return novra::Refuse(novra::kErrBadArgument);
}

}  // extern "C"
