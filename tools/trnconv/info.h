// trnconv --info: how a picture's bytes are laid out, as text for reading or
// as one JSON object per picture for cataloguing.
#pragma once

#include <string>

namespace zidiz {

// Prints the picture's geometry and layers; false, with the failure line on
// standard error, for a picture that cannot be read or walked.
bool ShowInfo(const std::string& path);

// Prints one line holding a JSON object: "file", "bytes", "width", "height",
// "palette", "layer_count" and "layers" (each with "index", "encoding",
// "key", "tone", "mask" and "palette"), as far as the picture could be read,
// and "error" when it fails.
bool ShowInfoJson(const std::string& path);

}  // namespace zidiz
