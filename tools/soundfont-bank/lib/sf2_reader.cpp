/*
 * Reads SoundFont 2 files in three steps. SoundFont::open checks the RIFF structure and loads the
 * preset, instrument and sample tables, but only notes where the sample data lies. presetZones
 * then flattens one preset into zones, merging the generators of its preset and instrument levels
 * and resolving sample positions. readPoints takes such a zone, opens the file again by its stored
 * path and returns the points as floats, so the file must stay in place and unchanged after open.
 * Malformed input ends in an Sf2Error.
 */
#include "sf2_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>

namespace ondrel::sfbank {
namespace {

// Generator operators used here.
enum GenOp : int {
  kStartAddrsOffset = 0,
  kEndAddrsOffset = 1,
  kStartloopAddrsOffset = 2,
  kEndloopAddrsOffset = 3,
  // The coarse offsets count in steps of 32768 points and are added to the fine ones in
  // presetZones.
  kStartAddrsCoarseOffset = 4,
  kEndAddrsCoarseOffset = 12,
  kPan = 17,
  kInstrument = 41,
  kKeyRange = 43,
  kVelRange = 44,
  kStartloopAddrsCoarseOffset = 45,
  kInitialAttenuation = 48,
  kEndloopAddrsCoarseOffset = 50,
  kCoarseTune = 51,
  kFineTune = 52,
  kSampleID = 53,
  kSampleModes = 54,
  kScaleTuning = 56,
  kOverridingRootKey = 58,
};

// Put together byte by byte, low byte first, so neither the host's byte order nor alignment
// matters: 0x34 0x12 gives 0x1234.
std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const unsigned char* p) {
  // Widened before shifting, so that a high top byte does not run into the sign bit of an int.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::int16_t s16(std::uint16_t v) { return static_cast<std::int16_t>(v); }

std::string fixedName(const unsigned char* p, std::size_t n) {
  // A name may fill its field without a closing zero, so the length is bounded by n.
  std::size_t len = 0;
  while (len < n && p[len] != 0) ++len;
  return std::string(reinterpret_cast<const char*>(p), len);
}

struct Chunk {
  std::array<char, 4> id{};
  std::uint64_t offset = 0;  // of the data
  // Without the padding byte that follows data of odd length.
  std::uint64_t size = 0;
};

class File {
 public:
  explicit File(const std::filesystem::path& path) : in_(path, std::ios::binary) {
    if (!in_) throw Sf2Error("cannot open " + path.string());
    in_.seekg(0, std::ios::end);
    size_ = static_cast<std::uint64_t>(in_.tellg());
  }
  std::uint64_t size() const { return size_; }
  void read(std::uint64_t offset, void* dst, std::size_t n) {
    // Compared by subtraction because offset + n could overflow; the first test keeps the
    // subtraction from wrapping.
    if (offset > size_ || n > size_ - offset) throw Sf2Error("SoundFont file is truncated");
    // Clears flags left by an earlier read, which would make the seek fail.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(static_cast<char*>(dst), static_cast<std::streamsize>(n));
    if (!in_) throw Sf2Error("cannot read the SoundFont file");
  }
  std::vector<unsigned char> bytes(const Chunk& c) {
    std::vector<unsigned char> v(static_cast<std::size_t>(c.size));
    if (!v.empty()) read(c.offset, v.data(), v.size());
    return v;
  }
  // The sub-chunks of the region [begin, end).
  std::vector<Chunk> chunks(std::uint64_t begin, std::uint64_t end) {
    std::vector<Chunk> out;
    std::uint64_t pos = begin;
    while (pos + 8 <= end) {
      unsigned char head[8];
      read(pos, head, 8);
      Chunk c;
      std::memcpy(c.id.data(), head, 4);
      c.offset = pos + 8;
      c.size = u32(head + 4);
      // Tested before the chunk is kept, so bytes() never allocates for a size larger than the
      // container.
      if (c.size > end - c.offset) throw Sf2Error("SoundFont chunk runs past its container");
      out.push_back(c);
      // Chunks start on even distances: data of 5 bytes at 108 is followed by the next header at
      // 114. Fewer than 8 bytes left over at the end are ignored.
      pos = c.offset + c.size + (c.size & 1);
    }
    return out;
  }

 private:
  std::ifstream in_;
  std::uint64_t size_ = 0;
};

// Compares exactly four bytes, as the stored id has no closing zero.
bool is(const Chunk& c, const char* id) { return std::memcmp(c.id.data(), id, 4) == 0; }

// A generator list with "last one wins" lookup.
struct GenSet {
  std::map<int, std::uint16_t> values;
  // Applying a global zone first and the local one after it lets local values replace global ones.
  void apply(const std::vector<std::pair<int, std::uint16_t>>& gens) {
    for (const auto& [op, amount] : gens) values[op] = amount;
  }
  std::optional<std::uint16_t> get(int op) const {
    auto it = values.find(op);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  int signedOr(int op, int def) const {
    // Amounts are stored as raw 16 bits; 0xFFFF reads as -1 here.
    auto v = get(op);
    return v ? s16(*v) : def;
  }
};

struct Range {
  int lo = 0, hi = 127;
};
Range rangeOf(const GenSet& g, int op) {
  auto v = g.get(op);
  if (!v) return {};
  // The low byte is the lower bound: 0x7F3C means 60 to 127. Without the generator the range is 0
  // to 127.
  return {*v & 0xff, (*v >> 8) & 0xff};
}
// Ranges that do not meet give lo > hi, which presetZones takes as "no zone": 0-40 with 60-127
// gives 60-40.
Range intersect(Range a, Range b) { return {std::max(a.lo, b.lo), std::min(a.hi, b.hi)}; }

}  // namespace

SoundFont SoundFont::open(const std::filesystem::path& path) {
  File f(path);
  SoundFont sf;
  sf.path_ = path;

  unsigned char head[12];
  if (f.size() < 12) throw Sf2Error(path.string() + " is not a SoundFont file");
  f.read(0, head, 12);
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "sfbk", 4) != 0)
    throw Sf2Error(path.string() + " is not a SoundFont 2 file");
  // A size field that claims more than the file holds is cut to the file's end; the chunks inside
  // must still fit.
  std::uint64_t riffEnd = std::min<std::uint64_t>(f.size(), 8 + static_cast<std::uint64_t>(u32(head + 4)));

