// Mod folders of any content: the manifest reader either ignores the folder
// or gives a manifest whose paths stay inside it.

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "content/mods/mod_manifest.h"
#include "manifest_input.h"

namespace {

namespace fs = std::filesystem;
using namespace ondrel;

// Never destroyed: the exit handler that removes the folder still needs it.
const fs::path& scratch() {
  static const fs::path* dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "ondrel-manifest-fuzz-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs the string's own writable buffer.
    if (!::mkdtemp(tmpl.data())) std::abort();
    auto* p = new fs::path(tmpl);
    fs::create_directory(*p / "m");
    // The error_code overload keeps a failed removal from throwing during exit.
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(scratch(), ec);
    });
    return p;
  }();
  return *dir;
}

// A trap stays active in builds that compile assert out, and the fuzzer reports it as a crash.
void require(bool ok) {
  if (!ok) __builtin_trap();
}

// Purely lexical, links are not resolved. Whole components are compared: for /t/m, the path /t/m2
// gives ../m2 and fails, while the folder itself gives "." and passes.
bool below(const fs::path& dir, const fs::path& p) {
  const auto rel = p.lexically_normal().lexically_relative(dir.lexically_normal());
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path dir = scratch() / "m";
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (const char* name : fuzz::kModFiles) {
    const auto file = dir / name;
    // A file left from the previous input would make the result depend on more than this input.
    std::filesystem::remove(file);
    // A default string_view has a null data pointer and marks that the sections have run out; an
    // empty section still has a pointer and gives an empty file.
    if (rest.data() == nullptr) continue;
    const std::size_t cut = rest.find(fuzz::kSeparator);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + fuzz::kSeparator.size());
  }

  // Called directly so that the PNG header is also read when the manifest is rejected.
  if (const auto png = ModManifest::pngSize(dir / "image.png"))
    require(png->first >= 0 && png->second >= 0 && png->first <= 0xffffffff && png->second <= 0xffffffff);
  const auto m = ModManifest::read(dir, false);
  if (!m) return 0;
  require(m->id == "m");
  require(!m->ready() || m->bankDir);
  for (const auto& p : {m->bankDir, m->vibratoFile, m->stylesDir, m->imageFile})
    if (p) require(below(dir, *p));
  for (const ModReference& r : m->references) require(below(dir, r.audio) && below(dir, r.events));
  (void)m->summary().dump();
  return 0;
}
