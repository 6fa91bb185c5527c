// The command-line tools as a user runs them: trnconv and bmp2png are started
// as programs on pictures written by trnwrite, and their files are read back
// with libpng or compared with what the decoder gives.
#include "tests/tools/tool_support.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zidiz::tooltest {
namespace {

// --- trnconv ---

TEST_F(ToolTest, PngHoldsThePaletteAndTheRealColumnsTopRowFirst) {
  // Widths 5 and 7 leave filler columns (stride 8); MakePalette's blue and red
  // differ, so a palette read in the wrong order shows.
  const struct {
    const char* name;
    tw::PictureDraft draft;
  } cases[] = {
      {"one raw layer, global colour table", [] {
         // Each case must hold a finished draft, and a draft takes its layer through push_back, so
         // the lambda builds it and is called on the spot, inside the initialiser.
         tw::PictureDraft draft = Draft(5, 3, tw::MakePalette(11));
         draft.layers.push_back(Layer(Varied(tw::PlaneSize(5, 3), 1)));
         return draft;
       }()},
      {"two layers, no colour table (grey ramp)", TwoLayers(7, 6, std::nullopt)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected content comes from the same bytes decoded in this process. Trnconv's PNG is
    // therefore held against the decoder's result, not against pixels worked out by hand.
    const ByteVector picture = tw::WritePicture(c.draft);
    const std::string in = Put("in.trn", picture);
    const Outcome run = Trnconv({in, At("out.png")});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::optional<Png> png = ReadPng(At("out.png"));
    // ReadPng gives nothing for a file that is missing, interlaced or rejected by libpng. The
    // assertion has to stop the test here, because *png is used next.
    ASSERT_TRUE(png.has_value());
    ExpectPngOf(Decode(picture), *png);
  }
}

// A palette in which every entry is another colour but 5 and 9, which repeat entry 3.
ByteVector PaletteWithRepeats() {
  ByteVector palette = tw::MakePalette(11);
  // An entry takes four bytes, so entry 3 starts at byte 12, and its four bytes overwrite those
  // from byte 20 (entry 5) and from byte 36 (entry 9).
  for (const long k : {5L, 9L}) std::copy_n(palette.begin() + 12, 4, palette.begin() + 4 * k);
  return palette;
}

// Whatever the colours a picture uses and how many, its PNG shows exactly them
// through libpng, Qt and gdk-pixbuf, in as few bits a pixel as they need.
TEST_F(ToolTest, EveryIndexedPngHoldsExactlyThePicturesColoursForEachReader) {
  // Builds `count` indices spaced `step` apart: range(0, 4, 85) gives 0, 85, 170 and 255. The last
  // value, first + (count - 1) * step, must stay within 255, since the cast would otherwise wrap
  // it round to another index.
  const auto range = [](uint32_t first, uint32_t count, uint32_t step) {
    ByteVector indices;
    for (uint32_t k = 0; k < count; ++k) indices.push_back(static_cast<uint8_t>(first + k * step));
    return indices;
  };
  const struct {
    const char* name;
    ByteVector indices;                 // the indices used, in the pattern's order
    std::optional<ByteVector> palette;  // none: the grey ramp
    uint32_t width = 13;                // with the stride of 16, three filler columns
    uint32_t height = 7;
  } cases[] = {
      {"1 colour, index 0", {0}, tw::MakePalette(1)},
      {"1 colour, index 255", {255}, tw::MakePalette(1)},
      {"2 colours", {0, 1}, tw::MakePalette(2)},
      {"2 colours, up to index 255", {255, 3}, tw::MakePalette(2)},
      {"3 colours", {0, 128, 255}, tw::MakePalette(3)},
      {"16 colours", range(0, 16, 1), tw::MakePalette(4)},
      {"16 colours, up to index 255", range(0, 16, 17), tw::MakePalette(4)},
      {"17 colours", range(0, 17, 1), tw::MakePalette(5)},
      {"256 colours", range(0, 256, 1), tw::MakePalette(6), 41, 23},
      {"one colour under three indices", {3, 5, 9}, PaletteWithRepeats()},
      {"black and white", {0, 255}, std::nullopt},
      {"4 greys of 2 bits", range(0, 4, 85), std::nullopt},
      {"16 greys of 4 bits", range(0, 16, 17), std::nullopt},
      {"3 greys of 8 bits", {3, 100, 201}, std::nullopt},
      {"256 greys", range(0, 256, 1), std::nullopt, 41, 23},
      // Large enough to be tried on a sample and then written anew.
      {"17 colours, 700 x 500", range(0, 17, 15), tw::MakePalette(7), 700, 500},
      {"2 colours, 4000 x 400", {7, 200}, tw::MakePalette(8), 4000, 400},
  };
  // The RGB of every pixel of `image` as another program reads it (Qt's or
  // gdk-pixbuf's reader, which print "FORMAT WIDTH HEIGHT" and write RGBA),
  // each pixel's alpha checked to be opaque; empty when it cannot be read.
  const auto rgbReadBy = [&](const char* reader, const std::string& image, uint32_t width, uint32_t height) {
    // The raw pixels go beside the image, inside work_, and are deleted again below.
    const std::string rgbaPath = image + ".rgba";
    const Outcome run = Start(reader, {image, rgbaPath});
    EXPECT_EQ(run.exitCode, 0) << reader << ": " << run.err;
    // Only the end of the line is compared, so the format name a reader prints in front of the
    // size is left open.
    EXPECT_TRUE(run.out.ends_with(" " + std::to_string(width) + " " + std::to_string(height) + "\n")) << run.out;
    const ByteVector rgba = ReadBytes(rgbaPath);
    // Both readers are given the same output path. Without the removal, a second reader that wrote
    // nothing could be judged by the pixels the first one left behind.
    fs::remove(rgbaPath);
    ByteVector rgb;
    // A missing or short file gives an empty result, which then fails the caller's comparison. The
    // check also keeps the loop below inside the buffer, as it takes four bytes at a time.
    if (rgba.size() != size_t{width} * height * 4) return rgb;
    for (size_t k = 0; k < rgba.size(); k += 4) {
      EXPECT_EQ(rgba[k + 3], 255) << reader << ", pixel " << k / 4;
      rgb.insert(rgb.end(), {rgba[k], rgba[k + 1], rgba[k + 2]});
    }
    return rgb;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tw::PictureDraft draft = Draft(c.width, c.height, c.palette);
    const uint32_t stride = tw::Stride(c.width);
    // The filler columns hold an index no real pixel uses: it must not count.
    ByteVector pixels(size_t{stride} * c.height, 77);
    for (uint32_t y = 0; y < c.height; ++y) {
      // Runs of three equal pixels, with each row starting five places further along the list.
      // With three indices, row 0 begins with indices[0] three times, then indices[1]; row 1
      // begins at (0 + 5) % 3, so with indices[2].
      for (uint32_t x = 0; x < c.width; ++x) pixels[size_t{y} * stride + x] = c.indices[(x / 3 + y * 5) % c.indices.size()];
    }
    draft.layers.push_back(Layer(pixels));
    const ByteVector picture = tw::WritePicture(draft);
    const std::string in = Put("in.trn", picture);
    const Outcome run = Trnconv({in, At("out.png")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::optional<Png> png = ReadPng(At("out.png"));
    ASSERT_TRUE(png.has_value());
    const Decoded decoded = Decode(picture);
    ExpectPngOf(decoded, *png);
    const ByteVector colours = ColoursOf(decoded);
    EXPECT_TRUE(rgbReadBy(QT_IMAGE_READ_PATH, At("out.png"), c.width, c.height) == colours) << "Qt";
    EXPECT_TRUE(rgbReadBy(PIXBUF_IMAGE_READ_PATH, At("out.png"), c.width, c.height) == colours) << "gdk-pixbuf";
  }
}

// The expected file is put together by BmpFileBytes from the decoder's own info block and plane,
// and the two are compared as whole files. A difference in the headers, the colour table or the
// filler columns therefore fails, not just one in the visible pixels.
TEST_F(ToolTest, BmpIsTheBitmapAsAHostReceivesIt) {
  const struct {
    const char* name;
    tw::PictureDraft draft;
  } cases[] = {
      {"two layers, 7 x 6", TwoLayers(7, 6, tw::MakePalette(4))},
      {"no columns, 0 x 3", [] {
         // A width of 0 leaves the plane empty, so the layer has no pixels to give. Such a picture
         // is still a valid BMP, while the bad-input test below expects the same width to be
         // refused for a PNG.
         tw::PictureDraft draft = Draft(0, 3, std::nullopt);
         draft.layers.push_back(Layer({}));
         return draft;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ByteVector picture = tw::WritePicture(c.draft);
    const Outcome run = Trnconv({Put("in.trn", picture), At("out.bmp")});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const Decoded decoded = Decode(picture);
    EXPECT_EQ(ReadBytes(At("out.bmp")),
              BmpFileBytes(decoded.info.data(), decoded.pixels.data(), decoded.geometry.planeSize));
    // Written unnamed and named once complete, the file still gets the usual mode.
    struct stat status {};
    ASSERT_EQ(stat(At("out.bmp").c_str(), &status), 0);
    // The mask can only be read by setting it, so it is set to 0 and put back at once. With a
    // usual mask of 022 the expected mode is 0666 & ~022 = 0644.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
  }
}

// The file from a plain run is the reference. Repeating the decode may add a timing line to
// standard output, but must not change a byte of what is written, in either format.
TEST_F(ToolTest, RepeatWritesWhatOneConversionWritesAndOneTimingLine) {
  const std::string in = Put("in.trn", tw::WritePicture(TwoLayers(7, 6, tw::MakePalette(4))));
  for (const std::string kind : {"bmp", "png"}) {
    SCOPED_TRACE(kind);
    ASSERT_EQ(Trnconv({in, At("once." + kind)}).exitCode, 0);
    const Outcome run = Trnconv({"--repeat", "3", in, At("repeated." + kind)});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The one line, all of the output.
    double milliseconds = -1;
    int decodes = 0;
    // sscanf sets this only if it gets through the whole pattern to %n. If the text differs
    // anywhere before that, length stays 0, the substr below returns the entire output, and the
    // comparison with a lone newline fails.
    int length = 0;
    std::sscanf(run.out.c_str(), "DecodePicture: median %lf ms per decode over %d decodes%n", &milliseconds,
                &decodes, &length);
    // The starting value of -1 makes this fail when no time was parsed at all.
    EXPECT_GE(milliseconds, 0.0) << run.out;
    EXPECT_EQ(decodes, 3);
    EXPECT_EQ(run.out.substr(static_cast<size_t>(length)), "\n");
    EXPECT_EQ(ReadBytes(At("repeated." + kind)), ReadBytes(At("once." + kind)));
  }
}

// Between them the three layers cover raw and coded planes, raw, packed and absent masks, a longer
// header, an unused colour table, and key and tone values out of range. The byte ranges are taken
// from what WritePicture reports, so they follow the writer if its coding changes, while the
// wording and the flags are spelled out.
TEST_F(ToolTest, InfoListsGeometryAndEveryLayerWithItsByteRanges) {
  tw::PictureDraft draft = Draft(6, 4, tw::MakePalette(2));  // stride 8, 32 pixels a plane
  tw::LayerDraft base = Layer(Varied(32, 5));
  base.maskBits = ByteVector(32, 1);  // raw: 4 bytes
  draft.layers.push_back(base);
  tw::LayerDraft second = Layer(Varied(32, 6), tw::PixelEncoding::runLength);
  // Eight bytes more than the 16 of the other two layers. The listed header range has to grow with
  // it, and the colour table has to start after the longer header.
  second.headerSize = 24;
  second.palette = tw::MakePalette(3);
  second.key = 7;
  second.tone = 8;
  // A bit the listing has no name for. It must still count in the printed flags, 0x73, and be
  // reported as ignored.
  second.extraFlags = 0x40;
  second.maskBits = ByteVector(32, 0);
  second.maskEncoding = tw::MaskEncoding::packed;
  draft.layers.push_back(second);
  tw::LayerDraft third = Layer(ByteVector(32, 1));
  // Both values lie beyond what can take effect: a pixel is one byte, so 300 equals none, and the
  // tone of 20 is to be listed as drawn as 16.
  third.key = 300;
  third.tone = 20;
  draft.layers.push_back(third);
  // Five bytes that belong to no layer. They must be reported as not read, not taken for an error
  // or another layer.
  draft.trailer = ByteVector(5, 0xAA);
  // WritePicture fills this with one record per layer, holding the offsets at which its parts
  // start and end. Each `end` is the offset just past the layer.
  std::vector<tw::WrittenLayer> at;
  const ByteVector picture = tw::WritePicture(draft, &at);
  ASSERT_EQ(at.size(), 3u);
  const std::string in = Put("layers.trn", picture);

  const Outcome run = Trnconv({"--info", in});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // Takes a half-open range and prints its last byte inclusively: range(160, 1184) would read
  // "bytes 160 to 1183 (1024 bytes)". It is not fit for an empty range, where the last byte would
  // come before the first.
  const auto range = [](size_t start, size_t end) {
    return "bytes " + std::to_string(start) + " to " + std::to_string(end - 1) + " (" + std::to_string(end - start) +
           " bytes)";
  };
  const std::vector<std::string> expected = {
      in + ": " + std::to_string(picture.size()) + " bytes",
      "magic: TRN",
      "size: 6 x 4 pixels, stride 8, 32 pixels per plane",
      "picture flags: 0x01 (PICTURE_HAS_PALETTE)",
      "colour table: bytes 160 to 1183 (1024 bytes)",
      "layers: 3",
      "layer 0: flags 0x01 (LAYER_HAS_MASK), key 256 (matches no pixel), tone 16; "
      "the base layer is drawn whole, key and tone unused",
      "  header: headerSize 16, " + range(at[0].headerStart, at[0].pixelStart),
      "  pixel plane: raw, " + range(at[0].pixelStart, at[0].maskStart),
      "  mask plane: raw, " + range(at[0].maskStart, at[0].end),
      "layer 1: flags 0x73 (LAYER_HAS_MASK, LAYER_HAS_PALETTE, LAYER_MASK_PACKED, LAYER_PIXELS_PACKED, 0x40 ignored), "
      "key 7, tone 8",
      "  header: headerSize 24, " + range(at[1].headerStart, at[1].paletteStart),
      "  colour table: " + range(at[1].paletteStart, at[1].pixelStart) + ", not used",
      "  pixel plane: run-length, " + range(at[1].pixelStart, at[1].maskStart),
      "  mask plane: packed, " + range(at[1].maskStart, at[1].end),
      "layer 2: flags 0x00 (none), key 300 (matches no pixel), tone 20 (drawn as 16)",
      "  header: headerSize 16, " + range(at[2].headerStart, at[2].pixelStart),
      "  pixel plane: raw, " + range(at[2].pixelStart, at[2].maskStart),
      "  mask plane: none",
      "after the layers: " + range(at[2].end, picture.size()) + ", not read",
  };
  // The whole listing is compared, so an extra, missing or reordered line fails as well as a
  // changed one.
  EXPECT_EQ(Lines(run.out), expected);
}

TEST_F(ToolTest, InfoSaysWhenTheWalkStopsAtALayerThatOccupiesNoBytes) {
  // No columns and a header size of 0: the layer is empty and each of the four
  // billion claimed after it would be read from the same bytes.
  tw::PictureDraft draft = Draft(0, 2, std::nullopt);
  draft.layers.push_back(Layer({}));
  draft.layers.push_back(Layer({}));
  // Layer 0 ends at 160 + 16 = 176, after the picture header and its own layer header. With no
  // header and no pixels, layer 1 both starts and ends there, which is the offset expected below.
  draft.layers[1].headerSize = 0;
  // Only two layers are drafted; this is the count the picture claims. The tool has to give up the
  // walk by itself, as listing each claimed layer would give billions of lines.
  draft.layerCount = 4000000000u;
  const Outcome run = Trnconv({"--info", Put("empty.trn", tw::WritePicture(draft))});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  // Guards the subtraction below: with fewer than three lines the unsigned index would wrap round.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "  pixel plane: raw, no bytes (at 176)");
  EXPECT_EQ(lines.back(),
            "layers 2 to 3999999999: not listed; layer 1 occupies no bytes, so each would read it again and draw nothing");
}

TEST_F(ToolTest, BadInputGetsOneLineNamingTheFileAndNoOutput) {
  tw::PictureDraft two = TwoLayers(8, 2, std::nullopt);
  std::vector<tw::WrittenLayer> at;
  ByteVector truncated = tw::WritePicture(two, &at);
  // One byte of the coded plane is kept, so the layer's header is still whole and the complaint
  // has to be about the pixel plane.
  truncated.resize(at[1].pixelStart + 1);  // the second layer's coded plane is cut short
  tw::PictureDraft oneRaw = Draft(8, 2, tw::MakePalette(1));
  oneRaw.layers.push_back(Layer(Varied(16, 0)));
  ByteVector rawCut = tw::WritePicture(oneRaw);
  // The whole file is 160 header bytes, 1024 of colour table, 16 of layer header and 16 pixels,
  // 1216 in all. Cutting 3 leaves 1213, hence "offset 1216 of 1213" below.
  rawCut.resize(rawCut.size() - 3);
  // The width is 4294967280, and twice that is 8589934560, more than 32 bits can hold. No layer is
  // drafted, because the size alone must get the picture refused.
  tw::PictureDraft huge = Draft(0xFFFFFFF0u, 2, std::nullopt);
  tw::PictureDraft noColumns = Draft(0, 2, std::nullopt);
  noColumns.layers.push_back(Layer({}));
  // The data begins with the right magic, "TRN", so its length of 100 bytes is the one thing to
  // complain about.
  ByteVector shortHeader(100, 'T');
  shortHeader[1] = 'R';
  shortHeader[2] = 'N';

  const struct {
    const char* name;
    // An empty optional makes the loop skip writing the input, and in.trn must then be absent from
    // the listing too.
    std::optional<ByteVector> picture;  // none: the file does not exist
    const char* output;
    std::string message;  // after "IN: "
  } cases[] = {
      {"shorter than the header", shortHeader, "out.png",
       "not a picture: the data is 100 bytes, shorter than the 160-byte header"},
      {"raw plane cut", rawCut, "out.bmp",
       "broken data: layer 0 pixel plane runs past the end of the data (offset 1216 of 1213)"},
      {"run-length plane cut", truncated, "out.png",
       "broken data: layer 1 pixel plane runs past the end of the data (offset " + std::to_string(truncated.size() + 1) +
           " of " + std::to_string(truncated.size()) + ")"},
      {"plane too large", tw::WritePicture(huge), "out.png",
       "broken data: a plane of 8589934560 pixels with its slack does not fit in 32 bits"},
      {"missing", std::nullopt, "out.png", "cannot read: No such file or directory"},
      {"too small for a PNG", tw::WritePicture(noColumns), "out.png",
       "cannot be written as OUT: a PNG cannot hold 0 x 2 pixels (each side must be 1 to 2147483647)"},
  };
  for (const auto& c : cases) {
    // Each case runs twice, without and with a file already at the output path, because a failure
    // must neither create an output nor damage an existing one.
    for (const bool earlier : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (earlier ? ", over an earlier output" : ""));
      // Starting from an empty directory lets the listing at the end be compared exactly.
      // Leftovers of the previous round would otherwise count as files the tool made.
      fs::remove_all(work_);
      fs::create_directory(work_);
      const std::string in = c.picture ? Put("in.trn", *c.picture) : At("in.trn");
      const std::string out = At(c.output);
      if (earlier) Put(c.output, ByteVector{'o', 'l', 'd'});
      const Outcome run = Trnconv({in, out});
      EXPECT_EQ(run.exitCode, 1);
      std::string message = c.message;
      // In the table OUT stands for the output path, which is known only here. The first
      // occurrence is replaced, so a message can name the output once.
      if (const size_t k = message.find("OUT"); k != std::string::npos) message.replace(k, 3, out);
      EXPECT_EQ(run.err, in + ": " + message + "\n");
      // Nothing new in the directory: no output, no temporary, and an earlier file left as it was.
      std::set<std::string> expected;
      if (c.picture) expected.insert("in.trn");
      if (earlier) expected.insert(c.output);
      EXPECT_EQ(Listing(work_), expected);
      if (earlier) {
        EXPECT_EQ(ReadText(out), "old");
      }
    }
  }
}

TEST_F(ToolTest, AFailedWriteLeavesNoPartOfTheOutput) {
  // Past 1024 bytes every write fails: the BMP fails in its pixels, rings.png
  // inside the encoder, and sunset.png, smaller than the stream's buffer,
  // only when the file is flushed.
  const struct {
    const char* sample;
    const char* output;
  } cases[] = {{"sunset.trn", "out.bmp"}, {"rings.trn", "out.png"}, {"sunset.trn", "out.png"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sample) + " to " + c.output);
    fs::remove_all(work_);
    fs::create_directory(work_);
    // ReadBytes gives an empty vector for a missing sample. The run would then fail with a
    // complaint about the input, which the message check below would show.
    const std::string in = Put("in.trn", ReadBytes(fs::path(SAMPLES_DIR) / c.sample));
    const std::string out = Put(c.output, ByteVector{'o', 'l', 'd'});
    // The limit covers every file the process writes, including those that catch its standard
    // output and errors. The error message must therefore stay under 1024 bytes as well.
    const Outcome run = Start(TRNCONV_PATH, {in, out}, {.fileSizeLimit = 1024});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, out + ": cannot write: " + std::strerror(EFBIG) + "\n");
    // The old content can only survive if the output path is left untouched until the new file is
    // complete. Writing straight into it would have truncated it first.
    EXPECT_EQ(ReadText(out), "old");
    EXPECT_EQ(Listing(work_), (std::set<std::string>{"in.trn", c.output}));
  }
}

TEST_F(ToolTest, UsageErrorsSayWhatIsWrong) {
  // The picture is a good one, so any complaint in the cases that name it must come from the
  // arguments.
  const std::string in = Put("in.trn", tw::WritePicture(TwoLayers(4, 4, std::nullopt)));
  const struct {
    // The counts probe the parser: 0 is below the range, "2x" has trailing text, "+2" a sign, and
    // the 20-digit number is too large for 64 bits. Each must be quoted back as typed, not cut
    // short or wrapped into an accepted value.
    std::vector<std::string> args;
    std::string complaint;
    // The default lets most cases leave the hint out; ExpectUsageError then expects no hint line
    // at all.
    std::string hint = {};
  } cases[] = {
      {{}, "no pictures given"},
      {{in}, "give one picture and one output file"},
      {{in, At("a.png"), At("b.png")}, "give one picture and one output file", "give -o DIR to convert several pictures"},
      {{"--info"}, "--info needs a picture"},
      {{"-o", At("out")}, "-o needs a directory and at least one picture"},
      {{"-x", in, At("a.png")}, "unknown option -x"},
      {{in, At("a.jpg")}, At("a.jpg") + ": unknown output type (the name must end in .png, .bmp or .ora)"},
      {{"--repeat", "3", in}, "--repeat needs a count, one picture and one output file"},
      {{"--repeat", "0", in, At("a.png")}, "--repeat takes a count from 1 to 1000000, not '0'"},
      {{"--repeat", "2x", in, At("a.png")}, "--repeat takes a count from 1 to 1000000, not '2x'"},
      {{"--repeat", "+2", in, At("a.png")}, "--repeat takes a count from 1 to 1000000, not '+2'"},
      {{"--repeat", "99999999999999999999", in, At("a.png")},
       "--repeat takes a count from 1 to 1000000, not '99999999999999999999'"},
      {{in, At("a.png"), "--repeat"}, "--repeat needs a count from 1 to 1000000"},
      {{"-o"}, "-o needs a directory"},
      {{"--repeat", "2", "-x", At("a.png")}, "unknown option -x"},
  };
  for (const auto& c : cases) ExpectUsageError(TRNCONV_PATH, "trnconv", c.args, c.complaint, c.hint);
}

TEST_F(ToolTest, BatchConvertsTheGoodPicturesAndReportsEachBadOne) {
  const ByteVector good = tw::WritePicture(TwoLayers(5, 4, tw::MakePalette(9)));
  ByteVector cut = good;
  // The header and colour table end at 160 + 1024 = 1184, so 6 of the layer header's 16 bytes
  // remain. The header would end at 1200, which gives "offset 1200 of 1190" below.
  cut.resize(1190);  // into the first layer header
  // Made before Put writes into it, since opening a file does not create its directory. The
  // picture there shares its name with the first input, so both would become a.png.
  fs::create_directory(work_ / "other");
  const std::vector<std::string> inputs = {Put("a.trn", good), Put("bad.trn", cut), At("missing.trn"),
                                           Put("c.trn", good), Put("other/a.trn", good)};
  const fs::path outDir = work_ / "pngs";  // made by trnconv
  std::vector<std::string> args = {"-o", outDir.string()};
  args.insert(args.end(), inputs.begin(), inputs.end());

  const Outcome run = Trnconv(args);
  // One failure is enough for status 1, yet the good pictures after a bad one must still be
  // converted: c.trn comes after two bad inputs.
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(Listing(outDir), (std::set<std::string>{"a.png", "c.png"}));
  const Decoded decoded = Decode(good);
  for (const char* name : {"a.png", "c.png"}) {
    const std::optional<Png> png = ReadPng(outDir / name);
    ASSERT_TRUE(png.has_value()) << name;
    ExpectPngOf(decoded, *png);
  }
  // Successes go to standard output in the order of the arguments, and failures to standard error.
  // The clash over a.png is settled in favour of the input named first.
  EXPECT_EQ(Lines(run.out), (std::vector<std::string>{inputs[0] + " -> " + (outDir / "a.png").string(),
                                                      inputs[3] + " -> " + (outDir / "c.png").string()}));
  EXPECT_EQ(Lines(run.err),
            (std::vector<std::string>{
                inputs[1] + ": broken data: layer 0 header runs past the end of the data (offset 1200 of 1190)",
                inputs[2] + ": cannot read: No such file or directory",
                inputs[4] + ": not converted: " + (outDir / "a.png").string() + " is already the output of " + inputs[0],
                "trnconv: 3 of 5 pictures failed"}));
}

// --- bmp2png ---

TEST_F(ToolTest, Bmp2pngGivesThePngTrnconvWrites) {
  std::vector<std::pair<std::string, ByteVector>> pictures = {
      {"two layers, 7 x 6", tw::WritePicture(TwoLayers(7, 6, tw::MakePalette(5)))}};
  for (const char* sample : {"sunset.trn", "rings.trn", "grey-ramp.trn"}) {
    pictures.emplace_back(sample, ReadBytes(fs::path(SAMPLES_DIR) / sample));
  }
  for (const auto& [name, picture] : pictures) {
    SCOPED_TRACE(name);
    // An unreadable sample comes back from ReadBytes as an empty vector, so this tells a missing
    // file apart from a failed conversion.
    ASSERT_FALSE(picture.empty());
    const std::string in = Put("in.trn", picture);
    ASSERT_EQ(Trnconv({in, At("direct.png")}).exitCode, 0);
    ASSERT_EQ(Trnconv({in, At("via.bmp")}).exitCode, 0);
    const Outcome run = Bmp2png({At("via.bmp"), At("via.png")});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::optional<Png> direct = ReadPng(At("direct.png"));
    const std::optional<Png> via = ReadPng(At("via.png"));
    ASSERT_TRUE(direct.has_value() && via.has_value());
    // Compares what libpng reads, that is size, format, palette and rows, so the two files need
    // not be equal byte for byte.
    ExpectSamePng(*direct, *via);
  }
}

// --keep-palette, from trnconv alone and in batch mode and from bmp2png:
// whatever colours a picture uses, the PNG holds its whole colour table in
// its order (the grey ramp without one) and every stored index at 8 bits.
TEST_F(ToolTest, KeptPaletteIsThePicturesTableAndEveryStoredIndex) {
  const struct {
    const char* name;
    ByteVector indices;
    std::optional<ByteVector> palette;  // none: the grey ramp
  } cases[] = {
      // Each would otherwise be written smaller: under new indices, at fewer bits, as greys.
      {"2 colours, up to index 255", {255, 3}, tw::MakePalette(2)},
      {"one colour under three indices", {3, 5, 9}, PaletteWithRepeats()},
      {"4 greys, no colour table", {0, 85, 170, 255}, std::nullopt},
      {"3 greys of a colour table, darkest last", {3, 100, 201}, [] {
         ByteVector greys(1024, 0);
         // Entry k gets the grey 255 - k in its three colour bytes, and its fourth byte stays 0.
         // Indices 3, 100 and 201 therefore show as 252, 155 and 54, the darkest last.
         for (int k = 0; k < 256; ++k) std::fill_n(greys.begin() + 4 * k, 3, static_cast<uint8_t>(255 - k));
         return greys;
       }()},
      {"every index", [] {
         ByteVector all(256);
         for (size_t k = 0; k < all.size(); ++k) all[k] = static_cast<uint8_t>(k);
         return all;
       }(), tw::MakePalette(6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Odd sides leave filler columns, which must not reach the PNG.
    const uint32_t width = 37;
    const uint32_t height = 11;
    tw::PictureDraft draft = Draft(width, height, c.palette);
    const uint32_t stride = tw::Stride(width);
    // The stride for 37 columns is 40, so three bytes of each row keep the value 77.
    ByteVector pixels(size_t{stride} * height, 77);
    for (uint32_t y = 0; y < height; ++y) {
      // Steps through the list pixel by pixel, running on from row to row. The 37 x 11 = 407 real
      // pixels are enough to use each of up to 256 indices at least once.
      for (uint32_t x = 0; x < width; ++x) pixels[size_t{y} * stride + x] = c.indices[(x + y * width) % c.indices.size()];
    }
    draft.layers.push_back(Layer(pixels));
    const ByteVector picture = tw::WritePicture(draft);
    const std::string in = Put("in.trn", picture);
    const Decoded decoded = Decode(picture);
    const uint8_t* colours = decoded.info.data() + kBitmapHeaderSize;  // blue, green, red, 0
    // The bmp2png run in the list below reads this file, so it must be written before the list is
    // initialised.
    ASSERT_EQ(Trnconv({in, At("in.bmp")}).exitCode, 0);
    // The tools run while this array is being initialised, in the order listed. Each writes to a
    // path of its own, so all three PNGs are there when the loop examines them.
    const struct {
      const char* how;
      Outcome run;
      std::string png;
    } ways[] = {
        {"trnconv", Trnconv({"--keep-palette", in, At("one.png")}), At("one.png")},
        {"trnconv -o", Trnconv({"-q", "--keep-palette", "-o", At("batch"), in}), At("batch/in.png")},
        {"bmp2png", Bmp2png({"--keep-palette", At("in.bmp"), At("via.png")}), At("via.png")},
    };
    for (const auto& way : ways) {
      SCOPED_TRACE(way.how);
      EXPECT_EQ(way.run.exitCode, 0) << way.run.err;
      const std::optional<Png> png = ReadPng(way.png);
      ASSERT_TRUE(png.has_value());
      EXPECT_EQ(png->colourType, PNG_COLOR_TYPE_PALETTE);
      EXPECT_EQ(png->bitDepth, 8);
      ASSERT_EQ(png->palette.size(), 256u);
      for (size_t k = 0; k < 256; ++k) {
        const png_color& entry = png->palette[k];
        EXPECT_TRUE(entry.red == colours[4 * k + 2] && entry.green == colours[4 * k + 1] && entry.blue == colours[4 * k])
            << "palette entry " << k;
      }
      ASSERT_EQ(png->width, width);
      ASSERT_EQ(png->rows.size(), size_t{height});
      for (uint32_t y = 0; y < height; ++y) {
        // The plane is stored bottom row first. Row 0 of the PNG is thus the last stored one, at
        // (11 - 1 - 0) * 40 = byte 400.
        const uint8_t* stored = decoded.pixels.data() + size_t{height - 1 - y} * stride;
        EXPECT_TRUE(std::equal(stored, stored + width, png->rows[y].begin())) << "row " << y;
      }
    }
    // Where the smallest form is this one, the trials give the PNG written without the option.
    if (c.indices.size() == 256) {
      ASSERT_EQ(Trnconv({in, At("plain.png")}).exitCode, 0);
      EXPECT_EQ(ReadBytes(At("one.png")), ReadBytes(At("plain.png")));
    }
  }
}

TEST_F(ToolTest, Bmp2pngRefusesAnyOtherBitmapLayout) {
  // Five columns are padded to rows of 8 bytes, so three rows make the 24 pixel bytes counted
  // below. The 1078 bytes before them are the 14-byte file header, the 40-byte info header and 256
  // colours of 4 bytes.
  ASSERT_EQ(Trnconv({Put("in.trn", tw::WritePicture(TwoLayers(5, 3, std::nullopt))), At("good.bmp")}).exitCode, 0);
  const ByteVector good = ReadBytes(At("good.bmp"));
  ASSERT_EQ(good.size(), 1078u + 24u);
  // Returns a copy of the good file with `size` bytes at offset `at` replaced by `value`, lowest
  // byte first as BMP stores its fields. Each case thus has one altered field, and 'B' | 'A' << 8
  // puts "BA" where "BM" belongs.
  const auto patched = [&](size_t at, uint32_t value, size_t size) {
    ByteVector bytes = good;
    for (size_t k = 0; k < size; ++k) bytes[at + k] = static_cast<uint8_t>(value >> (8 * k));
    return bytes;
  };
  // Cuts the copy short or lengthens it with zero bytes. The headers still describe the original
  // size, so the actual length is what disagrees.
  const auto resized = [&](size_t size) {
    ByteVector bytes = good;
    bytes.resize(size, 0);
    return bytes;
  };
  const struct {
    const char* name;
    ByteVector bmp;
    // The expected sizes follow from the altered field: 4 rows of 8 bytes give 1078 + 32 = 1110,
    // and 9 columns, padded to 12 bytes, give 1078 + 3 * 12 = 1114.
    std::string problem;
  } cases[] = {
      {"signature", patched(0, 'B' | 'A' << 8, 2), "no \"BM\" signature"},
      {"bfSize", patched(2, 1103, 4), "bfSize is 1103, expected 1102"},
      {"bfReserved1", patched(6, 1, 2), "bfReserved1 is 1, expected 0"},
      {"bfOffBits", patched(10, 1074, 4), "bfOffBits is 1074, expected 1078"},
      {"biSize", patched(14, 108, 4), "biSize is 108, expected 40"},
      {"biPlanes", patched(26, 2, 2), "biPlanes is 2, expected 1"},
      {"biBitCount", patched(28, 24, 2), "biBitCount is 24, expected 8"},
      {"biCompression", patched(30, 1, 4), "biCompression is 1, expected 0"},
      {"biSizeImage", patched(34, 24, 4), "biSizeImage is 24, expected 0"},
      {"biClrUsed", patched(46, 0, 4), "biClrUsed is 0, expected 256"},
      {"biHeight", patched(22, 4, 4), "1102 bytes, expected 1110 for 5 x 4 pixels (rows of 8 bytes)"},
      {"biWidth", patched(18, 9, 4), "1102 bytes, expected 1114 for 9 x 3 pixels (rows of 12 bytes)"},
      {"plane too large", patched(18, 0xFFFFFFFF, 4), "4294967295 x 3 pixels do not fit in 32 bits"},
      {"a pixel short", resized(good.size() - 1), "1101 bytes, expected 1102 for 5 x 3 pixels (rows of 8 bytes)"},
      {"a byte extra", resized(good.size() + 1), "1103 bytes, expected 1102 for 5 x 3 pixels (rows of 8 bytes)"},
      {"headers cut", resized(60), "60 bytes, shorter than the 1078 bytes of the headers and colour table"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = Put("bad.bmp", c.bmp);
    const Outcome run = Bmp2png({in, At("out.png")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, in + ": not a bitmap of the plug-in's layout: " + c.problem + "\n");
    // The directory is not emptied between cases, so bad.bmp is overwritten each time, and an
    // out.png left by any case would show here.
    EXPECT_EQ(Listing(work_), (std::set<std::string>{"in.trn", "good.bmp", "bad.bmp"}));
  }
}

// --- samples ---

TEST_F(ToolTest, ReadmePictureIsTheSunsetSample) {
  // Ties the picture in the documentation to the sample. Whoever changes the colours or pixels of
  // sunset.trn must write docs/sample.png anew, with the full 256-entry palette at 8 bits that
  // ExpectPngOf asks for.
  const std::optional<Png> shown = ReadPng(fs::path(SOURCE_DIR) / "docs/sample.png");
  ASSERT_TRUE(shown.has_value());
  ExpectPngOf(Decode(ReadBytes(fs::path(SAMPLES_DIR) / "sunset.trn")), *shown);
}

}  // namespace
}  // namespace zidiz::tooltest
