// JPEG marker scan and EXIF reader: walks the marker segments of a JPEG
// stream up to the start of scan and takes the X and Y resolution of the
// first image directory of every EXIF block it meets. The JPEG reader falls
// back on it when a file's JFIF density is below 96 dots per inch.
//
// Nothing here reports through the error state. The byte order of an EXIF
// block is kept per parse, so scans may run on several threads at once.
#pragma once

#include <cstdint>

#include "kp_stream.h"

namespace kovela {

// One segment that the scan kept: its bytes from the length field on.
struct JpegMarkerSection {
    uint8_t *data;  // malloc'd, owned by the ExifInfo
    int32_t type;   // the marker byte, or kXmpSectionType
    int32_t size;   // the segment length, counting its two length bytes
};

// An APP1 segment that holds an XMP packet.
constexpr int32_t kXmpSectionType = 4321;

// The caller zero-fills one before the scan and empties it afterwards with
// FreeJpegMarkerSections.
struct ExifInfo {
    float xResolution;  // XResolution of IFD0; 0 when none was found
    float yResolution;  // YResolution of IFD0; 0 when none was found
    JpegMarkerSection *sections;
    int32_t sectionCapacity;
    int32_t sectionCount;
};

// Walks the segments from the stream's current position, which must hold
// FF D8; every EXIF block goes to ParseExifBlock. 1 when the start of scan
// was reached; 0 when the stream is not a JPEG stream, ends early, holds a
// segment length below 2, reaches an end-of-image marker first, or memory
// runs out.
int32_t ScanJpegMarkers(ExifInfo *info, KpStreamBase *stream);

// Releases every kept section, last first, then the array.
void FreeJpegMarkerSections(ExifInfo *info);

// Parses one APP1 segment of length bytes (from its length field on) as an
// EXIF block. Only the resolutions of IFD0 reach info; a malformed block,
// directory, entry or link is passed over.
void ParseExifBlock(const uint8_t *segment, int32_t length, ExifInfo *info);

// The 4 bytes at p as an unsigned number in the given byte order.
uint32_t ReadExifLong(const uint8_t *p, bool motorola);

// The value at p of an entry with the format code: numbers as they are,
// rationals divided (a zero denominator gives 0), floats and doubles in the
// block's byte order; text, undefined and unknown formats give 0. Reads at
// most the format's size (8 bytes).
double ConvertExifValue(const uint8_t *p, int32_t format, bool motorola);

}  // namespace kovela
