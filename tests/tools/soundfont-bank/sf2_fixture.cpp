/*
 * Builds a SoundFont 2 file in memory by appending little-endian fields to byte strings and
 * wrapping those in RIFF chunks. buildSf2 lays the samples end to end, has holders turn presets
 * and instruments into linked record tables, and nests the chunks last, because a size field needs
 * its finished contents. Generators refer to instruments and samples by their position in the
 * input vectors. Values are written as given, with no range checks, so a test can also describe a
 * broken file.
 */
#include "sf2_fixture.h"

#include <cmath>
#include <numbers>

namespace ondrel::testing {
namespace {

void u16(std::string& s, unsigned v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>((v >> 8) & 0xff));
}
void u32(std::string& s, std::uint32_t v) {
  u16(s, v & 0xffff);
  u16(s, v >> 16);
}
// Cuts to width - 1 bytes so that a NUL ends the field: at width 20, 19 characters of a longer
// name survive.
void name(std::string& s, const std::string& n, std::size_t width) {
  std::string f = n.substr(0, width - 1);
  f.resize(width, '\0');
  s += f;
}
// The size field leaves out the pad byte that keeps the next chunk on an even offset: 5 bytes of
// data give a size of 5 and 14 bytes in all.
std::string chunk(const char* id, const std::string& data) {
  std::string c(id, 4);
  u32(c, static_cast<std::uint32_t>(data.size()));
  c += data;
  if (data.size() % 2) c.push_back('\0');
  return c;
}
std::string list(const char* type, const std::string& body) { return chunk("LIST", std::string(type, 4) + body); }

// Header, bag and generator records of presets (phdr) or instruments (inst).
void holders(const std::vector<Sf2FixtureHolder>& hs, bool preset, std::string& hdr, std::string& bag,
             std::string& gen, std::string& mod) {
  // A record stores only where its zones or generators begin; they end where the next record's
  // begin. Presets with 3 and 1 zones get bag indices 0 and 3.
  unsigned bagIndex = 0, genIndex = 0;
  auto header = [&](const std::string& n, int program, int bank, unsigned bagAt) {
    name(hdr, n, 20);
    if (preset) {
      u16(hdr, static_cast<unsigned>(program));
      u16(hdr, static_cast<unsigned>(bank));
      u16(hdr, bagAt);
      u32(hdr, 0), u32(hdr, 0), u32(hdr, 0);
    } else {
      u16(hdr, bagAt);
    }
  };
  for (const auto& h : hs) {
    header(h.name, h.program, h.bank, bagIndex);
    for (const auto& zone : h.zones) {
      u16(bag, genIndex), u16(bag, 0);
      ++bagIndex;
      for (const Sf2Gen& g : zone) u16(gen, static_cast<unsigned>(g.oper)), u16(gen, g.amount), ++genIndex;
    }
  }
  // The closing record gives the last real holder its end, so it must come after the loop, when
  // bagIndex is the total.
  header(preset ? "EOP" : "EOI", 0, 0, bagIndex);
  u16(bag, genIndex), u16(bag, 0);
  gen += std::string(4, '\0');
  mod += std::string(10, '\0');
}

}  // namespace

std::string buildSf2(const std::vector<Sf2FixtureHolder>& presets, const std::vector<Sf2FixtureHolder>& instruments,
                     const std::vector<Sf2FixtureSample>& samples) {
  std::string smpl, shdr;
  for (const auto& s : samples) {
    // Offsets count points, not bytes: after a first sample of 6 points and its 46 guard points,
    // the next starts at 52.
    std::uint32_t start = static_cast<std::uint32_t>(smpl.size() / 2);
    for (std::int16_t p : s.points) u16(smpl, static_cast<std::uint16_t>(p));
    for (int i = 0; i < 46; ++i) u16(smpl, 0);  // the format's guard points
    name(shdr, s.name, 20);
    u32(shdr, start);
    u32(shdr, start + static_cast<std::uint32_t>(s.points.size()));
    u32(shdr, start + s.loopStart);
    u32(shdr, start + s.loopEnd);
    u32(shdr, s.rate);
    shdr.push_back(static_cast<char>(s.originalPitch));
    shdr.push_back(static_cast<char>(static_cast<std::int8_t>(s.correction)));
    u16(shdr, static_cast<unsigned>(s.link));
    u16(shdr, static_cast<unsigned>(s.type));
  }
  name(shdr, "EOS", 20);
  shdr += std::string(26, '\0');

  std::string phdr, pbag, pgen, pmod, inst, ibag, igen, imod;
  holders(presets, true, phdr, pbag, pgen, pmod);
  holders(instruments, false, inst, ibag, igen, imod);

  std::string ifil;
  u16(ifil, 2), u16(ifil, 1);
  std::string body = std::string("sfbk") + list("INFO", chunk("ifil", ifil) + chunk("INAM", std::string("Fixture\0", 8))) +
                     list("sdta", chunk("smpl", smpl)) +
                     list("pdta", chunk("phdr", phdr) + chunk("pbag", pbag) + chunk("pmod", pmod) + chunk("pgen", pgen) +
                                      chunk("inst", inst) + chunk("ibag", ibag) + chunk("imod", imod) +
                                      chunk("igen", igen) + chunk("shdr", shdr));
  std::string riff("RIFF", 4);
  u32(riff, static_cast<std::uint32_t>(body.size()));
  return riff + body;
}

std::vector<std::int16_t> harmonicTone(double f0, double rate, std::size_t count, const std::vector<double>& harmonics,
                                       double peak) {
  // Dividing by the sum of amplitudes keeps the tone within peak whatever the phases: {1, 0.5} at
  // 12000 gives partials of 8000 and 4000. At least one amplitude must be non-zero.
  double sum = 0;
  for (double a : harmonics) sum += std::abs(a);
  std::vector<std::int16_t> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    double v = 0;
    for (std::size_t h = 0; h < harmonics.size(); ++h)
      v += harmonics[h] * std::sin(2 * std::numbers::pi * f0 * static_cast<double>(h + 1) * static_cast<double>(i) / rate);
    out[i] = static_cast<std::int16_t>(std::lround(v / sum * peak));
  }
  return out;
}

}  // namespace ondrel::testing
