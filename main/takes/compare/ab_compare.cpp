/*
 * Renders a reference phrase through a chosen style and scores the result against the recording. A
 * request is resolved to a mod, a reference and a style; the events file is then read and parsed,
 * a cache name is derived from all the inputs, and the file is rendered unless it already exists.
 * Scoring needs the finished file, so it waits for the render batch. The other methods answer
 * lookups from the mod catalog alone.
 */
#include "takes/compare/ab_compare.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/json_read.h"
#include "content/mods/mod_catalog.h"
#include "model/core_error.h"
#include "model/style_store.h"
#include "engine/events/event_list.h"
#include "host/offline/render_offline.h"
#include "takes/cache/cache_names.h"
#include "takes/cache/style_signature.h"
#include "takes/compare/audio_compare.h"
#include "takes/render/cached_render.h"
#include "takes/render/render_pool.h"

namespace ondrel {

namespace fs = std::filesystem;

namespace {

constexpr double kReferenceTail = 1.5;

// The whole file, read once: these bytes are parsed and hashed. Only a
// regular file is opened (a FIFO placed in a mod would hang the request).
std::string readEventsFile(const fs::path& path) {
  // Opening a FIFO for reading would block until a writer appears; O_NONBLOCK makes the call
  // return at once so the type can be checked.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), path.string());
  std::string bytes;
  struct stat st {};
  // Checking the open descriptor, not the path, ensures that the file tested is the file read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw std::system_error(EINVAL, std::generic_category(), path.string());
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      throw std::system_error(err, std::generic_category(), path.string());
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

struct ReferencePhrase {
  Json events;
  Json settings;
};

constexpr const char* kBrokenReference = "file events của bản tham chiếu hỏng";

// Accepts two layouts: a bare array of events, or an object with "events" and optional "settings".
// The result starts from the default settings, so a file needs to name only those it changes. A
// "settings" member that is not an object is ignored, while unusable events throw.
ReferencePhrase referencePhrase(const Json& doc) {
  const CoreError broken(kBrokenReference);
  ReferencePhrase out{Json::array(), AbCompare::defaultReferenceSettings()};
  const Json* settings = nullptr;
  if (doc.is_array()) {
    out.events = doc;
  } else if (doc.is_object()) {
    const Json* events = jsonMember(doc, "events");
    if (!events || !events->is_array()) throw broken;
    for (const Json& e : *events)
      if (!e.is_object()) throw broken;
    out.events = *events;
    settings = jsonMember(doc, "settings");
  } else {
    throw broken;
  }
  if (settings && settings->is_object())
    for (auto it = settings->begin(); it != settings->end(); ++it) out.settings[it.key()] = it.value();
  return out;
}

Json memberOrNull(const Json& obj, const char* key) {
  const Json* v = jsonMember(obj, key);
  return v ? *v : Json(nullptr);
}

}  // namespace

AbCompare::AbCompare(RenderServices services, fs::path replays, Active active, std::string buildTag)
    : services_(services), replays_(std::move(replays)), active_(std::move(active)), buildTag_(std::move(buildTag)) {}

Json AbCompare::defaultReferenceSettings() {
  // nlohmann::json makes an object from a braced list when every element is a pair starting with a
  // string.
  return Json{{"breathCC", -1},         {"biteCC", -1},           {"transpose", 0}, {"breathGamma", 1},
              {"speakThreshold", 0.1},  {"breathThreshold", 0.02}, {"bendRange", 2}, {"breathRiseMs", 6}};
}

Json AbCompare::abReferencesJSON(const std::optional<std::string>& mod) const {
  // The controller's callback is asked only when the request names no mod; an unset callback
  // counts as an empty id.
  const std::string id = mod ? *mod : (active_.modId ? active_.modId() : std::string());
  const auto m = services_.mods.get(id);
  Json doc = {{"mod", m ? Json(m->id) : Json(nullptr)}, {"references", Json::array()}};
  // An unknown mod is no error here: the answer has a null "mod" and an empty list, whereas
  // abRender throws.
  if (!m) return doc;
  const Json summary = m->summary();
  if (const Json* refs = jsonMember(summary, "references"); refs && refs->is_array()) {
    // Each entry is copied so that a url can be added without touching the summary. An entry
    // without a text id is still listed, but gets no url.
    for (Json entry : *refs) {
      if (const Json* rid = jsonMember(entry, "id"); rid && rid->is_string())
        entry["url"] = "/refs/" + m->id + "/" + rid->get<std::string>() + ".wav";
      doc["references"].push_back(std::move(entry));
    }
  }
  return doc;
}

Json AbCompare::abRender(const std::optional<std::string>& modArg, const std::string& refId,
                         const std::optional<std::string>& styleArg, const std::string& /*source*/) {
  const std::string modId = modArg ? *modArg : (active_.modId ? active_.modId() : std::string());
  const auto mod = services_.mods.get(modId);
  if (!mod) throw CoreError("không có dòng sax này");
  const ModReference* ref = nullptr;
  for (const ModReference& r : mod->references) {
    if (r.id == refId) {
      ref = &r;
      break;
    }
  }
  if (!ref) throw CoreError("dòng " + mod->name + " không có bản thu tham chiếu '" + refId + "'");

  std::string styleId;
  if (styleArg) {
    styleId = *styleArg;
  } else {
    // Without a requested style, the active one is used if it belongs to this mod, then the mod's
    // default. If neither applies the id stays empty and goes to the same check as a requested
    // one.
    const std::string activeStyle = active_.styleID ? active_.styleID() : std::string();
    const auto a = services_.profiles.get(activeStyle);
    if (a && a->modId == mod->id) styleId = activeStyle;
    else if (mod->defaultStyle) styleId = *mod->defaultStyle;
  }
  const auto style = services_.profiles.get(styleId);
  // The mod is compared even for an explicitly requested style, since the phrase must be played
  // through its own mod.
  if (!style || style->modId != mod->id) throw CoreError("style phải thuộc dòng " + mod->name);

  // The same bytes feed the parser and the hash, so the key matches what is rendered even if the
  // file on disk changes meanwhile.
  const std::string bytes = readEventsFile(ref->events);
  const auto doc = parseJson(bytes);
  if (!doc) throw CoreError(kBrokenReference);
  const ReferencePhrase phrase = referencePhrase(*doc);
  const EventList events = toEvents(phrase.events, kOfflineRate);
  // The render runs past the last event by the tail: a 10 s phrase gives 11.5 s of audio.
  const double seconds = events.seconds + kReferenceTail;

  // Whatever can change the sound has to enter this key, or an outdated render would be served.
  // The settings are hashed after merging, so a changed default also gives a new name.
  const std::string key = fnv({mod->id, mod->version, ref->id, styleSignature(*style, services_.profiles, services_.mods),
                               valueText(phrase.settings), buildTag_},
                              bytes);
  // The tokens keep the name readable but may coincide for different ids; the hash tells mods and
  // references apart. The style's id is not hashed, only its values, so equal styles differ here
  // by their token.
  const fs::path file =
      replays_ / ("ab__" + token(mod->id) + "__" + token(ref->id) + "__" + token(style->id) + "__" + key + ".wav");

  bool cached = false;
  RenderBatch batch;
  // The job holds references to locals of this function, so wait must come before they are read or
  // go out of scope.
  batch.add([&] {
    cached = renderCached(file, [&](const fs::path& partial) {
      renderThroughStyle(services_, events.events, seconds, *style, phrase.settings, partial);
    });
  });
  batch.wait();

  // Both files are analysed again on each request, cached render or not. The score is null when
  // either cannot be analysed.
  const auto score = AudioCompare::timbreScore(ref->audio, file);
  return Json{
      {"ok", true},
      {"mod", mod->id},
      {"reference", ref->id},
      {"style", style->id},
      {"style_name", style->name},
      {"cached", cached},
      {"real",
       {{"url", "/refs/" + mod->id + "/" + ref->id + ".wav"},
        {"title", ref->title},
        {"license", memberOrNull(ref->json, "license")},
        {"source", memberOrNull(ref->json, "source")}}},
      {"sim", {{"url", "/replays/" + file.filename().string()}, {"file", file.string()}}},
      {"score", score ? *score : Json(nullptr)},
  };
}

// An unknown mod or reference gives an empty result; whether the audio file exists is not checked
// here.
std::optional<fs::path> AbCompare::referenceAudioPath(const std::string& modId, const std::string& refId) const {
  const auto mod = services_.mods.get(modId);
  if (!mod) return std::nullopt;
  for (const ModReference& r : mod->references)
    if (r.id == refId) return r.audio;
  return std::nullopt;
}

std::optional<fs::path> AbCompare::modImagePath(const std::string& id) const {
  // The id's form is checked before the catalog is asked.
  if (!ModManifest::validID(id)) return std::nullopt;
  const auto mod = services_.mods.get(id);
  if (!mod) return std::nullopt;
  return mod->imageFile;
}

}  // namespace ondrel