  std::optional<Chunk> sdta, pdta;
  for (const Chunk& c : f.chunks(12, riffEnd)) {
    if (!is(c, "LIST") || c.size < 4) continue;
    char type[4];
    f.read(c.offset, type, 4);
    // A LIST's data begins with its four-byte type, so its sub-chunks start 4 bytes later.
    Chunk inner{c.id, c.offset + 4, c.size - 4};
    if (std::memcmp(type, "sdta", 4) == 0) sdta = inner;
    if (std::memcmp(type, "pdta", 4) == 0) pdta = inner;
  }
  if (!sdta || !pdta) throw Sf2Error("SoundFont file without sample or preset data");

  for (const Chunk& c : f.chunks(sdta->offset, sdta->offset + sdta->size)) {
    if (is(c, "smpl")) sf.smplOffset_ = c.offset, sf.smplBytes_ = c.size;
    if (is(c, "sm24")) sf.sm24Offset_ = c.offset, sf.sm24Bytes_ = c.size;
  }
  if (sf.smplBytes_ == 0) throw Sf2Error("SoundFont file without \"smpl\" chunk");
  // 16-bit points take two bytes each. The "sm24" chunk adds one low byte per point, so it needs
  // at least this many bytes to be used.
  const std::uint64_t pointCount = sf.smplBytes_ / 2;
  if (sf.sm24Bytes_ != 0 && sf.sm24Bytes_ < pointCount) sf.sm24Bytes_ = 0;  // unusable: ignore

