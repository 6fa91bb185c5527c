// The module itself, its identity strings, recognition, and the entry points
// an import filter does not implement.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "tests/plugin/plugin_host.h"
#include "tests/plugin/test_support.h"

namespace zidiz::plugin_tests {
namespace {

// Differs from NUL and from every character the tests expect, so a stray terminator shows up as a
// write too.
constexpr uint8_t kUntouched = 0xAA;

// One call of getPluginInfo. The result counts the NUL, so it equals the size of copied in every
// row, and both are zero when nothing is written.
struct CopyCase {
  int index;
  int length;
  int result;
  std::string copied;  // the bytes written, NULs included
};

TEST(Identity, CopiesAsMuchOfEachStringAsTheBufferHoldsAlwaysTerminated) {
  using namespace std::string_literals;
  // The s suffix keeps the explicit NUL as part of the string: "00IN\0"s has five characters. For
  // index 3 and length 8, "Tarnelia" would need 9 bytes, so 7 characters and a NUL are expected.
  const CopyCase cases[] = {
      // Room enough: the whole string and its NUL, counted.
      {0, 100, 5, "00IN\0"s},    {0, 5, 5, "00IN\0"s},      {2, 100, 6, "*.trn\0"s},
      {3, 100, 9, "Tarnelia\0"s}, {3, 9, 9, "Tarnelia\0"s},
      // Too small: length - 1 characters and a NUL; the result is the length.
      {0, 4, 4, "00I\0"s},       {0, 2, 2, "0\0"s},         {0, 1, 1, "\0"s},
      {3, 8, 8, "Tarneli\0"s},   {1, 10, 10, "Tarnelia \0"s},
      {0, 0, 0, ""s},
      // A negative length copies nothing.
      {0, -1, 0, ""s},           {3, INT_MIN, 0, ""s},
      // Out of range, a negative index included: nothing copied.
      {4, 100, 0, ""s},          {5, 100, 0, ""s},          {-1, 100, 0, ""s},
      {INT_MIN, 100, 0, ""s},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE("index " + std::to_string(c.index) + ", length " + std::to_string(c.length));
    // Larger than the biggest length in the table, 100, so a write anywhere within the stated
    // length stays inside the array and is caught by the loop below.
    char buffer[128];
    std::memset(buffer, kUntouched, sizeof buffer);
    EXPECT_EQ(Plugin().getPluginInfo(c.index, buffer, c.length), c.result);
    // Built with an explicit size, so the terminator is compared as well.
    EXPECT_EQ(std::string(buffer, c.copied.size()), c.copied);
    // Checks from the first byte after the expected copy to the end of the array. ASSERT stops at
    // the first stray byte instead of reporting each one.
    for (size_t k = c.copied.size(); k < sizeof buffer; ++k) {
      ASSERT_EQ(static_cast<uint8_t>(buffer[k]), kUntouched) << "byte " << k << " written";
    }
  }
  // Nowhere to write: nothing copied.
  EXPECT_EQ(Plugin().getPluginInfo(0, nullptr, 100), 0);
}

// The full text of string 1 is not pinned down, only its prefix and the year somewhere in it. The
// measured length then serves as the base for the truncation check.
TEST(Identity, NameCarriesVersionAndNotice) {
  char buffer[256];
  std::memset(buffer, kUntouched, sizeof buffer);
  const int copied = Plugin().getPluginInfo(1, buffer, sizeof buffer);
  const std::string name(buffer);
  // The fill holds no NUL, so the string ends where the call put its terminator, and the returned
  // count must include that terminator.
  EXPECT_EQ(copied, static_cast<int>(name.size()) + 1);
  const std::string prefix = "Tarnelia filter Ver0.00 ";
  ASSERT_GT(name.size(), prefix.size());
  EXPECT_EQ(name.substr(0, prefix.size()), prefix);
  EXPECT_NE(name.find("2026"), std::string::npos) << name;
  // One byte short of the whole: all but the last character, terminated.
  std::memset(buffer, kUntouched, sizeof buffer);
  const int whole = copied;
  EXPECT_EQ(Plugin().getPluginInfo(1, buffer, whole - 1), whole - 1);
  EXPECT_EQ(std::string(buffer), name.substr(0, name.size() - 1));
  // With a stated length of whole - 1, the last byte the call may write is at index whole - 2.
  // This is the first one beyond it, where the full copy had its NUL.
  EXPECT_EQ(static_cast<uint8_t>(buffer[whole - 1]), kUntouched);
}

TEST(Recognition, MemoryByTheFirstThreeBytes) {
  // The match is case-sensitive and anchored at the first byte. "TR" and "" are followed by the
  // zero padding, so they test a magic that is incomplete rather than a short buffer.
  const struct {
    const char* head;
    int supported;
  } cases[] = {{"TRN", 1}, {"TRNxyz", 1}, {"trn", 0}, {"TRx", 0}, {"TR", 0}, {"tRN", 0}, {" TRN", 0}, {"", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    ByteVector buffer(2048, 0);  // the zero-padded buffer a viewer hands in
    std::memcpy(buffer.data(), c.head, std::strlen(c.head));
    EXPECT_EQ(Plugin().isSupported("x.trn", SourceValue(buffer.data())), c.supported);
  }
  // The name plays no part.
  const ByteVector picture = SimplePicture();
  EXPECT_EQ(Plugin().isSupported("x.bmp", SourceValue(picture.data())), 1);
  EXPECT_EQ(Plugin().isSupported(nullptr, SourceValue(picture.data())), 1);
}

// The call is given an address but no length, so it cannot know that only three bytes are there
// and must not read a fourth. A read that faults ends the run through the crash filter in
// main.cpp.
TEST(Recognition, MemoryReadsNoMoreThanTheMagic) {
  const GuardedImage image(ByteVector{'T', 'R', 'N'});
  EXPECT_EQ(Plugin().isSupported("x.trn", SourceValue(image.Data())), 1);
}

// The position afterwards is the smaller of position + 160 and the file size: from 512 it is 672,
// while a three-byte file ends at 3. A refused file moves the handle just as a recognised one
// does.
struct HandleCase {
  const char* what;
  ByteVector file;
  LONG position;       // where the handle stands before the call
  int supported;
  LONG positionAfter;  // one read of up to 160 bytes, not undone
};

// Each case opens a fresh file, moves the handle, asks for recognition and then checks both the
// answer and how far the handle has moved. A host that wants to read the picture through the same
// handle has to move it back itself.
TEST(Recognition, HandleReadsFromWhereItStands) {
  const ByteVector picture = SimplePicture();
  const ByteVector atOffset = AtOffset(picture, 512);
  const auto pictureSize = static_cast<LONG>(picture.size());
  const HandleCase cases[] = {
      {"picture, handle at its start", picture, 0, 1, 160},
      {"handle past the header", picture, 160, 0, 320},
      {"picture at 512, handle there", atOffset, 512, 1, 672},
      {"picture at 512, handle at 0", atOffset, 0, 0, 160},
      {"file of exactly the magic", ByteVector{'T', 'R', 'N'}, 0, 1, 3},
      {"two bytes only", ByteVector{'T', 'R'}, 0, 0, 2},
      {"handle at the end", picture, pictureSize, 0, pictureSize},
      {"empty file", ByteVector{}, 0, 0, 0},
  };
  for (const HandleCase& c : cases) {
    SCOPED_TRACE(c.what);
    const TempFile file(c.file);
    const HANDLE handle = CreateFileA(file.Path(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    // Counted from the start of the file, so the position in the table is absolute.
    SetFilePointer(handle, c.position, nullptr, FILE_BEGIN);
    EXPECT_EQ(Plugin().isSupported(file.Path(), SourceValue(handle)), c.supported);
    // Moving by zero from the current position only reports where the handle stands.
    EXPECT_EQ(static_cast<LONG>(SetFilePointer(handle, 0, nullptr, FILE_CURRENT)), c.positionAfter);
    // Closed while the temporary file is still in scope, so the test holds no handle to it when
    // its destructor runs.
    CloseHandle(handle);
  }
}

TEST(Unsupported, EntryPointsSayNotImplementedAndWriteNoRecord) {
  const PluginApi& api = Plugin();
  // Null arguments throughout.
  EXPECT_EQ(api.getPreview(nullptr, 0, 0, nullptr, nullptr, nullptr, 0), -1);
  // With real arguments this entry point clears the archive handle, so here it has to cope with
  // having nowhere to write the null.
  EXPECT_EQ(api.getArchiveInfo(nullptr, 0, 0, nullptr), -1);
  EXPECT_EQ(api.getFileInfo(nullptr, 0, nullptr, 0, nullptr), -1);
  EXPECT_EQ(api.getFile(nullptr, 0, nullptr, 0, nullptr, 0), -1);

  // Real arguments, from a file and from memory: -1 each time; the archive
  // handle is set to null so a host cannot use a stale one, and every other
  // out-parameter stays as it was.
  const ByteVector picture = SimplePicture();
  const TempFile file(picture);
  // Must not be null, or the check that the archive handle was cleared could not tell a write from
  // no write.
  const auto sentinel = reinterpret_cast<HLOCAL>(0x5A5A5A5A);
  // The meaning of offsetOrLength follows the flag: an offset into the file for a file source, the
  // number of bytes for a memory source.
  const struct {
    const char* what;
    LPCSTR source;
    LONG_PTR offsetOrLength;
    UINT flag;
  } sources[] = {
      {"file", file.Path(), 0, kFileSource},
      {"memory", MemoryArgument(picture.data()), static_cast<LONG_PTR>(picture.size()), kMemorySource},
  };
  for (const auto& s : sources) {
    SCOPED_TRACE(s.what);
    HLOCAL first = sentinel;
    HLOCAL second = sentinel;
    EXPECT_EQ(api.getPreview(s.source, s.offsetOrLength, s.flag, &first, &second, nullptr, 0), -1);
    EXPECT_EQ(first, sentinel);
    EXPECT_EQ(second, sentinel);
    // Reset for each source, so the null seen for the file cannot pass for the one expected from
    // memory.
    HLOCAL archive = sentinel;
    EXPECT_EQ(api.getArchiveInfo(s.source, s.offsetOrLength, s.flag, &archive), -1);
    EXPECT_EQ(archive, nullptr);
    ByteVector entry(64, kUntouched);
    EXPECT_EQ(api.getFileInfo(s.source, s.offsetOrLength, "a.bmp", s.flag, entry.data()), -1);
    EXPECT_EQ(entry, ByteVector(64, kUntouched));
    char destination[64];
    std::memset(destination, kUntouched, sizeof destination);
    EXPECT_EQ(api.getFile(s.source, s.offsetOrLength, destination, s.flag, nullptr, 0), -1);
    EXPECT_EQ(ByteVector(destination, destination + sizeof destination), ByteVector(64, kUntouched));
  }
  // Refusing a request must not leave the source file open either.
  EXPECT_TRUE(FileIsFree(file.Path()));
}

// Reads one string from the version block already loaded into data. The eight hex digits in the
// path are the two translation words, 0411 and 04B0, which the test below checks separately. An
// absent string comes back as "<missing>", so the comparison fails with a readable message.
std::string VersionString(const ByteVector& data, const char* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::string path = std::string("\\StringFileInfo\\041104B0\\") + name;
  if (!VerQueryValueA(data.data(), path.c_str(), &value, &length) || value == nullptr) return "<missing>";
  // The value points into data; returning a std::string copies it, so the result does not depend
  // on the buffer.
  return static_cast<const char*>(value);
}

// Reads the resource from the module's file by path, without calling any export. The size is asked
// for first, then the block is loaded, and every later query returns pointers into that block, so
// data has to stay alive and unresized until the end.
TEST(Module, CarriesItsVersionResource) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(PluginPath().c_str(), &ignored);
  ASSERT_GT(size, 0u) << "no version resource";
  ByteVector data(size);
  ASSERT_TRUE(GetFileVersionInfoA(PluginPath().c_str(), 0, size, data.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  // Each half of the version packs two 16-bit numbers, the higher one first: 0x00010000 is 1 and
  // 0, 0x00000001 is 0 and 1. Together they give 1, 0, 0, 1, which must agree with the strings
  // checked at the end.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                             &length));
  // The length is in bytes: four make two words, hence exactly one language and code page pair.
  // Anything shorter would make translation[1] a read past the value.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0411);
  EXPECT_EQ(translation[1], 0x04B0);

  EXPECT_EQ(VersionString(data, "FileVersion"), "1, 0, 0, 1");
  EXPECT_EQ(VersionString(data, "ProductVersion"), "1, 0, 0, 1");
  EXPECT_EQ(VersionString(data, "InternalName"), "zidiz");
  EXPECT_EQ(VersionString(data, "OriginalFilename"), "zidiz.DLL");
}

// Runs in a process of its own (see CMakeLists), where nothing else has the
// module loaded, so each FreeLibrary really unloads it and its application
// object is destroyed.
TEST(Module, LoadsAndUnloadsRepeatedly) {
  // A module already loaded would keep a reference of its own, and FreeLibrary would then only
  // lower the count without unloading anything.
  ASSERT_EQ(GetModuleHandleA(kModuleFile), nullptr) << "run this test alone: the module is already loaded";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const HMODULE module = LoadLibraryA(PluginPath().c_str());
    ASSERT_NE(module, nullptr) << "load refused (error " << GetLastError() << ")";
    EXPECT_EQ(GetModuleHandleA(kModuleFile), module);
    // Looked up anew in every round, because an address from an earlier round is void once the
    // module has been unloaded.
    const auto getPluginInfo =
        reinterpret_cast<GetPluginInfoFn>(reinterpret_cast<void*>(GetProcAddress(module, "GetPluginInfo")));
    ASSERT_NE(getPluginInfo, nullptr);
    // Eight bytes hold the whole string and its NUL, so the call returns 5, not the buffer size.
    char version[8] = {};
    EXPECT_EQ(getPluginInfo(0, version, sizeof version), 5);
    EXPECT_STREQ(version, "00IN");
    EXPECT_TRUE(FreeLibrary(module));
    // Null here proves that the last reference is gone, which the next round needs to start with a
    // real load.
    EXPECT_EQ(GetModuleHandleA(kModuleFile), nullptr);
  }
}

}  // namespace
}  // namespace zidiz::plugin_tests
