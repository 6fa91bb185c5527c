// The pictures of the codec's tests: generated ones, and the references
// trnconv made of them, of the samples and of the regression fixtures.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/wic/codec_host.h"

namespace zidiz::wic_tests {

// The generated pictures, NAME.trn each, for the references' fixture.
bool WriteGeneratedPictures(const std::string& directory);

void SetReferenceDirectory(const std::string& directory);
void SetRegisteredPicture(const std::string& path);
const std::string& RegisteredPicture();

// One picture and what trnconv made of it: its bitmap, or its failure line.
struct Reference {
  std::string name;
  ByteVector picture;
  std::optional<Pixels> expected;  // from NAME.bmp
  std::string failure;             // NAME.failed: what trnconv printed
};
// The file of a reference picture.
std::string ReferencePath(const std::string& name);
// Every NAME.trn of the reference directory; none without one.
std::vector<Reference> LoadReferences();

// Generated pictures, also for tests without references.
ByteVector LayeredTestPicture();
ByteVector GreyTestPicture();  // no colour table: the grey ramp
ByteVector HugeTestPicture();  // layerless, a pixel block of nearly 4 GB
ByteVector ReadFileBytes(const std::string& path);

}  // namespace zidiz::wic_tests
