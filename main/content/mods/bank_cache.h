#pragma once
// The banks of the three most recently used mods, so that switching between
// mods, previews, replays and A/B renders do not reload them. Only one bank
// loads at a time; a cache hit is answered while another bank loads.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "content/mods/mod_manifest.h"

namespace ondrel {

class Bank;

class BankCache {
 public:
  using Loader = std::function<std::shared_ptr<const Bank>(const ModManifest&)>;
  static constexpr std::size_t kKeep = 3;

  // Loads through ModManifest::loadBank.
  BankCache();
  explicit BankCache(Loader loader);

  // The mod's bank, loaded when it is not cached. Load errors pass through
  // unchanged and leave the cache as it was.
  std::shared_ptr<const Bank> get(const ModManifest& mod);

  // Records an already loaded bank as the most recent entry (no trimming).
  void put(const ModManifest& mod, std::shared_ptr<const Bank> bank);

  std::size_t keep() const { return kKeep; }

  // Keys "<mod id>@<version>", least recently used first.
  std::vector<std::string> keys() const;

  static std::string keyOf(const ModManifest& mod);

 private:
  struct Item {
    std::string key;
    std::shared_ptr<const Bank> bank;
  };

  Loader loader_;
  std::vector<Item> items_;   // least recently used first
  mutable std::mutex lock_;   // guards items_, held only for list work
  std::mutex loadLock_;       // held for a whole load; always taken before lock_
};

}  // namespace ondrel
