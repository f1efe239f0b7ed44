#include "transform/matrix_shaper_builder.h"

#include <cstring>

#include "engine/last_error.h"
#include "transform/kind_conversions.h"

namespace novra {

RecordPtr MatrixShaper16To8(const TransformRecord* r) {
  if (r == nullptr) {
    SetLastError(kErrBadArgument);
    return nullptr;
  }
  RecordPtr w = AllocMatrix8(r->inputChannels, r->outputChannels);
  if (!w) return nullptr;
  w->inputSpace = r->inputSpace;
  w->outputSpace = r->outputSpace;
  w->intentHistory = r->intentHistory;
  w->reserved = r->reserved;
  ReduceInputCurves(r->inputCurvesOffset ? RegionAt<uint16_t>(r, r->inputCurvesOffset) : nullptr,
                    RegionAt<uint16_t>(w.get(), w->inputCurvesOffset), r->inputChannels);
  std::memcpy(RegionAt<int16_t>(w.get(), w->tableOffset), RegionAt<int16_t>(r, r->tableOffset),
              size_t{r->inputChannels} * r->outputChannels * sizeof(int16_t));
  ReduceOutputCurves(r->outputCurvesOffset ? RegionAt<uint16_t>(r, r->outputCurvesOffset) : nullptr,
                     RegionAt<uint8_t>(w.get(), w->outputCurvesOffset), r->outputChannels);
  return w;
}

}  // namespace novra
