/*
 * Fills a CoreServices for the controller: the MIDI system is opened at once, while the audio
 * device, API server and account service are lambdas that build them when called.
 */
#include "shell/shell.h"

#include "account/account_service.h"
#include "api/app_server.h"
#include "common/main_queue.h"
#include "host/audio/rtaudio_device.h"
#include "host/midi/midi_backend.h"
#include "shell/window/window_kit.h"

namespace ondrel {

CoreServices realServices(MainQueue& mainQueue, WindowKit* kit) {
  CoreServices s;
  s.mainQueue = &mainQueue;
  s.midiSystem = openMidiSystem("Ondrel");
  // MIDI through JACK and a JACK output share one client and one cycle.
  s.audioDevice = [jack = jackClientOf(s.midiSystem)] { return std::make_unique<RtAudioDevice>("Ondrel", jack); };
  s.makeServer = [](AppCore& core) { return api::makeApiServer(core); };
  s.makeAccount = [kit](AppCore& core) -> std::shared_ptr<AccountLink> {
    auto account = makeAccountService(core);
    // The lambda holds a raw pointer, so the kit must still exist when the account is made.
    if (kit) account->setAppleWindows(kit->appleSignIn());
    return account;
  };
  return s;
}

}  // namespace ondrel
