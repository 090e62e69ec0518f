#pragma once
// Where this build gets its content settings: the signing key and the default
// content endpoint are settings of the build, written into the resource
// folder's information file (info.json), never into the source.

#include <filesystem>
#include <string>

#include "content/updates/content_catalog.h"

namespace ondrel {

struct ContentConfig {
  std::string channel = "beta";  // OndrelContentChannel
  std::string base;              // CONTENT_BASE: OndrelContentBaseURL, "" when not configured
  ContentKeys keys;              // CONTENT_KEYS: {"k1": OndrelContentPublicKey}, empty when not configured
};

// Reads the information file; a missing or broken file gives the defaults
// (channel "beta", no endpoint, no key). A base URL gets its final "/".
ContentConfig loadContentConfig(const std::filesystem::path& infoFile);

}  // namespace ondrel
