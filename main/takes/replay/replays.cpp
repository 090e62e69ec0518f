/*
 * Lists recorded captures, renders them again through chosen styles, and exports such a render as
 * a WAV. replayRender reads the capture once, shifts its events to sample times, and hands one job
 * per distinct output file to a RenderBatch. Each job goes through renderCached, so a file whose
 * name already exists is reused. replayExport builds on replayRender with a single style and
 * copies the result to the exports folder under an unused name. The two path lookups at the end
 * resolve requested names to WAV files in the replay and capture folders.
 */
#include "takes/replay/replays.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <memory>
#include <set>
#include <system_error>

#include "common/bounded_read.h"
#include "common/json_read.h"
#include "common/numbers.h"
#include "common/url_path.h"
#include "content/mods/bank_cache.h"
#include "content/mods/mod_catalog.h"
#include "model/change_log.h"
#include "model/core_error.h"
#include "model/json_format.h"
#include "model/style_store.h"
#include "host/offline/render_offline.h"
#include "settings/apply_result.h"
#include "settings/config.h"
#include "settings/options.h"
#include "takes/cache/cache_names.h"
#include "takes/cache/style_signature.h"
#include "takes/capture/capture_reader.h"
#include "takes/files/file_facts.h"
#include "takes/render/cached_render.h"
#include "takes/render/render_pool.h"

namespace ondrel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogSuffix = ".midi.jsonl";
// Given in place of a style id, this renders the capture with the settings saved beside it and
// needs no stored style.
constexpr std::string_view kAsPlayed = "@capture";

// The `t` of one log line; 0 when the line is no object with a numeric t.
double lineTime(std::string_view line) {
  // Failure gives 0 instead of an exception, so a damaged first or last line changes the listed
  // times but keeps the capture in the list.
  const auto doc = parseJson(line);
  if (!doc) return 0;
  return memberNumber(*doc, "t").value_or(0);
}

struct LogSummary {
  std::int64_t messages = 0;
  double first = 0;
  double last = 0;
};

// Counts the lines that are not empty but parses just the first and last, which keeps listing long
// captures cheap. Lines in between are counted without checking that they are valid JSON.
LogSummary summarise(const fs::path& log, std::uintmax_t size) {
  LogSummary s;
  if (size >= kCaptureMaxBytes) return s;  // listed without reading
  std::optional<std::string> read;
  try {
    read = readRegularFile(log, kCaptureMaxBytes - 1);
  } catch (const std::system_error&) {
    return s;
  }
  if (!read) return s;
  const std::string& data = *read;
  std::string_view first, last;
  for (std::size_t pos = 0; pos < data.size();) {
    // find returns npos when the last line has no newline, and min turns that into the end of the
    // data. For "a\n\nb" the pieces are "a" at 0 and "b" at 3; the empty one at 2 is skipped,
    // giving 2 messages.
    const std::size_t end = std::min(data.find('\n', pos), data.size());
    if (end > pos) {
      const std::string_view piece(data.data() + pos, end - pos);
      if (s.messages == 0) first = piece;
      last = piece;
      ++s.messages;
    }
    pos = end + 1;
  }
  if (s.messages > 0) {
    // The views point into read, so they must be parsed before this function returns.
    s.first = lineTime(first);
    s.last = lineTime(last);
  }
  return s;
}

std::string captureMediaURL(const std::string& name) { return "/captures/" + percentEncodePath(name + ".wav"); }

// Copies `from` into the first free <stem>.wav, <stem>-2.wav … of `dir`,
// created exclusively so no existing file is ever replaced.
fs::path copyToFreeName(const fs::path& from, const fs::path& dir, const std::string& stem) {
  for (int n = 1;; ++n) {
    const fs::path to = dir / (n == 1 ? stem + ".wav" : stem + "-" + formatInt(n) + ".wav");
    // O_EXCL makes the check and the creation one step, so two exports running at once can't
    // choose the same name. EEXIST moves on to the next number; any other error, such as a missing
    // folder, is thrown.
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) throw std::system_error(errno, std::generic_category(), to.string());
    ::close(fd);
    try {
      // Overwriting is needed because the open above has already created an empty file as the
      // reservation. If the copy fails, that reservation is removed so the name becomes free
      // again.
      fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    } catch (...) {
      std::error_code ignored;
      fs::remove(to, ignored);
      throw;
    }
    return to;
  }
}

}  // namespace

