#pragma once
// The parity render set: the ballad phrase through every style of every
// ready mod with a fixed noise seed, one WAV file per mod and style, so two
// builds of the sound engine can be compared file by file. Runs on the
// calling thread; nothing else of the program calls it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ondrel {

class ModCatalog;

inline constexpr std::uint64_t kParitySeed = 7;

// Writes <outDir>/<mod id>__<style>.wav for the pseudo style "_default" (the
// mod's own defaults) and each "*.json" file directly in the mod's styles
// folder (regular files inside the mod only, by file name), replacing files
// of those names. Returns the file names in render order. The first failure
// (folder, bank, render) ends the set; files written before it remain.
std::vector<std::string> renderParitySet(const ModCatalog& catalog, const std::filesystem::path& outDir,
                                         std::uint64_t seed = kParitySeed);

}  // namespace ondrel
