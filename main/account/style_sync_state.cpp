#include "account/style_sync_state.h"

#include <sodium.h>

#include <array>

#include "account/account_service.h"
#include "common/atomic_file.h"
#include "model/json_format.h"
#include "model/profile.h"

namespace ondrel {

std::string StyleSyncState::fingerprint(const Profile& style) {
  Json fields = AccountService::styleJSON(style);
  fields.erase("order");
  const std::string bytes = prettyJson(fields);
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::string hex(digest.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  hex.pop_back();
  return hex;
}

void StyleSyncState::load() {
  if (loaded_) return;
  loaded_ = true;
  auto bytes = readFile(file_);
  if (!bytes) return;
  auto doc = parseJson(*bytes);
  const Json* accounts = doc ? jsonMember(*doc, "accounts") : nullptr;
  if (!accounts || !accounts->is_object()) return;
  for (const auto& [uid, styles] : accounts->items()) {
    if (!styles.is_object()) continue;
    Json kept = Json::object();
    for (const auto& [id, print] : styles.items())
      if (print.is_string()) kept[id] = print;
    accounts_[uid] = std::move(kept);
  }
}

Json& StyleSyncState::account(const std::string& uid) {
  load();
  Json& a = accounts_[uid];
  if (!a.is_object()) a = Json::object();
  return a;
}

std::optional<std::string> StyleSyncState::get(const std::string& uid, const std::string& id) {
  return memberString(account(uid), id);
}

std::vector<std::string> StyleSyncState::ids(const std::string& uid) {
  std::vector<std::string> out;
  for (const auto& [id, print] : account(uid).items()) out.push_back(id);
  return out;
}

void StyleSyncState::set(const std::string& uid, const std::string& id, const std::string& print) {
  Json& a = account(uid);
  if (memberString(a, id) == print) return;
  a[id] = print;
  dirty_ = true;
}

void StyleSyncState::forget(const std::string& uid, const std::string& id) {
  if (account(uid).erase(id) > 0) dirty_ = true;
}

void StyleSyncState::forgetAccount(const std::string& uid) {
  load();
  if (accounts_.erase(uid) > 0) dirty_ = true;
}

void StyleSyncState::save() {
  if (!dirty_) return;
  try {
    writeFileAtomically(file_, prettyJson(Json{{"accounts", accounts_}}), 0600);
    dirty_ = false;
  } catch (const std::exception&) {
    // Kept dirty: the next save tries again.
  }
}

}  // namespace ondrel
