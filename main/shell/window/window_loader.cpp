// The program's side of window_kit.h: finding and loading the window module.

#include <dlfcn.h>
#include <unistd.h>

#include <system_error>

#include "shell/window/window_kit.h"

namespace ondrel {

namespace {

constexpr const char* kModuleName = "ondrel-window.so";

std::filesystem::path programDir() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : self.parent_path();
}

}  // namespace

WindowKit* loadWindowKit(std::string& why) {
  const std::filesystem::path dir = programDir();
  if (dir.empty()) {
    why = "không tìm thấy thư mục của chương trình";
    return nullptr;
  }
  // The build tree keeps the module beside the program; an installed tree
  // keeps it in <prefix>/<libdir>/ondrel beside <prefix>/bin.
  const std::filesystem::path candidates[] = {dir / kModuleName,
                                              dir / ONDREL_WINDOW_MODULE_DIR / kModuleName};
  std::error_code ec;
  for (const auto& path : candidates) {
    if (!std::filesystem::is_regular_file(path, ec)) continue;
    // Every symbol at once: a module that does not fit this program fails
    // here, with the loader's reason, rather than later in the window.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      const char* error = dlerror();
      why = error ? error : path.string();
      return nullptr;
    }
    auto entry = reinterpret_cast<WindowKitEntry>(dlsym(module, kWindowKitEntry));
    if (!entry) {
      why = path.string() + ": " + kWindowKitEntry;
      return nullptr;
    }
    return entry();
  }
  why = "không tìm thấy " + candidates[0].string() + " hay " + candidates[1].lexically_normal().string();
  return nullptr;
}

}  // namespace ondrel
