// ondrel-sign-update: writes the signed update feed for a release.
//
//   ondrel-sign-update --key <secret-key-file> --payload <release.json> --out <feed.json>
//   ondrel-sign-update --key <secret-key-file> --public-key
//
// The payload is checked as the program will read it (version, build, an
// https page, notes) before it is signed; the feed is written atomically.
// --public-key prints the Base64 public key for ONDREL_UPDATE_PUBLIC_KEY.

#include <iostream>
#include <optional>
#include <string>

#include "common/atomic_file.h"
#include "common/read_file.h"
#include "feed_signing.h"
#include "shell/updates/update_feed.h"

namespace {

int usage() {
  std::cerr << "usage: ondrel-sign-update --key <secret-key-file> --payload <release.json> --out <feed.json>\n"
               "       ondrel-sign-update --key <secret-key-file> --public-key\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> key, payload, out;
  bool printPublic = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::optional<std::string>& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (arg == "--key") {
      if (!value(key)) return usage();
    } else if (arg == "--payload") {
      if (!value(payload)) return usage();
    } else if (arg == "--out") {
      if (!value(out)) return usage();
    } else if (arg == "--public-key") {
      printPublic = true;
    } else {
      return usage();
    }
  }
  if (!key || (printPublic ? (payload || out) : (!payload || !out))) return usage();

  try {
    const auto signer = ondrel::FeedSigningKey::fromFile(*key);
    if (printPublic) {
      std::cout << signer.publicKeyBase64() << "\n";
      return 0;
    }
    const std::string bytes = ondrel::readFileBytes(*payload, ondrel::kMaxUpdateFeedBytes);
    if (!ondrel::readUpdateRelease(bytes)) {
      std::cerr << "ondrel-sign-update: " << *payload
                << ": not a release (needs version text, build a positive integer, page an https address, notes text)\n";
      return 1;
    }
    const std::string feed = ondrel::signedUpdateFeed(bytes, signer);
    if (static_cast<std::int64_t>(feed.size()) > ondrel::kMaxUpdateFeedBytes) {
      std::cerr << "ondrel-sign-update: the feed would be " << feed.size() << " bytes, over the "
                << ondrel::kMaxUpdateFeedBytes << " the program reads\n";
      return 1;
    }
    ondrel::writeFileAtomically(*out, feed);
  } catch (const std::exception& e) {
    std::cerr << "ondrel-sign-update: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
