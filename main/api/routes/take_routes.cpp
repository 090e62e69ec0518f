// Recording and capture control, the take listings and file operations,
// capture replay and share packages. Opening and revealing only post to the
// main thread (through the desktop), so their replies go out at once; renders
// run on the request's thread for as long as they take.

#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

#include "api/routes/core_route.h"
#include "common/desktop.h"
#include "common/json_read.h"
#include "core/app_core.h"
#include "model/paths.h"
#include "takes/replay/replays.h"
#include "takes/files/take_files.h"
#include "takes/takes.h"

namespace ondrel::api {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotRevealed = "không hiện được trong thư mục";
constexpr const char* kFolderNotOpened = "không mở được thư mục ";

// Waits for the desktop's answer: no program to open the kind, or a file
// manager that refused, is the request's failure.
HTTPResponse desktopReply(std::string_view what, const std::function<void(Desktop::Done)>& start) {
  const std::string why = awaitDesktop(start);
  if (why.empty()) return okReply();
  return HTTPResponse::error(std::string(what) + ": " + why, 500);
}

// A take operation's own document; a missing take is a 404, a new name
// that another take holds a conflict.
HTTPResponse takeReply(const Json& doc) {
  if (memberBool(doc, "ok") == false) {
    const auto error = memberString(doc, "error");
    if (error == "không thấy bản thu") return HTTPResponse::notFound();
    if (error == kTakeNameTaken) return HTTPResponse::json(doc, 409);
  }
  return HTTPResponse::json(doc);
}

// Dot segments removed and no trailing separator, so the folder itself
// never passes for something inside it.
std::string standardized(const fs::path& path) {
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The take of a file operation: kind "capture" or "recording", and a name
// that must not be empty.
struct TakeInput {
  std::string kind;
  std::optional<std::string> name;
};

TakeInput takeInput(const RouteInput& in) {
  TakeInput t{in.string("kind") == "capture" ? "capture" : "recording", in.string("name")};
  if (t.name && t.name->empty()) t.name.reset();
  return t;
}

void addRecordingRoutes(CoreRoutes& routes) {
  // A failed start is the server's fault from the client's view: 500 with what went wrong.
  routes.post("/api/record/start", [](AppCore& core, const RouteInput& in) {
    try {
      const fs::path file = core.takes().control().startRecording(in.string("name"), in.client);
      return okReply({{"file", file.string()}});
    } catch (const std::exception& e) {
      return HTTPResponse::error(std::string("không ghi âm được: ") + e.what(), 500);
    }
  });
  routes.post("/api/record/stop", [](AppCore& core, const RouteInput& in) {
    return HTTPResponse::json(core.takes().control().stopRecording(in.client));
  });
  routes.post("/api/capture/start", [](AppCore& core, const RouteInput& in) {
    try {
      return HTTPResponse::json(core.takes().control().startCapture(in.string("name"), in.client));
    } catch (const std::exception& e) {
      return HTTPResponse::error(std::string("không ghi được: ") + e.what(), 500);
    }
  });
  routes.post("/api/capture/stop", [](AppCore& core, const RouteInput& in) {
    return HTTPResponse::json(core.takes().control().stopCapture(in.client));
  });
}

void addTakeFileRoutes(CoreRoutes& routes) {
  routes.get("/api/recordings", [](AppCore& core, const RouteInput&) {
    return HTTPResponse::json(core.takes().files().recordingsJSON());
  });
  routes.get("/api/captures", [](AppCore& core, const RouteInput&) {
    return HTTPResponse::json(core.takes().files().capturesJSON());
  });

  // Only what lies inside the recordings folder, never the folder itself.
  routes.post("/api/reveal", [](AppCore& core, const RouteInput& in) {
    const auto path = in.string("path");
    if (!path) return HTTPResponse::error("cần path");
    const std::string root = standardized(core.paths().recordings()) + "/";
    const std::string target = standardized(fs::path(*path));
    std::error_code ec;
    if (!target.starts_with(root) || !fs::exists(target, ec)) return HTTPResponse::notFound();
    return desktopReply(kNotRevealed, [&](Desktop::Done done) { core.desktop().reveal({fs::path(target)}, done); });
  });
  routes.post("/api/recordings/reveal", [](AppCore& core, const RouteInput& in) {
    const auto files =
        core.takes().files().takeFiles(in.string("kind").value_or("recording"), in.string("name").value_or(""));
    if (files.empty()) return HTTPResponse::notFound();
    return desktopReply(kNotRevealed, [&](Desktop::Done done) { core.desktop().reveal(files, done); });
  });
  routes.post("/api/recordings/folder", [](AppCore& core, const RouteInput& in) {
    const fs::path folder = in.string("kind") == "capture" ? core.takes().capturesDir() : core.paths().recordings();
    std::error_code ec;
    fs::create_directories(folder, ec);  // a folder that cannot be made does not open, and says why
    return desktopReply(kFolderNotOpened + folder.string(),
                        [&](Desktop::Done done) { core.desktop().open(folder, done); });
  });

  routes.post("/api/recordings/share", [](AppCore& core, const RouteInput& in) {
    const TakeInput t = takeInput(in);
    if (!t.name) return HTTPResponse::error("cần name");
    // Only the numeric members of where the share button sits.
    Json rect;
    if (const Json* given = in.object("rect")) {
      rect = Json::object();
      for (auto it = given->begin(); it != given->end(); ++it)
        if (it->is_number()) rect[it.key()] = it->get<double>();
    }
    return takeReply(core.takes().files().shareTake(t.kind, *t.name, rect));
  });
  routes.post("/api/recordings/open", [](AppCore& core, const RouteInput& in) {
    const TakeInput t = takeInput(in);
    if (!t.name) return HTTPResponse::error("cần name");
    return takeReply(core.takes().files().openTake(t.kind, *t.name));
  });
  routes.post("/api/recordings/rename", [](AppCore& core, const RouteInput& in) {
    const TakeInput t = takeInput(in);
    if (!t.name) return HTTPResponse::error("cần name");
    const auto to = in.string("to");
    if (!to) return HTTPResponse::error("cần to");
    return takeReply(core.takes().files().renameTake(t.kind, *t.name, *to, in.client));
  });
  routes.post("/api/recordings/delete", [](AppCore& core, const RouteInput& in) {
    const TakeInput t = takeInput(in);
    if (!t.name) return HTTPResponse::error("cần name");
    return takeReply(core.takes().files().trashTake(t.kind, *t.name, in.client));
  });
  routes.post("/api/recordings/undo-delete", [](AppCore& core, const RouteInput& in) {
    return HTTPResponse::json(core.takes().files().undoTrash(in.client));
  });
}

void addReplayAndShareRoutes(CoreRoutes& routes) {
  routes.get("/api/replay/captures", [](AppCore& core, const RouteInput&) {
    return HTTPResponse::json(core.replays().capturesListJSON());
  });
  routes.post("/api/replay/render", [](AppCore& core, const RouteInput& in) {
    const auto capture = in.string("capture");
    if (!capture) return HTTPResponse::error("cần capture");
    std::vector<std::string> styles;
    if (auto list = in.strings("styles")) styles = std::move(*list);
    else styles = {in.string("style").value_or(core.activeStyleId())};
    return HTTPResponse::json(
        core.replays().replayRender(*capture, styles, in.boolean("trim").value_or(true), in.client));
  });
  routes.post("/api/replay/export", [](AppCore& core, const RouteInput& in) {
    const auto capture = in.string("capture");
    const auto style = in.string("style");
    if (!capture || !style) return HTTPResponse::error("cần capture và style");
    return HTTPResponse::json(core.replays().replayExport(*capture, *style, in.client));
  });

  routes.post("/api/share/export", [](AppCore& core, const RouteInput& in) {
    const auto capture = in.string("capture");
    if (!capture) return HTTPResponse::error("cần capture");
    // A single `style` is not read here: the list, or the active style alone.
    const std::vector<std::string> styles = in.strings("styles").value_or(std::vector{core.activeStyleId()});
    return HTTPResponse::json(core.takes().shareExport(*capture, styles, in.client));
  });
  routes.post("/api/share/import", [](AppCore& core, const RouteInput& in) {
    const Json* data = in.object("data");
    if (!data) return HTTPResponse::error("cần data (nội dung gói chia sẻ)");
    return HTTPResponse::json(core.takes().shareImport(*data, in.client));
  });
}

}  // namespace

void addTakeRoutes(CoreRoutes& routes) {
  addRecordingRoutes(routes);
  addTakeFileRoutes(routes);
  addReplayAndShareRoutes(routes);
}

}  // namespace ondrel::api
