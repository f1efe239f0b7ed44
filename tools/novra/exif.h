// EXIF as the tool carries it between formats: the TIFF-structured block that JPEG keeps in an
// APP1 segment ("Exif\0\0" and the block) and PNG in its eXIf chunk, byte for byte. A TIFF file
// keeps the same facts as tags of its own first directory; between the two forms the tool moves
// the tags of the first directory that say how to show the image and where it came from
// (orientation, camera, date, author, copyright, description, software).
#ifndef NOVRA_TOOLS_NOVRA_EXIF_H_
#define NOVRA_TOOLS_NOVRA_EXIF_H_

#include <cstdint>
#include <string>
#include <vector>

namespace novra_tool {

struct ExifFields {
  uint16_t orientation = 0;  // 1 to 8; 0 when not given
  // Make, Model, DateTime, Artist, Copyright, ImageDescription, Software: empty when not given.
  std::string make, model, date_time, artist, copyright, description, software;
  bool Empty() const;
};

// The first directory's fields of an EXIF block. The block is untrusted: entries that point
// outside it, or of a type other than the tag's, are passed over; a block that is not TIFF
// structured gives no fields.
ExifFields ParseExif(const std::vector<uint8_t>& block);

// After a colour conversion the block's ColorSpace tag (sRGB, in the EXIF directory) no longer
// holds: it is set to "uncalibrated" in place, which tells readers to follow the profile.
void MarkUncalibrated(std::vector<uint8_t>* block);

// A little-endian EXIF block of one directory holding the fields given; empty when none is.
std::vector<uint8_t> MakeExif(const ExifFields& fields);

}  // namespace novra_tool

#endif  // NOVRA_TOOLS_NOVRA_EXIF_H_
