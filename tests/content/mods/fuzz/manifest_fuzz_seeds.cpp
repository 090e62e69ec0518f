// Writes the seed corpus of the manifest fuzz target, fresh on every run:
//   content_manifest_fuzz_seeds <built-in mods folder> <corpus dir>
// Each built-in manifest (its id turned into the fuzz folder's) with a small
// PNG and a sidecar, plus a bare minimum manifest.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "manifest_input.h"

namespace {

namespace fs = std::filesystem;

// A PNG signature and IHDR chunk of a 3 × 2 image: all the reader looks at.
std::string smallPng() {
  const unsigned char bytes[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                 0,    0,   0,   3,   0,    0,    0,    2,    8, 2, 0, 0,  0,   0,   0,   0, 0};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

std::string input(const std::string& manifest) {
  const std::string sep(ondrel::fuzz::kSeparator);
  return manifest + sep + smallPng() + sep + R"({"credit": "seed", "width": 1})";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: content_manifest_fuzz_seeds <mods folder> <corpus dir>\n";
    return 2;
  }
  const fs::path corpus = argv[2];
  fs::remove_all(corpus);
  fs::create_directories(corpus);
  int n = 0;
  auto write = [&](const std::string& text) {
    std::ofstream(corpus / ("seed-" + std::to_string(n++)), std::ios::binary) << text;
  };
  for (const auto& entry : fs::directory_iterator(argv[1])) {
    std::ifstream in(entry.path() / "manifest.json", std::ios::binary);
    if (!in) continue;
    std::stringstream text;
    text << in.rdbuf();
    std::string manifest = text.str();
    const std::string id = "\"id\": \"" + entry.path().filename().string() + "\"";
    if (const auto at = manifest.find(id); at != std::string::npos) manifest.replace(at, id.size(), "\"id\": \"m\"");
    write(input(manifest));
  }
  write(input(R"({"id": "m", "name": "M", "status": "ready", "bank": "bank", "image": "image.png"})"));
  write(R"({"id": "m", "name": "M"})");
  return n > 0 ? 0 : 1;
}
