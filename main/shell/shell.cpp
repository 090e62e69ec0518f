#include "shell/shell.h"

#include <csignal>
#include <iostream>

#include <glib-unix.h>
#include <glib.h>

#include "account/account_service.h"
#include "api/app_server.h"
#include "common/main_queue.h"
#include "core/controller/app_core.h"
#include "host/audio/rtaudio_device.h"
#include "host/audio_host/audio_host.h"
#include "host/midi/midi_backend.h"

namespace ondrel {

CoreServices realServices(MainQueue& mainQueue) {
  CoreServices s;
  s.mainQueue = &mainQueue;
  s.audioDevice = [] { return std::make_unique<RtAudioDevice>("Ondrel"); };
  s.midiSystem = openMidiSystem("Ondrel");
  s.makeServer = [](AppCore& core) { return api::makeApiServer(core); };
  // Headless so far: the account gets no window.
  s.makeAccount = [](AppCore& core) -> std::shared_ptr<AccountLink> { return makeAccountService(core); };
  return s;
}

namespace {

gboolean quitOnSignal(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_CONTINUE;
}

}  // namespace

int runOndrel(const LaunchOptions& options, CoreServices services) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Installed before anything is built: a signal during start-up still ends
  // the run through the one path below.
  const guint sigint = g_unix_signal_add(SIGINT, quitOnSignal, loop);
  const guint sigterm = g_unix_signal_add(SIGTERM, quitOnSignal, loop);
  auto finish = [&](int status) {
    g_source_remove(sigint);
    g_source_remove(sigterm);
    g_main_loop_unref(loop);
    return status;
  };

  std::shared_ptr<AppCore> core;
  try {
    core = AppCore::create(options, std::move(services));
  } catch (const std::exception& e) {
    std::cerr << "Ondrel: Không tải được bộ âm thanh sax: " << e.what() << std::endl;
    return finish(kExitNoSound);
  }
  try {
    core->start();
  } catch (const std::exception& e) {
    std::cerr << "Ondrel: Không mở được đầu ra âm thanh: " << e.what() << std::endl;
    core->shutdown();
    core.reset();
    return finish(kExitNoOutput);
  }
  const auto mod = core->activeMod();
  std::cout << "Ondrel: " << (mod ? mod->name : core->activeModID()) << " · style "
            << core->profileRef().value("name", core->activeProfileID()) << " · đầu ra "
            << core->host().outputName() << std::endl;

  g_main_loop_run(loop);

  core->shutdown();
  core.reset();  // released here, on the main thread
  return finish(kExitOK);
}

}  // namespace ondrel
