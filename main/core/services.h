#pragma once
// What the controller is built from: the main thread's queue, the platform
// services (audio output, MIDI, HTTP, the desktop, the environment) and the two services
// of later layers that plug in through interfaces declared here, the local
// API server and the account link. The program passes the real ones; tests
// pass fakes.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "model/user_folders.h"

namespace ondrel {

class AppCore;
class AudioDevice;
class Desktop;
class HttpClient;
class MainQueue;
class MidiSystem;

// The loopback API server. Main thread.
class ApiServer {
 public:
  virtual ~ApiServer() = default;
  // Starts listening on the launch port or, on later attempts, a later one.
  virtual void start(int attempt) = 0;
  // The port listened on, or the one being tried until a listener is ready.
  virtual int port() const = 0;
};

// Sign-in and cloud sync of preferences, device settings and styles. Any thread.
class AccountLink {
 public:
  virtual ~AccountLink() = default;
  virtual void start() = 0;
  // A user style was saved (deleted false) or deleted.
  virtual void styleChanged(const std::string& id, bool deleted) = 0;
  // A device setting changed: upload them later.
  virtual void setupChanged() = 0;
};

// Stand-ins until a server or an account service is installed.
class NoApiServer final : public ApiServer {
 public:
  void start(int) override {}
  int port() const override { return 0; }
};

class NoAccountLink final : public AccountLink {
 public:
  void start() override {}
  void styleChanged(const std::string&, bool) override {}
  void setupChanged() override {}
};

struct CoreServices {
  MainQueue* mainQueue = nullptr;  // must outlive the controller
  // A fresh output device for the audio host.
  std::function<std::unique_ptr<AudioDevice>()> audioDevice;
  std::shared_ptr<MidiSystem> midiSystem;
  std::shared_ptr<HttpClient> http;  // content downloads; null: libcurl
  // Opening takes and showing them in the file manager; null: GIO's, on the
  // main queue.
  std::shared_ptr<Desktop> desktop;
  EnvLookup env = systemEnv;
  // The user's data folders; unset: from the environment.
  std::optional<UserFolders> userFolders;
  // The program's file, to find the resource folder beside it; unset: this process's.
  std::optional<std::filesystem::path> executable;
  // Made at the end of construction, holding the controller without owning it.
  std::function<std::shared_ptr<ApiServer>(AppCore&)> makeServer;
  // Made on first use.
  std::function<std::shared_ptr<AccountLink>(AppCore&)> makeAccount;
};

}  // namespace ondrel
