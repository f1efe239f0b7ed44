// Hardware colour matching: one call turns a described profile sequence into the table the
// printer's colour hardware reads (or into an 8-bit device link), written to a file or left in a
// buffer for the caller. No slot is used: the transform lives only for the call, and the result
// record says where the table went.
#include <cstring>

#include "base/alloc.h"
#include "base/error_code.h"
#include "base/storage_mode.h"
#include "engine/engine_calls.h"
#include "engine/last_error.h"
#include "engine/transform_registry.h"
#include "novra/cmp.h"
#include "novra/px2.h"
#include "slots/slot_opener.h"
#include "slots/slot_table.h"

namespace novra {
namespace {

// An 8-bit lattice whatever the profiles: the hardware reads nothing else.
constexpr int32_t kTypeLattice8 = 2;
constexpr uint8_t kResultFileName = 1;
constexpr uint8_t kResultTable = 2;

// The mode flags, nibble by nibble.
struct HardwareMode {
  bool widen;      // grow to 3 inputs and 4 outputs first
  bool table;      // a hardware table; otherwise an 8-bit device link
  bool to_buffer;  // the table into a new buffer; otherwise into the file at the path
  bool host_order;
  bool recognised;
};

// Each nibble makes one choice: the lowest whether to widen, the third which output, the top where
// it goes. A nibble holding anything but its named values chooses nothing.
constexpr uint32_t kWidenNibble = 0x000Fu;
constexpr uint32_t kOutputNibble = 0x0F00u;
constexpr uint32_t kDestinationNibble = 0xF000u;

HardwareMode DecodeFlags(uint16_t flags) {
  HardwareMode m;
  m.widen = (flags & kWidenNibble) == CMP_HW_WIDEN;
  m.table =
      (flags & kOutputNibble) == CMP_HW_TABLE || (flags & kOutputNibble) == CMP_HW_TABLE_HOST_ORDER;
  m.to_buffer = (flags & kDestinationNibble) == CMP_HW_TO_BUFFER;
  // The host's byte order only means something for a table written into a buffer.
  m.host_order = (flags & (kDestinationNibble | kOutputNibble)) ==
                 (CMP_HW_TO_BUFFER | CMP_HW_TABLE_HOST_ORDER);
  m.recognised = flags == 0 || m.widen || m.table || m.to_buffer;
  return m;
}

// Deletes the transform when the call ends, however it ends.
struct CallTransform {
  PX2Handle handle;
  ~CallTransform() {
    if (handle != nullptr) DeleteTransform(handle);
  }
  // The last step deletes it itself, so a failed deletion can still be reported.
  SlotStatus Delete() {
    const bool deleted = DeleteTransform(handle);
    handle = nullptr;
    return deleted ? kSlotOk : StatusOfCall(kErrBadArgument);
  }
};

char* CopyPath(const char* path, uint32_t size) {
  auto* copy = static_cast<char*>(Alloc(size));
  if (copy != nullptr) std::memcpy(copy, path, size);
  return copy;
}

SlotStatus OutOfMemory() {
  SetLastError(kErrMemory);
  return kSlotMemory;
}

}  // namespace
}  // namespace novra

using namespace novra;

extern "C" {

NOVRA_API CMPSlotStatus CMPHardwareColorMatching_init(CMPHardwareResult* result, int32_t count,
                                                      const int32_t* intents,
                                                      const CMPProfileDescriptor* const* profiles,
                                                      uint16_t flags, const char* path) {
  const HardwareMode mode = DecodeFlags(flags);
  const bool writes_file = !mode.table || !mode.to_buffer;
  if (!mode.recognised || intents == nullptr || profiles == nullptr ||
      (writes_file && path == nullptr) || result == nullptr) {
    return kSlotBadArgument;
  }
  SlotStatus status = kSlotOk;
  CallTransform transform{
      OpenSlotTransform(&status, count, intents, profiles, kTypeLattice8, nullptr)};
  if (transform.handle == nullptr) return status;
  if (mode.widen) {
    if (const ErrorCode code = WidenTransform(transform.handle, 3, 4); code != kErrNone) {
      return StatusOfCall(code);
    }
  }
  TransformSummary shape{};
  if (const ErrorCode code = SummariseTransform(transform.handle, &shape); code != kErrNone) {
    return StatusOfCall(code);
  }
  if (shape.input_channels != 3 || shape.output_channels != 4) return kSlotBadArgument;
  if (!mode.table) {
    if (const ErrorCode code = SaveTransformAsIcc(transform.handle, PX2_LUT_MFT1, path);
        code != kErrNone) {
      return StatusOfCall(code);
    }
    const uint32_t size = static_cast<uint32_t>(std::strlen(path) + 1);
    char* copy = CopyPath(path, size);
    if (copy == nullptr) return OutOfMemory();
    *result = CMPHardwareResult{kResultFileName, size, copy};
    return transform.Delete();
  }
  const uint32_t order = mode.host_order ? PX2_HW_ORDER_HOST : PX2_HW_ORDER_BIG_ENDIAN;
  if (!mode.to_buffer) {
    const uint32_t size = static_cast<uint32_t>(std::strlen(path) + 1);
    char* copy = CopyPath(path, size);
    if (copy == nullptr) return OutOfMemory();
    // The record names the file even if writing it fails, so the caller can end it either way.
    *result = CMPHardwareResult{kResultFileName, size, copy};
    if (const ErrorCode code = SaveTransformAsHw(transform.handle, kModeFile, copy, size, order);
        code != kErrNone) {
      return StatusOfCall(code);
    }
    return transform.Delete();
  }
  uint32_t size = 0;
  // Never fails for the 3-to-4 lattice checked above.
  if (const ErrorCode code = HwTableSizeOf(transform.handle, &size); code != kErrNone) {
    return StatusOfCall(code);
  }
  void* table = Alloc(size);
  if (table == nullptr) return OutOfMemory();
  *result = CMPHardwareResult{kResultTable, size, table};
  if (const ErrorCode code = SaveTransformAsHw(transform.handle, kModeMemory, table, size, order);
      code != kErrNone) {
    return StatusOfCall(code);
  }
  return transform.Delete();
}

NOVRA_API CMPSlotStatus CMPHardwareColorMatching_end(CMPHardwareResult* result) {
  if (result == nullptr) return kSlotBadArgument;
  if (result->kind == kResultFileName || result->kind == kResultTable) {
    Free(result->data);
    result->data = nullptr;
  }
  return kSlotOk;
}

}  // extern "C"