  std::map<std::string, std::vector<unsigned char>> sub;
  for (const Chunk& c : f.chunks(pdta->offset, pdta->offset + pdta->size))
    sub[std::string(c.id.data(), 4)] = f.bytes(c);
  // Returns a reference into `sub`, which must therefore outlive the tables below and stay
  // unchanged. A table must be a whole number of records and hold at least one.
  auto records = [&](const char* id, std::size_t recSize) -> const std::vector<unsigned char>& {
    auto it = sub.find(id);
    if (it == sub.end()) throw Sf2Error(std::string("SoundFont file without \"") + id + "\" chunk");
    if (it->second.size() % recSize != 0 || it->second.size() / recSize < 1)
      throw Sf2Error(std::string("malformed \"") + id + "\" chunk");
    return it->second;
  };
  const auto& phdr = records("phdr", 38);
  const auto& pbag = records("pbag", 4);
  const auto& pgen = records("pgen", 4);
  const auto& inst = records("inst", 22);
  const auto& ibag = records("ibag", 4);
  const auto& igen = records("igen", 4);
  const auto& shdr = records("shdr", 46);

  // Bags and their generators; the last record of each list is a terminal.
  auto readHolders = [&](const std::vector<unsigned char>& hdr, std::size_t hdrSize, std::size_t bagField,
                         const std::vector<unsigned char>& bags, const std::vector<unsigned char>& gens,
                         const char* what) {
    std::size_t nHolders = hdr.size() / hdrSize;
    std::size_t nBags = bags.size() / 4;
    std::size_t nGens = gens.size() / 4;
    std::vector<Holder> out;
    // Stops before the terminal record, which is read only as `next`, to give the last holder its
    // end.
    for (std::size_t i = 0; i + 1 < nHolders; ++i) {
      const unsigned char* h = hdr.data() + i * hdrSize;
      const unsigned char* next = h + hdrSize;
      // A holder owns the bags from its own index up to the next record's: indices 0, 2, 5 give
      // the first holder bags 0 and 1, the second 2 to 4.
      std::size_t b0 = u16(h + bagField), b1 = u16(next + bagField);
      // b1 itself must exist because the last bag's generators end where bag b1 begins. In the
      // generator check below, g1 may equal the count, since only entries before it are read.
      if (b0 > b1 || b1 >= nBags) throw Sf2Error(std::string("malformed ") + what + " bag index");
      Holder holder;
      holder.name = fixedName(h, 20);
      for (std::size_t b = b0; b < b1; ++b) {
        std::size_t g0 = u16(bags.data() + b * 4), g1 = u16(bags.data() + (b + 1) * 4);
        if (g0 > g1 || g1 > nGens) throw Sf2Error(std::string("malformed ") + what + " generator index");
        Bag bag;
        for (std::size_t g = g0; g < g1; ++g)
          bag.gens.push_back({u16(gens.data() + g * 4), u16(gens.data() + g * 4 + 2)});
        holder.bags.push_back(std::move(bag));
      }
      out.push_back(std::move(holder));
    }
    return out;
  };
  sf.presetHolders_ = readHolders(phdr, 38, 24, pbag, pgen, "preset");
  // readHolders fills in names and bags only. It returns one holder per record in file order, so
  // index i finds the matching header here.
  for (std::size_t i = 0; i < sf.presetHolders_.size(); ++i) {
    const unsigned char* h = phdr.data() + i * 38;
    sf.presetHolders_[i].program = u16(h + 20);
    sf.presetHolders_[i].bank = u16(h + 22);
    sf.presets_.push_back({sf.presetHolders_[i].name, sf.presetHolders_[i].program, sf.presetHolders_[i].bank});
  }
  sf.instruments_ = readHolders(inst, 22, 20, ibag, igen, "instrument");

  std::size_t nSamples = shdr.size() / 46;
  // Leaves out the terminal record. Positions are kept in points, not bytes, as they stand in the
  // file.
  for (std::size_t i = 0; i + 1 < nSamples; ++i) {
    const unsigned char* s = shdr.data() + i * 46;
    Sf2SampleHeader h;
    h.name = fixedName(s, 20);
    h.start = u32(s + 20);
    h.end = u32(s + 24);
    h.loopStart = u32(s + 28);
    h.loopEnd = u32(s + 32);
    h.sampleRate = u32(s + 36);
    h.originalPitch = s[40];
    h.pitchCorrection = static_cast<std::int8_t>(s[41]);
    h.sampleLink = u16(s + 42);
    h.sampleType = u16(s + 44);
    sf.samples_.push_back(std::move(h));
  }
  return sf;
}

