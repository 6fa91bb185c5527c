// The OpenRaster writer as a module of trnconv's own, loaded only when a
// picture is to be written as OpenRaster: the writer needs libzip, which
// brings libcrypto and more, and mapping and relocating those at every start
// of trnconv was a fixed cost of every batch (docs/speed.md). The module lies
// at a fixed place relative to trnconv, the same in the build tree as where
// it is installed.
#pragma once

#include <cstdio>
#include <string>

#include "decoder/picture.h"
#include "fileio/ora_file.h"

// The module's one export: WriteOpenRaster.
extern "C" bool ZidizWriteOpenRaster(std::FILE* file, zidiz::Bytes picture, const zidiz::DecodedPicture& flattened,
                                     zidiz::LayerTones tones, unsigned threads, std::string* error);

namespace zidiz {

using OpenRasterWriter = decltype(&ZidizWriteOpenRaster);

// Loads the module the first time; later calls return the same writer. Null,
// with one line in `error` ("cannot write OpenRaster files: PATH: what went
// wrong"), when it cannot be loaded.
OpenRasterWriter LoadOpenRasterWriter(std::string* error);

}  // namespace zidiz