Replays::Replays(RenderServices services, ChangeLog& log, Folders folders, Hooks hooks, std::string buildTag)
    : services_(services), log_(log), folders_(std::move(folders)), hooks_(std::move(hooks)),
      buildTag_(std::move(buildTag)) {}

// Each "*.midi.jsonl" file gives one entry; the audio and settings files beside it are optional
// and merely reported. A folder that can't be opened gives an empty list, and an error midway
// keeps the entries gathered so far.
Json Replays::capturesListJSON() const {
  struct Item {
    std::string created;
    Json entry;
  };
  std::vector<Item> items;
  std::error_code ec;
  for (fs::directory_iterator it(folders_.captures, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (!file.ends_with(kLogSuffix)) continue;
    // "take1.midi.jsonl" gives "take1", the stem shared by "take1.wav" and "take1.settings.json".
    const std::string name = file.substr(0, file.size() - kLogSuffix.size());
    // A separate error code, because an error in ec would end the whole listing; here a failed
    // size lookup costs only the one entry its byte count.
    std::error_code sizeError;
    const std::uintmax_t size = it->file_size(sizeError);
    const LogSummary log = summarise(it->path(), sizeError ? 0 : size);
    const auto settings = captureSettings(folders_.captures, name);
    const Json* profile = settings ? jsonMember(*settings, "profile") : nullptr;
    const Json* mod = settings ? jsonMember(*settings, "mod") : nullptr;
    const bool hasAudio = fs::exists(folders_.captures / (name + ".wav"));
    const std::string created = iso8601(fileCreated(it->path()).value_or(std::chrono::system_clock::now()));
    Json entry = {
        {"name", name},
        {"midi", it->path().string()},
        {"messages", log.messages},
        {"seconds", jnum(std::max(log.last - log.first, 0.0), 10)},
        {"start_s", jnum(log.first, 100)},
        {"bytes", sizeError ? 0 : size},
        {"empty", log.messages == 0},
        {"created", created},
        {"profile", profile ? *profile : Json(nullptr)},
        {"mod", mod ? *mod : Json("alto")},
        {"has_audio", hasAudio},
        {"audio_url", hasAudio ? Json(captureMediaURL(name)) : Json(nullptr)},
        {"settings", fs::exists(folders_.captures / (name + ".settings.json"))},
    };
    items.push_back({created, std::move(entry)});
  }
  // Descending order of the creation text, with equal texts kept in the order the folder gave
  // them.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.created > b.created; });
  Json list = Json::array();
  for (Item& i : items) list.push_back(std::move(i.entry));
  return Json{{"folder", folders_.captures.string()}, {"captures", std::move(list)}};
}

// Any failure ends the whole request with an exception: there is no reply with part of the
// renders. Files finished before the failure stay in the replays folder, where a later request can
// reuse them.
Json Replays::replayRender(const std::string& capture, const std::vector<std::string>& styles, bool trim,
                           const std::string& source) {
  using Clock = std::chrono::steady_clock;
  const auto url = capturePath(folders_.captures, capture);
  if (!url) throw CoreError("không có capture '" + capture + "'");
  if (styles.empty() || styles.size() > kMaxStyles) throw CoreError("chọn 1–8 style");
  const Capture cap = readCapture(*url);
  if (cap.events.empty()) throw CoreError(kCaptureHasNoMessages);

  // Trimming moves the start to kLeadIn seconds before the first message, but never before time 0,
  // so a capture that begins sooner than that keeps its original start.
  const double offset = trim ? std::max(cap.first - kLeadIn, 0.0) : 0.0;
  // When trimming takes effect, the length is last - first + kLeadIn + kTail, cut off at
  // kMaxSeconds.
  const double seconds = std::min(cap.last - offset + kTail, kMaxSeconds);
  auto events = std::make_shared<std::vector<Ev>>();
  events->reserve(cap.events.size());
  for (const CaptureEvent& e : cap.events) {
    // Seconds become sample positions counted from offset: a message 0.5 s after it lands on
    // sample 24000 at 48 kHz.
    events->push_back(Ev{saturateToInt64((e.t - offset) * kOfflineRate), e.kind, e.a, e.b});
  }

  const auto settings = captureSettings(folders_.captures, capture);
  // Device values come from the capture's saved settings when they form an object, otherwise from
  // the live settings, or from nothing when no hook is set. With the live fallback, changed device
  // settings can therefore lead to a new file for the same capture and style.
  const Json* saved = settings ? jsonMember(*settings, "values") : nullptr;
  const Json fallbackValues =
      saved && saved->is_object() ? *saved : (hooks_.liveValues ? hooks_.liveValues() : Json::object());
  Json device = Json::object();
  if (fallbackValues.is_object())
    for (auto it = fallbackValues.begin(); it != fallbackValues.end(); ++it)
      if (DEVICE_KEYS.contains(it.key())) device[it.key()] = it.value();
  const std::string deviceText = valueText(device);
  const std::string captureHash = fnv({}, cap.data);
  const std::string trimFlag = trim ? "true" : "false";

  struct Entry {
    Json json;
    Clock::time_point handed;
    bool repeat = false;  // the same file as an earlier entry: its turn finds that one's render
  };
  // Sized up front and never resized, since each job keeps a reference to its entry.
  std::vector<Entry> entries(styles.size());
  std::set<fs::path> requested;
  // Declared after entries so that it is destroyed first: if an exception leaves this function,
  // the destructor waits for the jobs while the entries they write to still exist.
  RenderBatch batch;
  // Once a failure is known, no further styles are prepared, because wait will throw in any case.
  for (std::size_t i = 0; i < styles.size() && !batch.failed(); ++i) {
    const std::string& id = styles[i];
    try {
      Entry& entry = entries[i];
      if (id == kAsPlayed) {
        if (!saved || !saved->is_object()) throw CoreError("capture này không có file cài đặt (.settings.json)");
        const Json* modMember = jsonMember(*settings, "mod");
        const std::string modId = modMember && modMember->is_string() ? modMember->get<std::string>() : "alto";
        const auto mod = services_.mods.get(modId);
        if (!mod || !mod->ready()) throw CoreError("capture được chơi bằng dòng sax '" + modId + "' chưa cài");
        // Everything that should lead to a different file goes into the key: the capture's data,
        // the saved values, the mod and its version, trimming and the build tag. A change in one
        // of them selects a new name instead of overwriting the old file.
        const std::string key = fnv({captureHash, valueText(*saved), mod->id, mod->version, trimFlag, buildTag_});
        const fs::path file = folders_.replays / (token(capture) + "__asplayed__" + key + ".wav");
        const Json* profile = jsonMember(*settings, "profile");
        entry.json = {{"style", std::string(kAsPlayed)},
                      {"name", "Như lúc chơi (" +
                                   (profile && profile->is_string() ? profile->get<std::string>() : std::string("?")) +
                                   ")"},
                      {"modId", mod->id},
                      {"mod_name", mod->name},
                      {"url", "/replays/" + file.filename().string()},
                      {"file", file.string()}};
        // The same file asked for twice is queued once. Without this, the second job would occupy
        // a worker just to wait for the first one's claim.
        if (!requested.insert(file).second) {
          entry.repeat = true;
          continue;
        }
        Json values = Json::object();
        for (auto it = saved->begin(); it != saved->end(); ++it)
          if (it.key() != "monitorVolume" && it.key() != "bufferFrames") values[it.key()] = it.value();
        // Taken before queueing, so render_ms includes the time spent waiting for a free worker or
        // for another request's claim.
        entry.handed = Clock::now();
        batch.add([this, &entry, file, mod = *mod, values, events, seconds] {
          const bool cached = renderCached(file, [&](const fs::path& partial) {
            auto cfg = std::make_shared<Config>();
            cfg->apply(values);
            // The bank is fetched inside the callback, so a file already in the cache needs no
            // bank at all.
            renderOffline(services_.banks.get(mod), cfg, *events, seconds, partial);
          });
          entry.json["cached"] = cached;
          entry.json["render_ms"] =
              std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - entry.handed).count();
        });
      } else {
        const auto style = services_.profiles.get(id);
        if (!style) throw CoreError("không có style '" + id + "'");
        // The style enters through its signature, and the device values through deviceText, so
        // editing either selects another file.
        const std::string key =
            fnv({captureHash, styleSignature(*style, services_.profiles, services_.mods), deviceText, trimFlag, buildTag_});
        const fs::path file = folders_.replays / (token(capture) + "__" + token(id) + "__" + key + ".wav");
        // A missing mod is no error yet; its id stands in for the name. renderThroughStyle throws
        // for it later, and only when the file is not already cached.
        const auto mod = services_.mods.get(style->modId);
        entry.json = {{"style", id},
                      {"name", style->name},
                      {"modId", style->modId},
                      {"mod_name", mod ? mod->name : style->modId},
                      {"url", "/replays/" + file.filename().string()},
                      {"file", file.string()}};
        if (!requested.insert(file).second) {
          entry.repeat = true;
          continue;
        }
        entry.handed = Clock::now();
        batch.add([this, &entry, file, style = *style, device, events, seconds] {
          const bool cached = renderCached(file, [&](const fs::path& partial) {
            renderThroughStyle(services_, *events, seconds, style, device, partial);
          });
          entry.json["cached"] = cached;
          entry.json["render_ms"] =
              std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - entry.handed).count();
        });
      }
    } catch (...) {
      // Recorded instead of thrown, so that the failure takes its place after the jobs already
      // queued. If an earlier style also fails, wait reports that one.
      batch.fail(std::current_exception());
    }
  }
  // Throws if any style failed, so past this point each entry is either a repeat or has its
  // "cached" and "render_ms" set by its job.
  batch.wait();

  Json renders = Json::array();
  bool rendered = false;
  for (Entry& e : entries) {
    if (e.repeat) {
      // The earlier entry for this file carries the real result. For styles {A, A} with no file
      // yet, the first reports cached false and the second true with 0 ms.
      e.json["cached"] = true;
      e.json["render_ms"] = 0;
    }
    rendered = rendered || !e.json.at("cached").get<bool>();
    renders.push_back(std::move(e.json));
  }
  // A request served wholly from the cache leaves no entry in the change log. When at least one
  // file was new, the count covers all entries, cached ones included.
  if (rendered) {
    log_.add(source, "", "Đã dựng lại capture " + capture + " qua " + formatInt(static_cast<std::int64_t>(renders.size())) +
                             " style");
  }
  const fs::path audio = folders_.captures / (capture + ".wav");
  return Json{
      {"ok", true},
      {"capture", capture},
      {"offset_s", jnum(offset, 1000)},
      {"seconds", jnum(seconds, 10)},
      {"messages", cap.lines},
      {"renders", std::move(renders)},
      {"original", fs::exists(audio) ? Json{{"url", captureMediaURL(capture)}, {"file", audio.string()}}
                                     : Json(nullptr)},
  };
}

