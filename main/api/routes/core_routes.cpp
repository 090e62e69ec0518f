/*
 * Builds the API's route table and wraps each handler on its way in. The wrapper locks the
 * controller, runs the handler and turns the listed exception types into error replies with the
 * status given at registration.
 */
#include "api/routes/core_routes.h"

#include <filesystem>
#include <system_error>

#include "api/routes/core_route.h"
#include "common/json_read.h"
#include "core/app_core.h"
#include "content/mods/mod_manifest.h"
#include "model/core_error.h"
#include "engine/bank/bank.h"
#include "engine/events/event_list.h"

namespace ondrel::api {

HTTPResponse okReply(Json data) {
  Json reply = {{"ok", true}};
  // Members of data win: an "ok" in it would replace the true set above. Data that is not an
  // object adds nothing.
  if (data.is_object()) reply.update(data);
  return HTTPResponse::json(reply);
}

void CoreRoutes::get(std::string path, Handler handler, int errorStatus) {
  add("GET", std::move(path), std::move(handler), errorStatus);
}

void CoreRoutes::post(std::string path, Handler handler, int errorStatus) {
  add("POST", std::move(path), std::move(handler), errorStatus);
}

void CoreRoutes::add(std::string method, std::string path, Handler handler, int errorStatus) {
  // The lambda owns its copies and does not capture this, because the CoreRoutes object is a local
  // of coreRoutes and is gone by the time requests arrive.
  table_.add(std::move(method), std::move(path),
             [core = core_, handler = std::move(handler), errorStatus](const RouteInput& in) -> HTTPResponse {
               const std::shared_ptr<AppCore> held = core.lock();
               if (!held) return HTTPResponse::notFound();
               try {
                 return handler(*held, in);
               } catch (const CoreError& e) {
                 return HTTPResponse::error(e.what(), errorStatus);
               } catch (const BankError& e) {
                 return HTTPResponse::error(e.what(), errorStatus);
               } catch (const ModLoadError& e) {
                 return HTTPResponse::error(e.what(), errorStatus);
               } catch (const EventListError& e) {
                 return HTTPResponse::error(e.what(), errorStatus);
               } catch (const std::filesystem::filesystem_error& e) {
                 // filesystem_error derives from system_error, so its clause has to come first to
                 // be reached.
                 return HTTPResponse::error(e.what(), errorStatus);
               } catch (const std::system_error& e) {
                 return HTTPResponse::error(e.what(), errorStatus);
               }
             });
}

RouteTable coreRoutes(std::weak_ptr<AppCore> core, std::shared_ptr<Renders> renders) {
  RouteTable table;
  // Keeps a reference to table, so table is declared first and every family adds to it before it
  // is returned.
  CoreRoutes routes(table, std::move(core));
  addStatusRoutes(routes);
  addParamRoutes(routes);
  addStyleRoutes(routes);
  addModRoutes(routes);
  addMidiRoutes(routes);
  addPlayRoutes(routes);
  addLogRoutes(routes);
  addTakeRoutes(routes);
  addAccountRoutes(routes);
  addRenderRoutes(routes, std::move(renders));
  return table;
}

}  // namespace ondrel::api