std::vector<Sf2Zone> SoundFont::presetZones(int bank, int program) const {
  const Holder* preset = nullptr;
  for (const Holder& h : presetHolders_)
    if (h.bank == bank && h.program == program) {
      preset = &h;
      break;
    }
  if (!preset)
    throw Sf2Error("the SoundFont has no preset " + std::to_string(program) + " in bank " + std::to_string(bank));

  auto gensOf = [](const Bag& b) {
    std::vector<std::pair<int, std::uint16_t>> v;
    for (const Gen& g : b.gens) v.emplace_back(g.oper, g.amount);
    return v;
  };
  const std::uint64_t pointCount = smplBytes_ / 2;

  std::vector<Sf2Zone> zones;
  GenSet presetGlobal;
  for (std::size_t pb = 0; pb < preset->bags.size(); ++pb) {
    const Bag& bag = preset->bags[pb];
    // A zone counts as playable only if the instrument is its last generator; the index is later
    // taken from that same last entry.
    bool hasInstrument = !bag.gens.empty() && bag.gens.back().oper == kInstrument;
    if (!hasInstrument) {
      if (pb == 0) presetGlobal.apply(gensOf(bag));  // a global zone; other zones without one are ignored
      continue;
    }
    // Starts from a copy of the global values, so one zone's settings do not leak into the next.
    GenSet pz = presetGlobal;
    pz.apply(gensOf(bag));
    std::size_t instIndex = bag.gens.back().amount;
    if (instIndex >= instruments_.size()) throw Sf2Error("preset zone names a missing instrument");
    const Holder& instrument = instruments_[instIndex];

    GenSet instGlobal;
    for (std::size_t ib = 0; ib < instrument.bags.size(); ++ib) {
      const Bag& ibag = instrument.bags[ib];
      // The same rule one level down: the sample must come last, and only the first bag can be
      // global.
      bool hasSample = !ibag.gens.empty() && ibag.gens.back().oper == kSampleID;
      if (!hasSample) {
        if (ib == 0) instGlobal.apply(gensOf(ibag));
        continue;
      }
      GenSet iz = instGlobal;
      iz.apply(gensOf(ibag));
      std::size_t sampleIndex = ibag.gens.back().amount;
      if (sampleIndex >= samples_.size()) throw Sf2Error("instrument zone names a missing sample");
      const Sf2SampleHeader& sh = samples_[sampleIndex];
      if (sh.sampleType & 0x8000) continue;  // ROM samples have no data in the file

      // A key or velocity must be allowed by both levels for the zone to sound.
      Range keys = intersect(rangeOf(pz, kKeyRange), rangeOf(iz, kKeyRange));
      Range vels = intersect(rangeOf(pz, kVelRange), rangeOf(iz, kVelRange));
      if (keys.lo > keys.hi || vels.lo > vels.hi) continue;

      Sf2Zone z;
      z.keyLo = keys.lo;
      z.keyHi = keys.hi;
      z.velLo = vels.lo;
      z.velHi = vels.hi;
      z.sampleIndex = static_cast<int>(sampleIndex);
      z.sampleName = sh.name;
      z.sampleType = sh.sampleType;
      z.sampleRate = sh.sampleRate;
      auto offset = [&](int fine, int coarse) {
        // Only the instrument level moves sample positions. Fine -100 with coarse 1 gives 32668
        // points. The 64-bit sum can go below zero, which the check after these lines catches.
        return static_cast<std::int64_t>(iz.signedOr(fine, 0)) + 32768LL * iz.signedOr(coarse, 0);
      };
      z.start = sh.start + offset(kStartAddrsOffset, kStartAddrsCoarseOffset);
      z.end = sh.end + offset(kEndAddrsOffset, kEndAddrsCoarseOffset);
      z.loopStart = sh.loopStart + offset(kStartloopAddrsOffset, kStartloopAddrsCoarseOffset);
      z.loopEnd = sh.loopEnd + offset(kEndloopAddrsOffset, kEndloopAddrsCoarseOffset);
      if (z.start < 0 || z.end <= z.start || static_cast<std::uint64_t>(z.end) > pointCount)
        throw Sf2Error("sample \"" + sh.name + "\" lies outside the sample data");
      if (z.sampleRate == 0) throw Sf2Error("sample \"" + sh.name + "\" has no sample rate");
      // -1 stands for "not given"; that, or a value above 127, falls back to the pitch in the
      // sample header.
      int root = iz.signedOr(kOverridingRootKey, -1);
      z.rootKey = (root >= 0 && root <= 127) ? root : sh.originalPitch;
      // The instrument's value is absolute, with 100 as default, while the preset's is an
      // addition, with 0 as default. One deviating zone makes the whole call throw.
      if (iz.signedOr(kScaleTuning, 100) != 100 || pz.signedOr(kScaleTuning, 0) != 0)
        throw Sf2Error("sample \"" + sh.name + "\" uses a scale tuning other than 100 cents per key");
      // Semitones become cents, and the two levels add up: coarse -1, fine 20 and a header
      // correction of 3 give -77.
      z.tuneCents = 100.0 * (iz.signedOr(kCoarseTune, 0) + pz.signedOr(kCoarseTune, 0)) +
                    iz.signedOr(kFineTune, 0) + pz.signedOr(kFineTune, 0) + sh.pitchCorrection;
      // Stored in tenths of a decibel: 40 from the instrument and 20 from the preset make 6 dB.
      z.attenuationDb = (iz.signedOr(kInitialAttenuation, 0) + pz.signedOr(kInitialAttenuation, 0)) / 10.0;
      // The sum of two levels can leave the range that one value may have, hence the clamp.
      z.pan = std::clamp(iz.signedOr(kPan, 0) + pz.signedOr(kPan, 0), -500, 500);
      z.sampleModes = iz.signedOr(kSampleModes, 0) & 3;
      zones.push_back(std::move(z));
    }
  }
  // Reached when zones were skipped as ROM samples, for ranges that do not meet, or for want of an
  // instrument or sample.
  if (zones.empty()) throw Sf2Error("preset \"" + preset->name + "\" has no playable zone");
  return zones;
}

