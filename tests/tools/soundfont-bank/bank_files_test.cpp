// bank.json and bank.f32 layout, the float writer and the cover image.
#include "bank_files.h"

#include <cstring>
#include <fstream>

#include <gtest/gtest.h>
#include <zlib.h>

#include "cover_image.h"
#include "support/temp_dir.h"

namespace ondrel::sfbank {
namespace {

// Checks the bank's JSON index, its raw float data and the cover PNG against small synthetic
// notes. fakeNote builds three layers whose lengths and values are predictable, so the layout test
// can walk the float data with a running offset and compare each JSON entry with the layer it came
// from. The float writer is checked through a temporary file, and the PNG by reading its chunks
// and inflating its pixels.
NoteAudio fakeNote(int midi, std::size_t loopLen) {
  NoteAudio n;
  n.midi = midi;
  n.source = "Rec";
  for (int l = 0; l < 3; ++l) {
    LayerAudio& la = n.layers[static_cast<std::size_t>(l)];
    // Attack lengths of 10, 11 and 12 differ by layer, so an offset computed from another layer's
    // length shows up.
    la.attack.assign(10 + static_cast<std::size_t>(l), static_cast<float>(midi + l));
    for (std::size_t j = 0; j < loopLen; ++j)
      la.loop.push_back(static_cast<float>(std::sin(2 * 3.14159265 * 3 * static_cast<double>(j) / loopLen)));
    la.attackXfade = 4;
    la.loopPosAtXfade = 2;
    la.levelDb = -20.123 + l;
    la.attackCross = {0, 1, 2};
  }
  return n;
}

TEST(BankFiles, LaysOutEveryLayerBackToBack) {
  // The loop lengths differ too: note 60 fills 10+64+11+64+12+64 = 225 floats, so note 61 must
  // start at offset 225.
  std::vector<NoteAudio> notes = {fakeNote(60, 64), fakeNote(61, 48)};
  nlohmann::ordered_json extra;
  extra["generator"] = "test";
  BankFiles f = bankFiles(notes, 48000, extra);
  const auto& j = f.json;
  EXPECT_EQ(j["sampleRate"], 48000.0);
  EXPECT_EQ(j["lowMidi"], 60);
  EXPECT_EQ(j["highMidi"], 61);
  EXPECT_EQ(j["generator"], "test");
  ASSERT_EQ(j["notes"].size(), 2u);
  std::size_t at = 0;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const auto& n = j["notes"][i];
    EXPECT_EQ(n["midi"], notes[i].midi);
    EXPECT_EQ(n["loopLen"], notes[i].layers[0].loop.size());
    ASSERT_EQ(n["layers"].size(), 3u);
    for (std::size_t l = 0; l < 3; ++l) {
      const auto& layer = n["layers"][l];
      const LayerAudio& la = notes[i].layers[l];
      EXPECT_EQ(layer["attackOffset"], at);
      EXPECT_EQ(layer["attackLen"], la.attack.size());
      EXPECT_EQ(f.data[at], la.attack[0]);
      at += la.attack.size();
      EXPECT_EQ(layer["loopOffset"], at);
      // Sample 5 is well away from zero, while loop[0] is sin(0) and would also match blank data.
      EXPECT_EQ(f.data[at + 5], la.loop[5]);
      at += la.loop.size();
      EXPECT_EQ(layer["attackXfade"], 4);
      EXPECT_EQ(layer["loopPosAtXfade"], 2);
      const double rounded[] = {-20.12, -19.12, -18.12};  // levels keep two decimals
      EXPECT_EQ(layer["levelDb"].get<double>(), rounded[l]);
      EXPECT_EQ(layer["attackOk"], true);
      EXPECT_EQ(layer["attackCross"], nlohmann::ordered_json::array({0, 1, 2}));
    }
  }
  EXPECT_EQ(f.data.size(), at);

  std::vector<NoteAudio> gap = {fakeNote(60, 64), fakeNote(62, 64)};
  EXPECT_THROW(bankFiles(gap, 48000, {}), std::invalid_argument);
  // One layer's loop is now 63 samples against 64; the JSON holds a single loopLen per note, so
  // this can't be described.
  std::vector<NoteAudio> uneven = {fakeNote(60, 64)};
  uneven[0].layers[2].loop.pop_back();
  EXPECT_THROW(bankFiles(uneven, 48000, {}), std::invalid_argument);
}

TEST(BankFiles, FloatsAreRawLittleEndian) {
  ondrel::testing::TempDir dir;
  std::vector<float> v = {1.0f, -0.5f, 0.25f};
  writeFloats(dir / "x.f32", v);
  std::ifstream in(dir / "x.f32", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(bytes.size(), 12u);
  // The explicit length of 4 is needed because the literal starts with NUL bytes, which would
  // otherwise end the string at once.
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x00\x00\x80\x3f", 4));  // 1.0f
  EXPECT_EQ(bytes.substr(4, 4), std::string("\x00\x00\x00\xbf", 4));  // -0.5f
}

TEST(CoverImage, IsAValidPngOfTheRequestedSize) {
  std::vector<NoteAudio> notes = {fakeNote(60, 480), fakeNote(61, 480)};
  RgbImage img = spectrumPortrait(notes, 48000, 40, 30);
  ASSERT_EQ(img.rgb.size(), 40u * 30u * 3u);
  std::string png = encodePng(img);
  // 33 bytes are the 8-byte signature plus the 25-byte IHDR chunk: length, type, 13 data bytes and
  // CRC.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  // PNG integers are big-endian; going through unsigned char keeps bytes of 0x80 and above from
  // sign-extending.
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned>(static_cast<unsigned char>(png[at])) << 24) |
           (static_cast<unsigned>(static_cast<unsigned char>(png[at + 1])) << 16) |
           (static_cast<unsigned>(static_cast<unsigned char>(png[at + 2])) << 8) |
           static_cast<unsigned>(static_cast<unsigned char>(png[at + 3]));
  };
  EXPECT_EQ(be32(16), 40u);
  EXPECT_EQ(be32(20), 30u);
  // The pixels decompress to one filter byte and 40 RGB pixels per row.
  std::size_t idat = png.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  // A chunk's length sits just before its type, and its data just after. Inflating this chunk
  // alone works only if it holds the whole zlib stream.
  uLong packed = be32(idat - 4);
  std::vector<unsigned char> raw(30 * (1 + 40 * 3));
  // Passed in as the buffer's capacity, 30 * 121 = 3630, and overwritten with the number of bytes
  // inflated.
  uLongf rawLen = raw.size();
  ASSERT_EQ(uncompress(raw.data(), &rawLen, reinterpret_cast<const Bytef*>(png.data() + idat + 4), packed), Z_OK);
  EXPECT_EQ(rawLen, raw.size());
  // Compares the first row only, 40 * 3 bytes past its filter byte.
  EXPECT_EQ(std::memcmp(raw.data() + 1, img.rgb.data(), 120), 0);
  EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
}

}  // namespace
}  // namespace ondrel::sfbank
