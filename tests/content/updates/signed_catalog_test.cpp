/*
 * Feeds catalogs to ContentCatalog::verify and compares the exact error text, since the message is
 * what tells one refused rule from another. Most tests start from one good payload, change a
 * single thing and either sign the result, which reaches the payload and release rules, or tamper
 * with the finished envelope, which tests the checks before them. The remaining tests cover
 * ContentRelease by itself, meaning its JSON form, version length and hash rule, and the choice of
 * the best release for an engine level.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <string>

#include "content/updates/content_catalog.h"
#include "content/updates/fixtures/content_fixtures.h"

namespace ondrel {
namespace {

using testing::SigningKey;
using testing::base64;
using testing::signedEnvelope;

// A well-formed hash of 64 lower-case hexadecimal digits. Verification checks only its form, so no
// file has to match it.
const std::string HASH(64, 'a');

// The smallest useful release: manifest.json is required, and the second file has size 0, the
// lowest size allowed.
Json goodRelease(const std::string& version = "1.0", std::int64_t engine = 1) {
  return {{"version", version},
          {"engine", engine},
          {"files", {{"manifest.json", {{"sha256", HASH}, {"size", 10}}}, {"bank/bank.json", {{"sha256", HASH}, {"size", 0}}}}}};
}

// The release list is built with Json::array because nested braces alone leave the JSON library to
// guess whether an array or an object is meant.
Json goodPayload() {
  return {{"format", 1}, {"channel", "beta"}, {"serial", 7}, {"published", "2026-03-01"}, {"mods", {{"alto", Json::array({goodRelease()})}}}};
}

// Turns the outcome into text so that refusal and acceptance can be compared in the same way. Only
// ContentError is caught; another exception type escapes and fails the test.
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ContentError& e) {
    return e.what();
  }
  return "(accepted)";
}

class SignedCatalogTest : public ::testing::Test {
 protected:
  // The number selects the key pair, so SigningKey(8) elsewhere gives a different signer. It has
  // to be declared before keys, which is taken from it.
  SigningKey key{7};
  ContentKeys keys = key.keys();

  // Signs whatever it is given, so a refusal here comes from the payload rules and not from the
  // signature.
  std::string verifyPayload(const Json& payload) {
    return messageOf([&] { ContentCatalog::verify(signedEnvelope(payload, key), keys); });
  }
  // Sends the envelope as it stands, without signing again, so that changes made to it after
  // signing are noticed.
  std::string verifyEnvelope(const Json& envelope) {
    return messageOf([&] { ContentCatalog::verify(envelope.dump(), keys); });
  }
  Json envelopeOf(const Json& payload) { return Json::parse(signedEnvelope(payload, key)); }
};

TEST_F(SignedCatalogTest, GoodCatalogReadsWhole) {
  ContentCatalog c = ContentCatalog::verify(signedEnvelope(goodPayload(), key), keys);
  EXPECT_EQ(c.channel, "beta");
  EXPECT_EQ(c.serial, 7);
  EXPECT_EQ(c.published, "2026-03-01");
  ASSERT_EQ(c.mods.at("alto").size(), 1u);
  const ContentRelease& r = c.mods.at("alto")[0];
  EXPECT_EQ(r.mod, "alto");
  EXPECT_EQ(r.version, "1.0");
  EXPECT_EQ(r.files.at("manifest.json"), (ContentFile{HASH, 10}));
  EXPECT_EQ(r.files.at("bank/bank.json"), (ContentFile{HASH, 0}));
}

TEST_F(SignedCatalogTest, EnvelopeFaultsGiveTheirMessages) {
  const Json good = envelopeOf(goodPayload());
  // Works on a copy of the good envelope, so one case's change cannot leak into the next.
  auto with = [&](const std::function<void(Json&)>& change) {
    Json e = good;
    change(e);
    return e;
  };
  // Decodes, flips the lowest bit of one byte and encodes again. The result is still proper
  // Base64, so the refusal must come from the signature check and not from decoding. The offset
  // must lie within the decoded bytes.
  auto flipBase64Byte = [](const std::string& b64, std::size_t at) {
    std::string raw(b64.size(), '\0');
    size_t len = 0;
    // Decoded data is shorter than its Base64 text, so a buffer of the text's length is big
    // enough; the true length comes back in len.
    sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), b64.data(), b64.size(), nullptr, &len,
                      nullptr, sodium_base64_VARIANT_ORIGINAL);
    raw.resize(len);
    raw[at] = static_cast<char>(raw[at] ^ 1);
    return base64(raw);
  };
  std::string payloadText = good["payload"].get<std::string>();
  // A decoder that skips white space would get the original bytes back and accept them. The case
  // therefore pins strict decoding.
  std::string withBreak = payloadText.substr(0, 8) + "\n" + payloadText.substr(8);

  struct Case {
    const char* name;
    std::string bytes;
    std::string message;
  };
  // The messages reveal the stages: JSON, then format, then key id, then signature. A signature of
  // 64 bytes encodes to 88 characters ending in two padding signs, so cutting two characters in
  // the unpadded case removes just the padding.
  const Case cases[] = {
      {"not JSON", "{\"format\":", "catalog is not JSON"},
      {"array", "[1,2]", "catalog is not JSON"},
      {"format 2", with([](Json& e) { e["format"] = 2; }).dump(), "catalog format not supported"},
      {"format as string", with([](Json& e) { e["format"] = "1"; }).dump(), "catalog format not supported"},
      {"no format", with([](Json& e) { e.erase("format"); }).dump(), "catalog format not supported"},
      {"unknown key id", with([](Json& e) { e["key"] = "k2"; }).dump(), "unknown signing key"},
      {"key not a string", with([](Json& e) { e["key"] = 1; }).dump(), "unknown signing key"},
      {"flipped payload byte", with([&](Json& e) { e["payload"] = flipBase64Byte(payloadText, 5); }).dump(), "bad signature"},
      {"flipped signature byte", with([&](Json& e) { e["sig"] = flipBase64Byte(e["sig"].get<std::string>(), 3); }).dump(), "bad signature"},
      {"line break in Base64", with([&](Json& e) { e["payload"] = withBreak; }).dump(), "bad signature"},
      {"unpadded Base64", with([&](Json& e) { std::string s = e["sig"]; e["sig"] = s.substr(0, s.size() - 2); }).dump(), "bad signature"},
      {"signature missing", with([](Json& e) { e.erase("sig"); }).dump(), "bad signature"},
      {"signed by another key", signedEnvelope(goodPayload(), SigningKey(8)), "bad signature"},
  };
  for (const auto& c : cases) EXPECT_EQ(messageOf([&] { ContentCatalog::verify(c.bytes, keys); }), c.message) << c.name;

  EXPECT_EQ(messageOf([&] { ContentCatalog::verify(good.dump(), {}); }), "unknown signing key");
  // A configured key that cannot be used counts as not being there. This one is not Base64, and
  // the next decodes to 9 bytes where an Ed25519 public key has 32.
  EXPECT_EQ(messageOf([&] { ContentCatalog::verify(good.dump(), {{"k1", "not base64!"}}); }), "unknown signing key");
  EXPECT_EQ(messageOf([&] { ContentCatalog::verify(good.dump(), {{"k1", base64("short key")}}); }), "unknown signing key");
}

TEST_F(SignedCatalogTest, PayloadAndReleaseFaultsGiveTheirMessages) {
  auto payloadWith = [](const std::function<void(Json&)>& change) {
    Json p = goodPayload();
    change(p);
    return p;
  };
  // Changes the first release of alto inside a fresh payload, leaving the rest valid.
  auto releaseWith = [&](const std::function<void(Json&)>& change) {
    return payloadWith([&](Json& p) { change(p["mods"]["alto"][0]); });
  };
  // Adds a file whose hash and size are fine, so that only its path can be refused.
  auto withPath = [&](const std::string& path) {
    return releaseWith([&](Json& r) { r["files"][path] = {{"sha256", HASH}, {"size", 1}}; });
  };
  // The reverse of withPath: the path x.bin is acceptable and the entry under it is what varies.
  auto withEntry = [&](const Json& entry) { return releaseWith([&](Json& r) { r["files"]["x.bin"] = entry; }); };

  Json manyReleases = Json::array();
  // One more than the 20 releases a mod may have. Each is valid alone, so only the count is wrong.
  for (int i = 0; i < 21; ++i) manyReleases.push_back(goodRelease());
  Json manyFiles = Json::object();
  // 2000 files are allowed, and the manifest added below makes 2001. Including it rules out a
  // refusal for a missing manifest.
  for (int i = 0; i < 2000; ++i) manyFiles["f" + std::to_string(i)] = {{"sha256", HASH}, {"size", 1}};
  manyFiles["manifest.json"] = {{"sha256", HASH}, {"size", 1}};

  struct Case {
    const char* name;
    Json payload;
    std::string message;
  };
  // Numeric cases sit just past their limits: 21 characters for a version, 201 for a path, five
  // path pieces, 400,000,001 bytes. Messages about a mod name its id, and those about a path or
  // entry repeat the offending path.
  const Case cases[] = {
      {"payload not an object", Json::array({1}), "bad payload"},
      {"payload format 2", payloadWith([](Json& p) { p["format"] = 2; }), "bad payload"},
      {"serial 0", payloadWith([](Json& p) { p["serial"] = 0; }), "bad payload"},
      {"serial as string", payloadWith([](Json& p) { p["serial"] = "7"; }), "bad payload"},
      {"no channel", payloadWith([](Json& p) { p.erase("channel"); }), "bad payload"},
      {"mod id with a dot", payloadWith([](Json& p) { p["mods"]["al.to"] = Json::array(); }), "bad sax al.to"},
      {"21 releases", payloadWith([&](Json& p) { p["mods"]["alto"] = manyReleases; }), "bad sax alto"},
      {"releases not an array", payloadWith([](Json& p) { p["mods"]["alto"] = Json::object(); }), "bad sax alto"},
      {"release not an object", payloadWith([](Json& p) { p["mods"]["alto"] = Json::array({1}); }), "bad sax alto"},
      {"21-character version", releaseWith([](Json& r) { r["version"] = std::string(21, '1'); }), "alto: no version"},
      {"empty version", releaseWith([](Json& r) { r["version"] = ""; }), "alto: no version"},
      {"version a number", releaseWith([](Json& r) { r["version"] = 1; }), "alto: no version"},
      {"engine 0", releaseWith([](Json& r) { r["engine"] = 0; }), "alto: no engine level"},
      {"no files", releaseWith([](Json& r) { r["files"] = Json::object(); }), "alto: no files"},
      {"2001 files", releaseWith([&](Json& r) { r["files"] = manyFiles; }), "alto: no files"},
      {"five pieces", withPath("a/b/c/d/e"), "alto: bad path a/b/c/d/e"},
      {"leading dot", withPath("bank/.hidden"), "alto: bad path bank/.hidden"},
      {"dot-dot", withPath("../x"), "alto: bad path ../x"},
      {"doubled slash", withPath("bank//x"), "alto: bad path bank//x"},
      {"trailing slash", withPath("bank/"), "alto: bad path bank/"},
      {"leading slash", withPath("/x"), "alto: bad path /x"},
      {"space", withPath("a b"), "alto: bad path a b"},
      {"non-ASCII letter", withPath("\xC3\xA9t\xC3\xA9"), "alto: bad path \xC3\xA9t\xC3\xA9"},
      {"201 characters", withPath(std::string(201, 'x')), "alto: bad path " + std::string(201, 'x')},
      {"upper-case hash", withEntry({{"sha256", std::string(64, 'A')}, {"size", 1}}), "alto: bad entry x.bin"},
      {"short hash", withEntry({{"sha256", std::string(63, 'a')}, {"size", 1}}), "alto: bad entry x.bin"},
      {"size -1", withEntry({{"sha256", HASH}, {"size", -1}}), "alto: bad entry x.bin"},
      {"size over limit", withEntry({{"sha256", HASH}, {"size", 400000001}}), "alto: bad entry x.bin"},
      {"entry not an object", withEntry("x"), "alto: bad entry x.bin"},
      {"manifest only in a subfolder", releaseWith([](Json& r) {
         // The entry itself is valid, but manifest.json is looked up by its full path, so one in a
         // subfolder does not satisfy the rule.
         r["files"] = {{"sub/manifest.json", {{"sha256", HASH}, {"size", 1}}}};
       }), "alto: no manifest.json"},
  };
  for (const auto& c : cases) EXPECT_EQ(verifyPayload(c.payload), c.message) << c.name;
}

TEST_F(SignedCatalogTest, LimitsAndLenientNumbersAreAccepted) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
  };
  // The same limits from the inside: 20, 200, four pieces and 400,000,000 bytes all pass. Numbers
  // are read leniently here, so an engine of 1.9 and a serial of true are accepted, while the
  // store's state.json refuses fractions and booleans.
  const Case cases[] = {
      {"no mods", [](Json& p) { p.erase("mods"); }},
      {"mods not an object", [](Json& p) { p["mods"] = 3; }},
      {"empty release list", [](Json& p) { p["mods"]["tenor"] = Json::array(); }},
      {"20-character version", [](Json& p) { p["mods"]["alto"][0]["version"] = std::string(20, '1'); }},
      {"200-character path", [](Json& p) { p["mods"]["alto"][0]["files"][std::string(200, 'x')] = {{"sha256", HASH}, {"size", 1}}; }},
      {"four pieces", [](Json& p) { p["mods"]["alto"][0]["files"]["a/b/c/d"] = {{"sha256", HASH}, {"size", 1}}; }},
      {"sizes 0 and 400000000", [](Json& p) { p["mods"]["alto"][0]["files"]["big"] = {{"sha256", HASH}, {"size", 400000000}}; }},
      {"fractional engine", [](Json& p) { p["mods"]["alto"][0]["engine"] = 1.9; }},
      {"serial given as true", [](Json& p) { p["serial"] = true; }},
      {"a mod member is ignored", [](Json& p) { p["mods"]["alto"][0]["mod"] = "tenor"; }},
  };
  for (const auto& c : cases) {
    Json p = goodPayload();
    c.change(p);
    EXPECT_EQ(verifyPayload(p), "(accepted)") << c.name;
  }

  Json p = goodPayload();
  // Both members are optional, and leaving them out gives empty values instead of an error.
  p.erase("mods");
  p.erase("published");
  ContentCatalog c = ContentCatalog::verify(signedEnvelope(p, key), keys);
  EXPECT_TRUE(c.mods.empty());
  EXPECT_EQ(c.published, "");

  p = goodPayload();
  p["mods"]["alto"][0]["mod"] = "tenor";
  // The mod id comes from the key in the mods object; a mod member inside the release cannot
  // override it.
  EXPECT_EQ(ContentCatalog::verify(signedEnvelope(p, key), keys).mods.at("alto")[0].mod, "alto");
}

TEST(ContentReleaseTest, VersionCountsUserPerceivedCharacters) {
  // 20 letters each with a combining accent: 40 code points, 20 characters.
  std::string version;
  // Each round adds three bytes, so the version is 60 bytes long. Counting bytes or code points
  // would refuse it, and the plain letter added later makes 21 characters and is refused.
  for (int i = 0; i < 20; ++i) version += "e\xCC\x81";
  Json r = goodRelease(version);
  EXPECT_EQ(ContentRelease::fromJson("alto", r).version, version);
  r["version"] = version + "e";
  EXPECT_THROW(ContentRelease::fromJson("alto", r), ContentError);
}

TEST(ContentReleaseTest, JsonFormIsCompactWithSortedKeysAndReadsBack) {
  ContentRelease r = ContentRelease::fromJson("alto", goodRelease("2.1", 3));
  std::string text = r.json().dump();
  // The whole text is compared, which pins key order and spacing as well as the values. The mod id
  // is written too, although reading takes it from the caller.
  EXPECT_EQ(text, "{\"engine\":3,\"files\":{\"bank/bank.json\":{\"sha256\":\"" + HASH +
                      "\",\"size\":0},\"manifest.json\":{\"sha256\":\"" + HASH +
                      "\",\"size\":10}},\"mod\":\"alto\",\"version\":\"2.1\"}");
  EXPECT_EQ(ContentRelease::fromJson("alto", Json::parse(text)), r);
  ContentRelease other = r;
  // Equality has to reach down to a single file's size: 10 against 11 is enough to make two
  // releases differ.
  other.files["manifest.json"].size = 11;
  EXPECT_NE(other, r);
}

TEST(ContentReleaseTest, HashRule) {
  // The other three each break one condition: upper-case letters, a g in the last place, and 65
  // digits instead of 64.
  EXPECT_TRUE(ContentRelease::isHash("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(ContentRelease::isHash("0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(ContentRelease::isHash("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdeg"));
  EXPECT_FALSE(ContentRelease::isHash(std::string(65, 'a')));
}

TEST(ContentCatalogBestTest, NewestAllowedReleaseWithTiesKeepingTheFirst) {
  auto release = [](const std::string& v, std::int64_t engine) {
    return ContentRelease::fromJson("alto", goodRelease(v, engine));
  };
  ContentCatalog c;
  // At engine level 1, version 2.0 is out of reach because it needs 2, so 1.5 wins although it is
  // listed last. At level 2, version 2.0 wins from the middle, so position does not decide.
  c.mods["alto"] = {release("1.0", 1), release("2.0", 2), release("1.5", 1)};
  // 1.0 and 1.0.0 compare as equal versions, and the one listed first is kept.
  c.mods["tenor"] = {release("1.0", 1), release("1.0.0", 1)};
  c.mods["soprano"] = {};
  c.mods["bari"] = {release("3.0", 5)};
  EXPECT_EQ(c.best("alto", 1)->version, "1.5");
  EXPECT_EQ(c.best("alto", 2)->version, "2.0");
  EXPECT_EQ(c.best("tenor", 1)->version, "1.0");
  // No result covers three situations: an empty release list, releases that all need a higher
  // engine (5 against 1), and a mod that the catalog does not know.
  EXPECT_FALSE(c.best("soprano", 1));
  EXPECT_FALSE(c.best("bari", 1));
  EXPECT_FALSE(c.best("missing", 1));
}

}  // namespace
}  // namespace ondrel
