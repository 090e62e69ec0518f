#pragma once
// Two mods ("alto" before "tenor") with styles folders in a temporary folder,
// their catalog and a user styles folder, for the styles store's tests.

#include <memory>
#include <string>

#include "content/mods/mod_catalog.h"
#include "model/style_store.h"
#include "support/mod_builder.h"
#include "support/temp_dir.h"

namespace ondrel::testing {

struct StoreFixture {
  TempDir tmp;
  std::filesystem::path mods = tmp / "mods";
  std::filesystem::path user = tmp / "styles";
  std::shared_ptr<ModCatalog> catalog;

  explicit StoreFixture(const std::map<std::string, std::string>& altoStyles = {},
                        const std::map<std::string, std::string>& tenorStyles = {}) {
    std::filesystem::create_directories(user);
    ModBuilder alto(mods, "alto");
    alto.set("order", 1);
    for (const auto& [file, text] : altoStyles) alto.file("styles/" + file, text);
    alto.write();
    ModBuilder tenor(mods, "tenor");
    tenor.set("order", 2);
    for (const auto& [file, text] : tenorStyles) tenor.file("styles/" + file, text);
    tenor.write();
    catalog = std::make_shared<ModCatalog>(std::vector<ModRoot>{{mods, true}});
  }

  StyleStore store() const { return StyleStore(catalog, user); }
  std::filesystem::path userFile(const std::string& name) const { return user / name; }
};

}  // namespace ondrel::testing