std::vector<float> SoundFont::readPoints(const Sf2Zone& zone) const {
  File f(path_);
  const std::uint64_t pointCount = smplBytes_ / 2;
  // Checked again because the zone is a plain value handed in by the caller; the length below
  // relies on end > start.
  if (zone.start < 0 || zone.end <= zone.start || static_cast<std::uint64_t>(zone.end) > pointCount)
    throw Sf2Error("sample \"" + zone.sampleName + "\" lies outside the sample data");
  std::size_t n = static_cast<std::size_t>(zone.end - zone.start);
  std::vector<unsigned char> raw(n * 2);
  f.read(smplOffset_ + static_cast<std::uint64_t>(zone.start) * 2, raw.data(), raw.size());
  std::vector<unsigned char> low;
  if (sm24Bytes_ != 0) {
    low.resize(n);
    // One byte per point here, so the start is not doubled as it is for the 16-bit data.
    f.read(sm24Offset_ + static_cast<std::uint64_t>(zone.start), low.data(), n);
  }
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::int32_t v = s16(u16(raw.data() + 2 * i));
    // The low byte is unsigned and extends the signed upper 16 bits: v = -1 with low 128 gives
    // -128 of 8388608. Both branches share one scale, so v = 16384 with low 0 is 0.5 either way.
    if (!low.empty())
      out[i] = static_cast<float>((v * 256 + low[i]) / 8388608.0);
    else
      out[i] = static_cast<float>(v / 32768.0);
  }
  return out;
}

}  // namespace ondrel::sfbank
