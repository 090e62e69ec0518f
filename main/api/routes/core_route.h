#pragma once
// Adding a route that calls the controller: the handler gets the controller,
// locked for the request, and the typed inputs. Errors of the operation
// (the controller's refusals, file-system, bank-loading and event-list
// errors) answer the error document with the route's status; anything else
// is answered 500 by the table. Used by the route families' files only.

#include <functional>
#include <memory>
#include <string>

#include "api/routes/route_table.h"

namespace ondrel {
class AppCore;
}

namespace ondrel::api {

class CoreRoutes {
 public:
  using Handler = std::function<HTTPResponse(AppCore&, const RouteInput&)>;

  CoreRoutes(RouteTable& table, std::weak_ptr<AppCore> core) : table_(table), core_(std::move(core)) {}

  void get(std::string path, Handler handler, int errorStatus = 400);
  void post(std::string path, Handler handler, int errorStatus = 400);

 private:
  void add(std::string method, std::string path, Handler handler, int errorStatus);
  RouteTable& table_;
  std::weak_ptr<AppCore> core_;
};

// {"ok": true} with the members of `data` added.
HTTPResponse okReply(Json data = Json::object());

void addStatusRoutes(CoreRoutes& routes);
void addParamRoutes(CoreRoutes& routes);
void addStyleRoutes(CoreRoutes& routes);
void addModRoutes(CoreRoutes& routes);
void addMidiRoutes(CoreRoutes& routes);
void addPlayRoutes(CoreRoutes& routes);
void addLogRoutes(CoreRoutes& routes);
void addTakeRoutes(CoreRoutes& routes);
void addAccountRoutes(CoreRoutes& routes);
struct Renders;
void addRenderRoutes(CoreRoutes& routes, std::shared_ptr<Renders> renders);

}  // namespace ondrel::api