// Uses the same cache as a normal replay, always trimmed, so exporting a style just heard with
// trimming can reuse that file. A new render is logged by replayRender, and the export then adds
// its own entry.
Json Replays::replayExport(const std::string& capture, const std::string& style, const std::string& source) {
  const Json reply = replayRender(capture, {style}, true, source);
  // These pointers refer into reply, which has to stay alive until the copy is made.
  const Json* renders = jsonMember(reply, "renders");
  const Json* first = renders && renders->is_array() && !renders->empty() ? &(*renders)[0] : nullptr;
  const auto file = first ? memberString(*first, "file") : std::nullopt;
  if (!file) throw CoreError("không dựng được");
  fs::create_directories(folders_.exports);
  const std::string label = memberString(*first, "name").value_or(style);
  const std::string stem = hooks_.safeName(capture + " - " + label, token(capture));
  // Exporting the same take again produces "<stem>-2.wav" and leaves the first export untouched.
  const fs::path to = copyToFreeName(*file, folders_.exports, stem);
  log_.add(source, "", "Đã xuất WAV " + to.filename().string());
  return Json{{"ok", true}, {"file", to.string()}, {"name", to.filename().string()}};
}

std::optional<fs::path> Replays::replayFilePath(std::string_view name) const {
  return wavFileIn(folders_.replays, name);
}

std::optional<fs::path> Replays::captureAudioPath(std::string_view name) const {
  return wavFileIn(folders_.captures, name);
}

}  // namespace ondrel
