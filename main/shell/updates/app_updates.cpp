/*
 * Reads the update settings from a JSON information file and runs update checks, both on a
 * schedule and on request. start creates the UpdateCheck that both kinds share, so a request
 * before it does nothing. Scheduled answers are filtered by a build number kept in the user
 * defaults, while a requested check hands whatever answer it gets to the presenter.
 */
#include "shell/updates/app_updates.h"

#include <charconv>
#include <iostream>

#include "common/main_queue.h"
#include "common/read_file.h"
#include "content/updates/http_client.h"
#include "shell/defaults/user_defaults.h"

namespace ondrel {

UpdateSettings UpdateSettings::read(const std::filesystem::path& infoFile) {
  // Stays an empty object when the file cannot be read or parsed or holds something else, which
  // leaves updates disabled and the texts empty.
  Json info = Json::object();
  if (auto bytes = readFile(infoFile))
    if (auto parsed = parseJson(*bytes); parsed && parsed->is_object()) info = std::move(*parsed);
  UpdateSettings s;
  s.enabled = info.contains(kUpdateFeedKey) && info.contains(kUpdatePublicKeyKey);
  s.feed = memberString(info, kUpdateFeedKey);
  s.publicKey = memberString(info, kUpdatePublicKeyKey).value_or("");
  s.version = memberString(info, "CFBundleShortVersionString").value_or("");
  s.build = memberString(info, "CFBundleVersion").value_or("");
  return s;
}

Json UpdateSettings::json() const {
  return Json{{"enabled", enabled}, {"feed", feed ? Json(*feed) : Json(nullptr)}, {"version", version}, {"build", build}};
}

std::int64_t UpdateSettings::ownBuild() const {
  std::int64_t n = 0;
  const char* end = build.data() + build.size();
  // Parsing stops at the first character that does not fit, so p must reach the end: "120" gives
  // 120, but "1.2" stops at the dot and gives 0, as do empty, negative and overflowing text.
  const auto [p, ec] = std::from_chars(build.data(), end, n);
  return ec == std::errc() && p == end && n >= 0 ? n : 0;
}

AppUpdates::AppUpdates(UpdateSettings settings, MainQueue& main, UserDefaults& defaults, UpdatePresenter& presenter,
                       std::shared_ptr<HttpClient> http)
    : settings_(std::move(settings)), main_(main), defaults_(defaults), presenter_(presenter), http_(std::move(http)) {}

AppUpdates::~AppUpdates() {
  // Goes first, so that a first check still waiting in the main queue finds its token expired and
  // returns.
  alive_.reset();
  timer_.reset();
  controller_.reset();
}

UpdateSource AppUpdates::source() const { return {settings_.feed, settings_.publicKey, settings_.ownBuild()}; }

void AppUpdates::start() {
  if (!settings_.enabled || controller_) return;
  controller_ = std::make_unique<UpdateCheck>(main_, http_);
  main_.postAfter(kFirstCheck, [this, weak = std::weak_ptr<bool>(alive_)] {
    if (!weak.lock()) return;
    scheduledCheck();
    timer_ = main_.repeat(kPeriod, [this] { scheduledCheck(); });
  });
}

void AppUpdates::checkNow() {
  if (!controller_) return;
  controller_->run(source(), [this](const UpdateAnswer& answer) {
    // Recorded here too, so the schedule does not announce a build the user has just been told
    // about.
    if (answer.kind == UpdateAnswer::Kind::newer) markAnnounced(answer.release.build);
    presenter_.answer(answer);
  });
}

void AppUpdates::scheduledCheck() {
  controller_->run(source(), [this](const UpdateAnswer& answer) { scheduledAnswer(answer); });
}

void AppUpdates::scheduledAnswer(const UpdateAnswer& answer) {
  switch (answer.kind) {
    case UpdateAnswer::Kind::failed:
      std::cerr << "Ondrel: không kiểm tra được bản cập nhật: " << updateFailureText(answer, "vi") << std::endl;
      return;
    case UpdateAnswer::Kind::upToDate:
      return;
    case UpdateAnswer::Kind::newer: {
      const auto last = defaults_.integer(kLastAnnouncedBuildKey);
      // With 120 stored, 119 and 120 stay silent and 121 is announced.
      if (last && *last >= answer.release.build) return;
      markAnnounced(answer.release.build);
      presenter_.announce(answer.release);
      return;
    }
  }
}

void AppUpdates::markAnnounced(std::int64_t build) {
  const auto last = defaults_.integer(kLastAnnouncedBuildKey);
  // The stored number only rises; a feed that steps back to an older build must not make a later
  // one count as new again.
  if (!last || *last < build) defaults_.set(kLastAnnouncedBuildKey, build);
}

}  // namespace ondrel
