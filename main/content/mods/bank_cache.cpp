/*
 * Keeps loaded banks in a list ordered by use and loads missing ones on demand. get answers a hit
 * under lock_ alone; a miss takes loadLock_, looks again, and loads without holding lock_, so hits
 * are not held up by a load.
 */
#include "content/mods/bank_cache.h"

#include <algorithm>

#include "engine/bank/bank.h"

namespace ondrel {

BankCache::BankCache() : BankCache([](const ModManifest& m) { return m.loadBank(); }) {}

BankCache::BankCache(Loader loader) : loader_(std::move(loader)) {}

std::string BankCache::keyOf(const ModManifest& mod) { return mod.id + "@" + mod.version; }

std::shared_ptr<const Bank> BankCache::get(const ModManifest& mod) {
  const std::string key = keyOf(mod);
  auto find = [&] {
    return std::find_if(items_.begin(), items_.end(), [&](const Item& i) { return i.key == key; });
  };
  {
    std::lock_guard guard(lock_);
    if (auto it = find(); it != items_.end()) {
      // A hit moves to the back, so that trimming reaches it last.
      Item hit = std::move(*it);
      items_.erase(it);
      items_.push_back(std::move(hit));
      return items_.back().bank;
    }
  }

  std::lock_guard loading(loadLock_);
  {
    // Another caller may have loaded it while this one waited.
    std::lock_guard guard(lock_);
    if (auto it = find(); it != items_.end()) return it->bank;
  }
  std::shared_ptr<const Bank> bank = loader_(mod);

  std::vector<Item> dropped;  // released after the list lock, not under it
  {
    std::lock_guard guard(lock_);
    items_.push_back({key, bank});
    // A loop, since put adds without trimming: if puts grew the list to 5, this load makes it 6
    // and drops the oldest 3.
    while (items_.size() > kKeep) {
      dropped.push_back(std::move(items_.front()));
      items_.erase(items_.begin());
    }
  }
  return bank;
}

void BankCache::put(const ModManifest& mod, std::shared_ptr<const Bank> bank) {
  std::lock_guard guard(lock_);
  items_.push_back({keyOf(mod), std::move(bank)});
}

std::vector<std::string> BankCache::keys() const {
  std::lock_guard guard(lock_);
  std::vector<std::string> out;
  for (const Item& i : items_) out.push_back(i.key);
  return out;
}

}  // namespace ondrel
