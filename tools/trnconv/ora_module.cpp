// The OpenRaster module (ora_module.h).
#include "tools/trnconv/ora_module.h"

// The loader finds this function by its plain name through dlsym, so it needs C linkage and this
// spelling.
extern "C" bool ZidizWriteOpenRaster(std::FILE* file, zidiz::Bytes picture, const zidiz::DecodedPicture& flattened,
                                     zidiz::LayerTones tones, unsigned threads, std::string* error) {
  return zidiz::WriteOpenRaster(file, picture, flattened, tones, threads, error);
}
