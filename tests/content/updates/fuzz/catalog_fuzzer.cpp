// Content catalogs and the store's state of any content. The first byte picks
// what the rest is: a catalog envelope as received, a payload that a valid key
// has signed (so the release rules see it), or a state.json. A catalog either
// fails with a ContentError or holds only releases that pass every rule and
// survive a trip through their .content.json form; a state either reads as
// absent or reads back the same after writing.

#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>

#include "common/json_read.h"
#include "content/mods/mod_manifest.h"
#include "content/updates/content_catalog.h"
#include "content/updates/content_store.h"

namespace {

using namespace ondrel;

void require(bool ok) {
  if (!ok) __builtin_trap();
}

struct Signer {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  ContentKeys keys;

  Signer() {
    require(sodium_init() >= 0);
    std::array<unsigned char, 32> seed{};
    seed.fill(42);
    crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
    keys["k1"] = base64(std::string(reinterpret_cast<const char*>(pk.data()), pk.size()));
  }

  static std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
  }

  std::string envelope(const std::string& payload) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(payload.data()), payload.size(),
                         sk.data());
    Json env = {{"format", 1},
                {"key", "k1"},
                {"payload", base64(payload)},
                {"sig", base64(std::string(reinterpret_cast<const char*>(sig), sizeof sig))}};
    return env.dump();
  }
};

void checkCatalog(const ContentCatalog& c) {
  require(c.serial >= 1);
  for (const auto& [id, releases] : c.mods) {
    require(ModManifest::validID(id));
    require(releases.size() <= 20);
    for (const ContentRelease& r : releases) {
      require(r.mod == id && !r.version.empty() && r.engine >= 1);
      require(!r.files.empty() && r.files.size() <= 2000 && r.files.count("manifest.json"));
      for (const auto& [path, f] : r.files) {
        require(ContentRelease::safePath(path) && ContentRelease::isHash(f.sha256));
        require(f.size >= 0 && f.size <= 400000000);
      }
      require(ContentRelease::fromJson(id, Json::parse(r.json().dump())) == r);
    }
    auto best = c.best(id, 1);
    if (best) require(best->engine <= 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Signer signer;
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0:
    case 1:
      try {
        checkCatalog(ContentCatalog::verify(data[0] % 3 == 0 ? rest : signer.envelope(rest), signer.keys));
      } catch (const ContentError&) {
      }
      break;
    default: {
      auto json = parseJson(rest);
      if (!json) break;
      auto state = ContentStore::State::fromJson(*json);
      if (!state) break;
      auto back = ContentStore::State::fromJson(Json::parse(state->json().dump()));
      require(back && *back == *state);
    }
  }
  return 0;
}
