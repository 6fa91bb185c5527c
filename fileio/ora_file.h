// OpenRaster output: a picture with its layers kept apart, for paint programs.
// The file is a ZIP: `mimetype` first (stored, no extra field, so that MIME
// sniffers see image/openraster), `stack.xml`, one 8-bit RGBA PNG per layer
// under data/, `mergedimage.png` (the flattened picture, exactly the PNG that
// WriteIndexedPng writes) and a thumbnail of at most 256 x 256. Every entry
// is dated 1980-01-01 00:00: the same picture gives the same bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "decoder/picture.h"
#include "decoder/layers.h"
#include "fileio/png_file.h"

namespace zidiz {

// False, with the reason in `problem`, when a picture of this size and layer
// count cannot be written: a side of 0 (as for a PNG) or more than kMostLayers layers.
// Here, not beside the writer, so that trnconv can tell without loading the
// writer's module (ora_module.h).
inline bool FitsOpenRaster(const PlaneGeometry& geometry, uint32_t layerCount, std::string* problem) {
  if (!FitsPng(geometry.width, geometry.height, problem)) return false;
  *problem = LayerCountRefusal(layerCount);
  return problem->empty();
}

// Writes `picture`, already flattened into `flattened` by DecodePicture, as an
// OpenRaster file to `file`. The entries (each layer's PNG, the merged image,
// the thumbnail) are made on up to `threads` threads while libzip writes
// them in order, each thread making one at a time and no more than `threads`
// made ahead of the one being written; fewer threads when the address space
// allowed (RLIMIT_AS) does not hold them, and with 1 each entry is made as
// the archive reaches it. The bytes do not depend on `threads`. A stream
// that cannot seek, such as a pipe, or that appends gets the archive in one
// piece once it is complete (held in memory until then).
// False, with the reason in `error`, when the picture does not fit
// (FitsOpenRaster) or the writing fails; the file then holds an unfinished
// archive.
bool WriteOpenRaster(std::FILE* file, Bytes picture, const DecodedPicture& flattened, LayerTones tones,
                     unsigned threads, std::string* error);

}  // namespace zidiz
