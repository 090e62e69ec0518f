#include "account/style_sync_state.h"

#include <sodium.h>

#include <algorithm>
#include <array>

#include "account/account_service.h"
#include "common/atomic_file.h"
#include "common/read_back.h"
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
  ReadBackRules rules;
  rules.what = "file đồng bộ style";
  rules.check = [](const Json& doc) -> std::optional<std::string> {
    const Json* accounts = jsonMember(doc, "accounts");
    const bool fine = accounts && accounts->is_object() &&
                      std::all_of(accounts->begin(), accounts->end(), [](const Json& styles) {
                        return styles.is_object() &&
                               std::all_of(styles.begin(), styles.end(), [](const Json& p) { return p.is_string(); });
                      });
    if (fine) return std::nullopt;
    return "accounts thiếu hoặc có mục sai kiểu";
  };
  rules.report = report_;
  ReadBack read = readBack(file_, rules);
  keptOff_ = read.keepOff();
  if (read.doc) accounts_ = std::move((*read.doc)["accounts"]);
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
  if (!dirty_ || keptOff_) return;
  try {
    writeFileAtomically(file_, prettyJson(Json{{"accounts", accounts_}}), 0600);
    dirty_ = false;
  } catch (const std::exception&) {
    // Kept dirty: the next save tries again.
  }
}

}  // namespace ondrel
