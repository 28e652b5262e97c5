// What libpng may take for the chunks around the pixels, for tovin's own PNG
// readers. libpng takes memory for a text, EXIF or other ancillary chunk at
// its claimed length before reading it: a 234-byte file whose text chunk
// claimed 1.8 GB cost 1.8 GB. These readers need none of those chunks (the
// metadata is read apart), so libpng skips them unread (the limit it takes
// for a chunk's memory does not stop a text chunk in this libpng); its limit
// for what it unpacks is set from the file's size all the same.
#pragma once

#include <png.h>

#include "png_data_size.h"

namespace tovincli {

inline void LimitPngReading(png_structp png, int file) {
    static const png_byte kSkipped[] = {'t', 'E', 'X', 't', '\0', 'z', 'T', 'X', 't', '\0',
                                        'i', 'T', 'X', 't', '\0', 'e', 'X', 'I', 'f', '\0',
                                        's', 'P', 'L', 'T', '\0', 'p', 'C', 'A', 'L', '\0',
                                        's', 'C', 'A', 'L', '\0'};
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkipped, sizeof kSkipped / 5);
    png_set_chunk_malloc_max(png, PngChunkMemoryBound(file));
}

}  // namespace tovincli
