#pragma once
// The hostile-input sweep of the JSON API: every key a POST route reads, in
// every JSON type (and nested deeper than any parser should follow), must
// get only the statuses that route gives, and nothing may bring the server
// down. The routes come from the route table itself: a POST route the sweep
// has no keys for fails it, and so does a swept route the table no longer
// has, so the list cannot drift from the API. Run in process over a
// controller on fakes (under the sanitizers too) and against the program.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "api/routes/route_table.h"

namespace ondrel::testing {

struct SweptRoute {
  std::string path;
  std::vector<std::string> keys;  // the body keys it reads ("x" for none)
  std::vector<int> statuses{};    // what it may answer besides 200, 400 and 404
  std::vector<std::string> then{};  // posted after each request (a start's stops)
  bool take = false;              // opens or reveals files: swept where a private desktop takes them
};

// Every POST route of the API with the keys its handler reads.
inline const std::vector<SweptRoute>& sweptRoutes() {
  const std::vector<std::string> styleFields = {"name",  "base",    "modId",  "select", "description", "tags",
                                                "notes", "reference", "metrics", "params", "options"};
  const std::vector<std::string> styleUpdate = {"id",        "name",    "description", "notes", "tags",
                                                "reference", "metrics", "params",      "options"};
  const std::vector<std::string> styleSave = {"id", "name", "description", "tags"};
  const std::vector<std::string> stops = {"/api/record/stop", "/api/capture/stop"};
  static const std::vector<SweptRoute> routes = {
      {"/api/params", {"values", "tuneA4", "reverbWet"}},
      {"/api/params/reset", {"keys"}},
      {"/api/profiles/select", {"id"}},
      {"/api/profiles/create", styleFields},
      {"/api/profiles/update", styleUpdate},
      {"/api/profiles/save", styleSave},
      {"/api/profiles/delete", {"id"}},
      {"/api/profiles/preview", {"id", "phrase"}},
      {"/api/styles/select", {"id"}, {409}},
      {"/api/styles/create", styleFields},
      {"/api/styles/update", styleUpdate},
      {"/api/styles/save", styleSave},
      {"/api/styles/delete", {"id"}},
      {"/api/styles/duplicate", {"id", "name", "select"}},
      {"/api/styles/export", {"id", "write"}},
      {"/api/styles/import", {"data"}},
      {"/api/styles/preview", {"id", "phrase"}},
      {"/api/mods/select", {"id", "style"}, {409}},
      {"/api/midi/select", {"source"}},
      {"/api/midi/rescan", {"x"}},
      {"/api/midi/bluetooth", {"x"}},
      {"/api/play", {"phrase", "note", "breath", "seconds"}},
      {"/api/events", {"events"}},
      {"/api/panic", {"x"}},
      {"/api/ab/render", {"reference", "mod", "style"}},
      {"/api/account/signin", {"provider"}},
      {"/api/account/signout", {"x"}},
      {"/api/account/sync", {"x"}},
      {"/api/account/prefs", {"theme", "lang"}},
      {"/api/account/delete", {"confirm"}},
      // A failed start is answered 500 with what went wrong (one already runs).
      {"/api/record/start", {"name"}, {500}, stops, true},
      {"/api/record/stop", {"x"}, {}, {}, true},
      {"/api/capture/start", {"name"}, {500}, stops, true},
      {"/api/capture/stop", {"x"}, {}, {}, true},
      {"/api/reveal", {"path"}, {500}, {}, true},
      {"/api/recordings/reveal", {"kind", "name"}, {500}, {}, true},
      {"/api/recordings/folder", {"kind"}, {500}, {}, true},
      {"/api/recordings/share", {"kind", "name", "rect"}, {}, {}, true},
      {"/api/recordings/open", {"kind", "name"}, {}, {}, true},
      {"/api/recordings/rename", {"kind", "name", "to"}, {}, {}, true},
      {"/api/recordings/delete", {"kind", "name"}, {}, {}, true},
      {"/api/recordings/undo-delete", {"x"}, {}, {}, true},
      {"/api/replay/render", {"capture", "styles", "style", "trim"}, {}, {}, true},
      {"/api/replay/export", {"capture", "style"}, {}, {}, true},
      {"/api/share/export", {"capture", "styles"}, {}, {}, true},
      {"/api/share/import", {"data"}, {}, {}, true},
  };
  return routes;
}

// The values every key is given: each JSON type, an existing style id of
// the controller on fakes ("a1"), an event list that cannot be timed, and
// nesting far deeper than anything the API takes.
inline const std::vector<std::string>& sweptValues() {
  static const std::vector<std::string> values = [] {
    std::string deep;
    for (int i = 0; i < 100'000; ++i) deep += '[';
    for (int i = 0; i < 100'000; ++i) deep += ']';
    return std::vector<std::string>{"null", "0", "-1", "1e300", "12.5", "\"\"", "\"a1\"", "\"text\"", "true",
                                    "false", "[]", "[1,\"a\",null]", "[{}]", "[{\"t\":1e300}]", "{}",
                                    "{\"a\":{\"b\":[1]}}", deep};
  }();
  return values;
}

struct SweepReply {
  int status = 0;
  std::string body;
};
// Sends one POST with its JSON body.
using SweepPost = std::function<SweepReply(const std::string& path, const std::string& body)>;

// Posts every key of every POST route of `table` that `picks` takes in every
// swept value, expecting only the route's statuses. Every POST route of the
// table must be known to the sweep, picked or not.
inline void sweepPostRoutes(const api::RouteTable& table, const std::function<bool(const SweptRoute&)>& picks,
                            const SweepPost& post) {
  const auto& known = sweptRoutes();
  const auto find = [&](const std::string& path) {
    return std::find_if(known.begin(), known.end(), [&](const SweptRoute& r) { return r.path == path; });
  };
  const auto listed = table.routes();
  for (const auto& [method, path] : listed)
    if (method == "POST" && find(path) == known.end())
      ADD_FAILURE() << "the sweep has no keys for POST " << path << ": add the keys it reads to sweptRoutes()";
  for (const SweptRoute& route : known)
    if (std::find(listed.begin(), listed.end(), std::make_pair(std::string("POST"), route.path)) == listed.end())
      ADD_FAILURE() << "the sweep names POST " << route.path << ", which the route table does not have";

  std::size_t swept = 0;
  for (const SweptRoute& route : known) {
    if (!picks(route)) continue;
    ++swept;
    for (const std::string& key : route.keys) {
      for (const std::string& value : sweptValues()) {
        const SweepReply r = post(route.path, "{\"" + key + "\":" + value + "}");
        const bool allowed = r.status == 200 || r.status == 400 || r.status == 404 ||
                             std::find(route.statuses.begin(), route.statuses.end(), r.status) != route.statuses.end();
        EXPECT_TRUE(allowed) << route.path << " " << key << "=" << value.substr(0, 40) << " -> " << r.status << " "
                             << r.body;
        for (const std::string& after : route.then) post(after, "{}");
      }
    }
  }
  EXPECT_GT(swept, 0u) << "the sweep picked no route";
}

}  // namespace ondrel::testing
