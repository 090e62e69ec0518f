/*
 * Reads a JSON object of build settings over the defaults of ContentConfig, so a file that can't
 * be used, or a member that is missing or empty, leaves that default in place.
 */
#include "content/updates/content_config.h"

#include "common/atomic_file.h"

namespace ondrel {

ContentConfig loadContentConfig(const std::filesystem::path& infoFile) {
  ContentConfig config;
  auto bytes = readFile(infoFile);
  if (!bytes) return config;
  auto info = parseJson(*bytes);
  if (!info || !info->is_object()) return config;
  if (auto channel = memberString(*info, "OndrelContentChannel"); channel && !channel->empty()) config.channel = *channel;
  if (auto base = memberString(*info, "OndrelContentBaseURL"); base && !base->empty()) {
    config.base = *base;
    // Callers can append a path directly; back() is valid because empty was excluded.
    if (config.base.back() != '/') config.base += '/';
  }
  if (auto key = memberString(*info, "OndrelContentPublicKey"); key && !key->empty()) config.keys["k1"] = *key;
  return config;
}

}  // namespace ondrel
