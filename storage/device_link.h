// A transform re-expressed as one ICC LUT tag, and the device-link profile built around it, so
// that other colour systems can run our transforms.
//
// The LUT tag always has 17 grid points per input channel, the identity matrix, and the tables of
// the record resampled to the tag's fixed table lengths:
//   mft2 (16-bit): input tables of 256 entries (8-bit records) or 4096 (16-bit records), the
//                  lattice as 16-bit values, output tables of 4096 entries;
//   mft1 (8-bit):  256-entry input and output tables and the 8-bit lattice; 8-bit records only.
// A record's lattice coordinate c (top four bits the cell, low twelve the position) and the tag's
// 16-bit table value agree up to the factor 65535 / 65536 by which the two grids differ.
#ifndef NOVRA_STORAGE_DEVICE_LINK_H_
#define NOVRA_STORAGE_DEVICE_LINK_H_

#include <cstdint>
#include <ctime>

#include "base/alloc.h"
#include "base/error_code.h"
#include "base/sig.h"
#include "profile/profile.h"
#include "profile/tag_accessors.h"
#include "transform/transform_record.h"

namespace novra {

constexpr uint32_t kLutTypeMft1 = Sig("mft1");
constexpr uint32_t kLutTypeMft2 = Sig("mft2");

// The `desc` text of every device link (24 characters).
extern const char kDeviceLinkDescription[];
// The `cprt` text: a build setting (NOVRA_COPYRIGHT_TEXT), one sentence.
const char* DeviceLinkCopyright();

// A LUT view with the three tables it points at. The view stays valid while this object lives.
struct OwnedLut16 {
  Lut16Record lut{};
  Owned<uint16_t> input, lattice, output;
};
struct OwnedLut8 {
  Lut8Record lut{};
  Owned<uint8_t> input, lattice, output;
};

// The record's tables as an mft2 view. kErrBadArgument for a null record or an unknown kind,
// kErrMemory when a table cannot be allocated (nothing kept). The record is only read.
ErrorCode RecordToLut16(const TransformRecord* record, OwnedLut16* out);
// The same as an mft1 view; only the two 8-bit kinds have one (kErrBadArgument otherwise).
ErrorCode RecordToLut8(const TransformRecord* record, OwnedLut8* out);

// The header rendering intent of a record's intent history: the latest intent when exactly two
// stages were recorded (c = history >> 6 is one), perceptual otherwise.
uint32_t DeviceLinkIntent(uint8_t intent_history);

// The device-link header for `record` as SetProfileHeader takes it, dated `now` (local time).
ProfileHeader DeviceLinkHeader(const TransformRecord& record, const std::tm& now);

// Writes the record as a device-link profile to `path` (an existing file there stays at its name
// until replaced and is also kept as path + ".bak"; a directory or a file the caller may not write
// is refused with kErrFileAccess). lut_type is kLutTypeMft2 or kLutTypeMft1. kErrNone on success;
// otherwise the failure's code, taken from the profile store where the store failed; a failed save
// answers as every engine save does (base/save_code.h), 3 where nothing is at the path. A failure
// after the profile was created still saves what was set so far, as closing a created profile
// always does.
ErrorCode ExportDeviceLink(const TransformRecord* record, uint32_t lut_type, const char* path);

}  // namespace novra

#endif  // NOVRA_STORAGE_DEVICE_LINK_H_
