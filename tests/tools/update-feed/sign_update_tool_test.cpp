// ondrel-sign-update as a release would run it: the feed it writes verifies
// with the public key it prints, and it refuses what the program would.

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <sstream>

#include "feed_signing.h"
#include "shell/updates/update_feed.h"
#include "support/temp_dir.h"
#include "support/xvfb_display.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Runs the signing program as a child process and checks its exit status, its printed key and the
// feed file it leaves. Each test builds its inputs in a temporary directory. The first signs one
// payload with two forms of the same key and passes the result to the program's own verifier; the
// second expects a set exit status and no output file for each refused command line.
std::string tool(const std::vector<std::string>& args, int* status) {
  std::vector<std::string> argv = {ONDREL_SIGN_UPDATE_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing::runTool(argv, {}, status);
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string kPayload =
    R"({"version": "1.2", "build": 12, "page": "https://ondrel.example/r/1.2", "notes": "Hơi thở mượt hơn."})";

TEST(SignUpdateToolTest, WritesAFeedThatVerifiesWithThePrintedKey) {
  TempDir dir;
  std::array<unsigned char, 32> seed{};
  seed.fill(7);
  const std::string seedB64 = base64Original(std::string_view(reinterpret_cast<const char*>(seed.data()), seed.size()));
  // The same key as a seed and as libsodium's 64-byte secret key.
  std::array<unsigned char, 32> pk{};
  std::array<unsigned char, 64> sk{};
  // Zero means libsodium was initialised here and 1 that it already had been; only a negative
  // result is a failure.
  ASSERT_GE(sodium_init(), 0);
  // The key pair follows from the seed alone, so the key computed here can be compared with the
  // one the tool prints.
  crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
  // This key file ends in a newline and the secret key file below does not, so the tool has to
  // read both.
  const fs::path seedFile = dir.write("seed.key", seedB64 + "\n");
  const fs::path skFile =
      dir.write("secret.key", base64Original(std::string_view(reinterpret_cast<const char*>(sk.data()), sk.size())));
  const fs::path payload = dir.write("release.json", kPayload);

  int status = -1;
  const std::string printed = tool({"--key", seedFile.string(), "--public-key"}, &status);
  ASSERT_EQ(status, 0);
  const std::string publicKey = printed.substr(0, printed.find('\n'));
  EXPECT_EQ(publicKey, base64Original(std::string_view(reinterpret_cast<const char*>(pk.data()), pk.size())));

  for (const fs::path& key : {seedFile, skFile}) {
    SCOPED_TRACE(key.filename().string());
    // The output name comes from the key's stem, giving feed-seed.json and feed-secret.json, so
    // the second pass cannot read the first one's feed.
    const fs::path out = dir / ("feed-" + key.stem().string() + ".json");
    tool({"--key", key.string(), "--payload", payload.string(), "--out", out.string()}, &status);
    ASSERT_EQ(status, 0);
    const UpdateRelease r = verifyUpdateFeed(readAll(out), publicKey);
    EXPECT_EQ(r, (UpdateRelease{"1.2", 12, "https://ondrel.example/r/1.2", "Hơi thở mượt hơn."}));
  }
}

TEST(SignUpdateToolTest, RefusesBadInputAndWritesNothing) {
  TempDir dir;
  // 44 base64 characters with one pad decode to 32 bytes, the length of a seed, so rows using this
  // key fail for another reason.
  const fs::path key = dir.write("seed.key", std::string(43, 'A') + "=");
  const fs::path badKey = dir.write("bad.key", "not base64!");
  const fs::path good = dir.write("good.json", kPayload);
  const fs::path httpPage =
      dir.write("http.json", R"({"version": "1.2", "build": 12, "page": "http://ondrel.example/", "notes": ""})");
  const fs::path out = dir / "feed.json";
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int status;
  };
  // Status 1 goes with a key or payload that cannot be used, status 2 with a faulty command line.
  const std::vector<Row> rows = {
      {"a page over http", {"--key", key.string(), "--payload", httpPage.string(), "--out", out.string()}, 1},
      {"a key file that is not a key", {"--key", badKey.string(), "--payload", good.string(), "--out", out.string()}, 1},
      {"no key file", {"--key", (dir / "none.key").string(), "--payload", good.string(), "--out", out.string()}, 1},
      {"no output", {"--key", key.string(), "--payload", good.string()}, 2},
      {"an unknown option", {"--key", key.string(), "--sign"}, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int status = -1;
    tool(row.args, &status);
    EXPECT_EQ(status, row.status);
    // The rows share one output path, so a file left by one row would also fail the rows after it.
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace
}  // namespace ondrel
