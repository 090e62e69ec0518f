// Writes the seed corpus of the content catalog fuzz target, fresh on every
// run: signed-payload inputs (a catalog with releases, one without mods) and
// state.json inputs.
//   content_catalog_fuzz_seeds <dir>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "common/json_read.h"

int main(int argc, char** argv) {
  // A wrong call ends with 2, which sets it apart from the 1 returned for a failed write.
  if (argc != 2) {
    std::cerr << "usage: content_catalog_fuzz_seeds <dir>\n";
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path dir = argv[1];
  // Everything under the given path is deleted first, so the argument must name a folder that
  // holds nothing but seeds.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string hash(64, 'a');
  // The release keeps the rules that verification applies, such as a top-level manifest.json and
  // hashes of 64 lower-case digits, so mutation starts from input that gets past them.
  ondrel::Json release = {{"version", "1.2"},
                          {"engine", 1},
                          {"files",
                           {{"manifest.json", {{"sha256", hash}, {"size", 120}}},
                            {"bank/bank.json", {{"sha256", hash}, {"size", 4000}}},
                            {"bank/bank.f32", {{"sha256", hash}, {"size", 400000}}}}}};
  ondrel::Json catalog = {{"format", 1},
                          {"channel", "beta"},
                          {"serial", 3},
                          {"published", "2026-01-01"},
                          {"mods", {{"alto", {release}}, {"tenor", ondrel::Json::array()}}}};
  // The leading byte picks the branch in the fuzz target by its remainder modulo 3: 0 is an
  // envelope taken as it stands, 1 a payload to be signed, 2 a state.
  const std::pair<const char*, std::string> seeds[] = {
      {"signed_catalog", std::string(1, '\1') + catalog.dump()},
      {"signed_bare", std::string(1, '\1') + R"({"format":1,"channel":"beta","serial":1})"},
      {"envelope", std::string(1, '\0') + R"({"format":1,"key":"k1","payload":"e30=","sig":"AAAA"})"},
      {"state", std::string(1, '\2') +
                    R"({"gen":"gen-3-a1b2c3","previous":"gen-2-d4e5f6","serial":3,"seen":3,"published":"p","etag":"\"x\"","checked":12.5})"},
  };
  for (const auto& [name, bytes] : seeds) {
    std::ofstream out(dir / name, std::ios::binary);
    out << bytes;
    // A file that could not be opened also leaves the stream failed, so the run stops here and
    // later seeds are not written.
    if (!out) return 1;
  }
  return 0;
}
