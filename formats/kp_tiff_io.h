// What every libtiff handle of the library shares: the client procedures
// over a KpStreamBase, the one way a handle is opened, the silent message
// handlers, and the compressions the library leaves to other tools. The TIFF
// reader and writer use these, and so does the multi-page writer.
//
// libtiff never touches a file by itself: every handle runs on one of our
// streams, which stays its owner's (closing a handle leaves the stream open).
// Offsets and sizes reach the procedures in libtiff's 64-bit types while our
// streams address 32 bits; a request outside that range fails instead of
// being cut.
#pragma once

#include <cstdint>

#include <tiffio.h>

#include "kp_stream.h"

namespace kovela {

// The client procedures; the client handle is the KpStreamBase.
// Read/Write: the count moved, or -1 for a negative request.
tmsize_t TiffProcRead(thandle_t handle, void *buffer, tmsize_t size);
tmsize_t TiffProcWrite(thandle_t handle, void *buffer, tmsize_t size);
// The new position, or (toff_t)-1 when the target lies outside the stream's
// 32-bit range or the stream refuses the seek.
toff_t TiffProcSeek(thandle_t handle, toff_t offset, int whence);
// The stream's size; 0 when it has none.
toff_t TiffProcSize(thandle_t handle);
// The stream belongs to whoever built it: closing does nothing.
int TiffProcClose(thandle_t handle);
// No file mapping is ever offered.
int TiffProcMap(thandle_t handle, void **base, toff_t *size);
void TiffProcUnmap(thandle_t handle, void *base, toff_t size);

// Put between a write handle and its stream. libtiff seeks to the end of
// the output before every strip it appends; on a file that seek flushes the
// runtime's buffer and asks the system for the file's size. The wrapper
// follows the position and the end of what it wrote, and a seek to the end
// where the stream already stands moves nothing. Every other operation goes
// to the stream; after a seek the position is asked anew.
class KpTiffOutputStream : public KpWrapperStream {
public:
    explicit KpTiffOutputStream(KpStreamBase *inner) : KpWrapperStream(inner) { Restart(); }

    // Takes the stream's position and size as they are now (before a handle
    // is opened on it).
    void Restart();

    uint64_t Read(void *buffer, uint64_t count) override;
    uint64_t Write(const void *buffer, uint64_t count) override;
    bool Seek(int32_t offset, int32_t origin) override;
    int32_t Tell() override;

private:
    int64_t position_ = -1;  // -1: not known
    int64_t end_ = -1;
};

// TIFFClientOpen("TIFF IMAGE", mode, stream, the procedures above); mode is
// "r", "w" (classic TIFF) or "a" (new directories are chained after those
// of the TIFF the stream holds). NULL when libtiff cannot open the stream.
// A file is read correctly only when it begins at position 0 of its stream:
// libtiff seeks to its offsets from the start.
TIFF *OpenTiffStream(KpStreamBase *stream, const char *mode);

// Installs one error and one warning handler that do nothing, once per
// process (safe when threads race to it). libtiff prints its messages with
// its own handlers until the first call.
void SilenceTiffHandlers();
// Whether SilenceTiffHandlers has run.
bool TiffHandlersSilenced();

// Ends a write handle: the pending strip and the directory are written
// (TIFFFlush), then the handle is closed. False when libtiff could not write
// them; the handle is closed in every case.
bool FinishTiffOutput(TIFF *tif);

// Compressions that libtiff can decode but the library does not take:
// old-style JPEG (6) and JBIG (34661).
bool IsRefusedTiffCompression(uint32_t compression);

// Whether four leading bytes open a classic TIFF file, either byte order
// (49 49 2A 00 or 4D 4D 00 2A); a BigTIFF header is not one.
bool IsTiffSignature(const uint8_t *probe);

}  // namespace kovela
