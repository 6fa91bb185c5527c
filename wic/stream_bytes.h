// A stream's bytes, all of them, in memory.
#pragma once

#include <objidl.h>

#include <cstdint>
#include <vector>

namespace zidiz::wic {

// Reads `stream` from its start to its end. The size the stream states is
// taken only as a first guess: a network stream, say, hands over fewer bytes
// a call than asked, and the end is where a read hands over none. The
// stream's own failure, or E_OUTOFMEMORY when the bytes do not fit in memory.
HRESULT ReadWholeStream(IStream* stream, std::vector<uint8_t>* bytes);

}  // namespace zidiz::wic
