// The content updater's set-up, the folders the mod catalog reads, the
// content status document, the checks and what a check's changes do.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>

#include "common/async_task.h"
#include "common/json_read.h"
#include "common/main_queue.h"
#include "content/mods/bank_cache.h"
#include "content/mods/mod_catalog.h"
#include "content/updates/content_config.h"
#include "content/updates/content_store.h"
#include "content/updates/content_updater.h"
#include "core/app_core.h"
#include "model/json_format.h"
#include "model/style_store.h"
#include "host/audio_host/audio_host.h"

namespace ondrel {

namespace {

constexpr std::chrono::seconds CHECK_INTERVAL{21600};
// After a failed check the next comes sooner: 5 minutes, then twice as long
// each time, at most the interval.
constexpr std::chrono::seconds RETRY_FIRST{300};

// The store keeps seconds since 2001-01-01T00:00:00Z; a value the clock
// cannot hold is clamped to its range.
std::optional<std::chrono::system_clock::time_point> checkTime(const std::optional<double>& checked) {
  using namespace std::chrono;
  if (!checked || !std::isfinite(*checked)) return std::nullopt;
  constexpr double REFERENCE_DATE_UNIX = 978307200;
  constexpr double LIMIT = 9.0e9;  // about the year 2255, inside the clock's range
  const double sinceEpoch = std::clamp(*checked + REFERENCE_DATE_UNIX, -LIMIT, LIMIT);
  return system_clock::time_point(duration_cast<system_clock::duration>(duration<double>(sinceEpoch)));
}

// http, https and file URLs, with a host for the first two.
bool parsesAsURL(const std::string& url) {
  const auto colon = url.find("://");
  if (colon == std::string::npos) return false;
  std::string scheme = url.substr(0, colon);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  const std::string rest = url.substr(colon + 3);
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  if (scheme == "file") return !rest.empty() && rest.front() == '/';
  if (scheme == "http" || scheme == "https") return !rest.empty() && rest.front() != '/';
  return false;
}

}  // namespace

std::shared_ptr<ContentUpdater> AppCore::makeContentUpdater(const Paths& paths, const std::filesystem::path& bundleMods,
                                                            const LaunchOptions& options, const EnvLookup& env,
                                                            const std::filesystem::path& resourceDir,
                                                            std::shared_ptr<HttpClient> http) {
  const auto url = env("ONDREL_CONTENT_URL");
  if (options.test && !url) return nullptr;
  const ContentConfig config = loadContentConfig(resourceDir / "info.json");
  auto store = std::make_shared<ContentStore>(paths.support() / "Content");
  std::string base = config.base;
  if (url) {
    std::string candidate = *url;
    if (candidate.empty() || candidate.back() != '/') candidate += '/';
    if (parsesAsURL(candidate)) base = candidate;
  }
  const std::string channel = env("ONDREL_CONTENT_CHANNEL").value_or(config.channel);
  auto updater = std::make_shared<ContentUpdater>(store, base, channel, bundleMods, std::move(http));
  updater->keys = config.keys;
  updater->allowExpensive = true;
  return updater;
}

std::vector<ModRoot> AppCore::modRoots(const ContentStore* content, const std::filesystem::path& resources,
                                       const Paths& paths) {
  std::vector<ModRoot> roots;
  if (content)
    if (auto dir = content->modsDir()) roots.push_back({*dir, false});
  roots.push_back({resources / "mods", true});
  roots.push_back({paths.mods(), false});
  return roots;
}

Json AppCore::contentJSON() const {
  if (!content_) return nullptr;
  const ContentStore& store = *content_->store();
  const ContentStore::State state = store.state();
  Json checked = nullptr;
  if (auto when = checkTime(state.checked)) checked = iso8601(*when);
  Json downloaded = Json::array();
  for (const auto& [id, release] : store.installed()) downloaded.push_back(id);  // the map sorts them
  return Json{{"channel", content_->channel()},
              {"serial", state.serial},
              {"published", state.published},
              {"checked", std::move(checked)},
              {"downloaded", std::move(downloaded)}};
}

void AppCore::startContentChecks() {
  if (!content_) return;
  if (!content_->configured()) {
    // Nothing is ever tried: said once, not as a failed check.
    log_.add("app", "", kContentUpdatesOff);
    return;
  }
  const std::optional<double> checked = content_->store()->state().checked;
  const double now = secondsSinceReferenceDate(std::chrono::system_clock::now());
  // A time that is not a number counts as no check at all.
  const bool fetch = !checked || !std::isfinite(*checked) || now - *checked >= static_cast<double>(CHECK_INTERVAL.count());
  runContentCheck(fetch);
  contentWork_.timer = main_->repeat(CHECK_INTERVAL, weakTask([](AppCore& self) { self.runContentCheck(true); }));
}

void AppCore::runContentCheck(bool fetch) {
  if (!content_ || !content_->configured()) return;
  startContentWork([this, fetch] {
    ContentOutcome outcome;
    try {
      ContentUpdater::Report report = content_->run(fetch);
      outcome.changed = std::move(report.changed);
      outcome.failed = std::move(report.failed);
    } catch (const std::exception& e) {
      outcome.error = e.what();
    } catch (...) {
      outcome.error = "unknown error";
    }
    main_->post(weakTask([outcome = std::move(outcome)](AppCore& self) { self.contentCheckEnded(outcome); }));
  });
}

void AppCore::contentCheckEnded(const ContentOutcome& outcome) {
  if (!outcome.changed.empty()) contentChanged(outcome.changed);
  // Each failure once: a retry that fails the same way says nothing new.
  if (!outcome.error.empty() && outcome.error != contentWork_.errorSaid)
    log_.add("app", "", "Chưa kiểm được bản âm thanh mới: " + outcome.error);
  contentWork_.errorSaid = outcome.error;
  for (const auto& [id, why] : outcome.failed) {
    const auto said = contentWork_.failuresSaid.find(id);
    if (said == contentWork_.failuresSaid.end() || said->second != why)
      log_.add("app", "", "Chưa cài được bản âm thanh mới của " + id + ": " + why);
  }
  // An error of the check itself leaves the mods' failures as they were said.
  if (outcome.error.empty()) contentWork_.failuresSaid = outcome.failed;

  const std::uint64_t generation = ++contentWork_.retryGeneration;
  if (outcome.error.empty() && outcome.failed.empty()) {
    contentWork_.retryIn = std::chrono::seconds(0);
    return;
  }
  contentWork_.retryIn = contentWork_.retryIn.count() == 0 ? RETRY_FIRST : std::min(contentWork_.retryIn * 2, CHECK_INTERVAL);
  main_->postAfter(contentWork_.retryIn, weakTask([generation](AppCore& self) {
                     if (self.contentWork_.retryGeneration == generation) self.runContentCheck(true);
                   }));
}

void AppCore::contentChanged(const std::vector<std::string>& changed) {
  if (!content_) return;
  mods_->reload(modRoots(content_->store().get(), resourceDir_, *paths_));
  styles_->reload();
  std::string names;
  for (const auto& id : changed) {
    const auto mod = mods_->get(id);
    const std::string name = mod ? memberString(mod->json, "short").value_or(mod->name) : id;
    names += (names.empty() ? "" : ", ") + name;
  }
  log_.add("app", "", "Đã cập nhật âm thanh và style: " + names);

  if (std::find(changed.begin(), changed.end(), activeModId()) == changed.end()) return;
  const std::optional<ModManifest> mod = activeMod();
  if (!mod) return;  // the engine keeps the bank it has
  const bool modified = styleModified();
  startContentWork([this, mod = *mod, modified] { hotSwap(mod, modified); });
}

void AppCore::hotSwap(const ModManifest& mod, bool modified) {
  std::shared_ptr<const Bank> bank;
  try {
    bank = banks_->get(mod);
  } catch (const std::exception&) {
    return;  // the old bank keeps playing
  }
  if (contentWork_.swapLoaded) contentWork_.swapLoaded();
  switchLockDo([&] {
    // A selection made during the load chose another mod: this bank would
    // play under that mod's style.
    if (activeModId() != mod.id) return;
    if (!modified) {
      std::optional<Style> style = styles_->get(activeStyleId());
      if (!style) {
        const auto styles = styles_->forMod(mod.id);
        if (!styles.empty()) style = styles.front();
      }
      if (style) applyStyle(*style, "app");
    }
    host_->switchBank(bank);
  });
}

bool AppCore::startContentWork(std::function<void()> work) {
  std::lock_guard guard(contentWork_.lock);
  if (contentWork_.stopped) return false;
  if (!contentWork_.threads) contentWork_.threads = std::make_unique<WorkerThreads>();
  contentWork_.threads->run(std::move(work));
  return true;
}

void AppCore::stopContentWork() {
  contentWork_.timer.reset();
  std::unique_ptr<WorkerThreads> running;
  {
    std::lock_guard guard(contentWork_.lock);
    contentWork_.stopped = true;
    running = std::move(contentWork_.threads);
  }
  if (content_) content_->abort();
  running.reset();  // joins
}

}  // namespace ondrel
