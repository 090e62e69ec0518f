#pragma once
// The software-update front: whether this build offers updates (both update
// keys present in the resource folder's info.json), its status document, the
// schedule of checks (one minute after start, then every 24 hours) and
// "Check for Updates…". It only tells the user about a newer release; it
// never downloads or installs anything. Main thread only; the status
// document is made once and may be read from any thread as a copy.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/json_read.h"
#include "shell/updates/update_check.h"

namespace ondrel {

class HttpClient;
class MainQueue;
class MainTimer;
class UserDefaults;

// The keys of the information file.
inline constexpr const char* kUpdateFeedKey = "OndrelUpdateFeedURL";
inline constexpr const char* kUpdatePublicKeyKey = "OndrelUpdatePublicKey";
// The user defaults key of the last build told to the user.
inline constexpr const char* kLastAnnouncedBuildKey = "lastAnnouncedUpdateBuild";

struct UpdateSettings {
  bool enabled = false;              // both keys present, whatever their values
  std::optional<std::string> feed;   // the feed key's value when it is text
  std::string publicKey;             // the key's value when it is text, else ""
  std::string version;               // CFBundleShortVersionString, "" when missing or not text
  std::string build;                 // CFBundleVersion, likewise

  // A missing or unreadable file has no keys.
  static UpdateSettings read(const std::filesystem::path& infoFile);
  // {enabled, feed, version, build}
  Json json() const;
  // The build as a number; 0 when it is not a whole number.
  std::int64_t ownBuild() const;
};

// Where the answers go: dialogs in a windowed run, the change log headless.
class UpdatePresenter {
 public:
  virtual ~UpdatePresenter() = default;
  // A scheduled check found a build not announced before; must not block.
  virtual void announce(const UpdateRelease& release) = 0;
  // The answer to "Check for Updates…", whatever it is.
  virtual void answer(const UpdateAnswer& answer) = 0;
};

class AppUpdates {
 public:
  static constexpr std::chrono::milliseconds kFirstCheck = std::chrono::minutes(1);
  static constexpr std::chrono::milliseconds kPeriod = std::chrono::hours(24);

  // `http` is used only by this object's checks. Everything referenced must
  // outlive it.
  AppUpdates(UpdateSettings settings, MainQueue& main, UserDefaults& defaults, UpdatePresenter& presenter,
             std::shared_ptr<HttpClient> http);
  ~AppUpdates();
  AppUpdates(const AppUpdates&) = delete;
  AppUpdates& operator=(const AppUpdates&) = delete;

  bool enabled() const { return settings_.enabled; }
  // When enabled and not yet started: sets up the schedule. Later calls do
  // nothing.
  void start();
  bool started() const { return controller_ != nullptr; }
  // A check has not answered yet.
  bool checking() const { return controller_ && controller_->underWay() > 0; }
  // The menu's "Check for Updates…"; nothing before start().
  void checkNow();
  Json json() const { return settings_.json(); }

 private:
  UpdateSource source() const;
  void scheduledCheck();
  void scheduledAnswer(const UpdateAnswer& answer);
  void markAnnounced(std::int64_t build);

  UpdateSettings settings_;
  MainQueue& main_;
  UserDefaults& defaults_;
  UpdatePresenter& presenter_;
  std::shared_ptr<HttpClient> http_;
  std::unique_ptr<MainTimer> timer_;
  std::unique_ptr<UpdateCheck> controller_;  // present once started
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ondrel
