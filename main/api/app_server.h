#pragma once
// The controller's API server: the HTTP server over the controller's launch
// options, folders and route table. Called by the controller at the end of
// its construction (through CoreServices::makeServer), on the main thread.

#include <memory>

namespace ondrel {
class AppCore;
class ApiServer;
}  // namespace ondrel

namespace ondrel::api {

// Holds `core` weakly; not yet listening.
std::shared_ptr<ApiServer> makeApiServer(AppCore& core);

}  // namespace ondrel::api
