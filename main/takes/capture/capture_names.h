#pragma once
// The four files of a capture share one base name in the captures folder:
// <base>.midi.jsonl, <base>.wav, <base>.settings.json, <base>.performance.json.
// A new capture takes a base none of whose four files exists.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace ondrel {

inline constexpr std::array<std::string_view, 4> kCaptureSuffixes{".midi.jsonl", ".wav", ".settings.json",
                                                                  ".performance.json"};

// "<base>" for n = 1, "<base>-<n>" from n = 2.
std::string numberedBase(std::string_view base, int n);

// True when none of the four files of `base` exists in `dir`.
bool captureBaseFree(const std::filesystem::path& dir, std::string_view base);

// The first n >= `from` whose numbered base is free (see numberedBase).
int firstFreeCaptureNumber(const std::filesystem::path& dir, std::string_view base, int from = 1);

}  // namespace ondrel
