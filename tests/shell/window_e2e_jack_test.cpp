// The real program with its window, on a virtual X display (Xvfb) in a
// private D-Bus session, with HOME and the XDG folders temporary and a test
// desktop entry as the default browser and mail program that records the
// addresses it is given. Audio plays into a private dummy JACK server. The
// front end is a test page that reports what happened by requesting
// addresses from a recorder on another loopback port. Set
// ONDREL_SCREENSHOT_DIR to keep screenshots for a person to look at.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "common/read_file.h"
#include "support/jack_server.h"
#include "support/program_suite.h"
#include "support/request_recorder.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "support/windowed_desktop.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::JackServer;
using testing::OndrelProcess;
using testing::RequestRecorder;
using testing::TempDir;
using testing::WindowedDesktop;
using testing::XvfbDisplay;

constexpr auto kWait = 60s;

// Polls `ready` until it holds or `timeout` passes; each poll runs X tools.
template <class F>
bool eventually(F ready, std::chrono::milliseconds timeout = kWait) {
  return testing::waitUntil(ready, timeout, 50ms);
}

class WindowRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ONDREL_SKIP_WITHOUT_PROGRAM();
    desktop_ = std::make_unique<WindowedDesktop>();
    if (!desktop_->running()) GTEST_SKIP() << "no virtual display: " << desktop_->error();
    xvfb_ = &desktop_->display();
    jack_ = std::make_unique<JackServer>();
  }

  // The build's resource folder with `index` as the front end.
  fs::path resources(const std::string& index) {
    const fs::path res = dir_ / ("resources-" + std::to_string(++folders_));
    fs::create_directories(res);
    for (const auto& entry : fs::directory_iterator(testing::builtResources())) {
      const auto name = entry.path().filename();
      if (name != "ui" && name != "fallback.html") fs::create_symlink(fs::absolute(entry.path()), res / name);
    }
    dir_.write(res.filename().string() + "/ui/index.html", index);
    return res;
  }

  // A transparent page that reports to the recorder; `body` and `script` are
  // its own.
  std::string page(const std::string& body, const std::string& script) const {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>html,body{background:transparent;margin:0;"
           "font:16px sans-serif}a{display:block;height:150px}</style></head><body>" +
           body + "<script>const rec = \"" + recorder_.base() +
           "\";\nfunction report(path) { return fetch(rec + path, {mode: \"no-cors\"}).catch(() => {}); }\n" + script +
           "\n</script></body></html>";
  }

  OndrelProcess::Launch launch(const fs::path& res, std::vector<std::string> args = {}) const {
    OndrelProcess::Launch l;
    l.headless = false;
    l.resources = res;
    l.args = std::move(args);
    l.env = desktop_->environment();
    return l;
  }

  // The main window once it is shown.
  std::string mainWindow() const {
    std::string found;
    eventually([&] {
      for (const auto& w : xvfb_->windows("Ondrel"))
        if (auto g = xvfb_->geometry(w); g && g->width >= 1000) found = w;
      return !found.empty();
    });
    return found;
  }

  // A dialog titled "Ondrel" that is not in `seen` (and not the main window).
  std::string newDialog(std::vector<std::string>& seen) const {
    std::string found;
    eventually([&] {
      for (const auto& w : xvfb_->windows("Ondrel")) {
        if (std::find(seen.begin(), seen.end(), w) != seen.end()) continue;
        if (auto g = xvfb_->geometry(w); g && g->width < 1000) found = w;
      }
      return !found.empty();
    });
    if (!found.empty()) seen.push_back(found);
    return found;
  }

  std::string browserLog() const { return readFile(desktop_->browserLog()).value_or(""); }

  void screenshot(const std::string& name) const {
    if (const char* keep = std::getenv("ONDREL_SCREENSHOT_DIR")) {
      fs::create_directories(keep);
      xvfb_->screenshot((fs::path(keep) / (name + ".png")).string());
    }
  }

  TempDir dir_;
  int folders_ = 0;
  RequestRecorder recorder_;
  std::unique_ptr<WindowedDesktop> desktop_;
  const XvfbDisplay* xvfb_ = nullptr;  // the desktop's
  std::unique_ptr<JackServer> jack_;
};

TEST_F(WindowRun, SignalsAndQuitEndCleanly) {
  struct Row {
    const char* how;
    int signal;  // 0: Ctrl+Q in the window
    bool persist;
  };
  for (const Row& r : {Row{"SIGTERM", SIGTERM, false}, Row{"SIGINT", SIGINT, false}, Row{"Ctrl+Q", 0, true}}) {
    SCOPED_TRACE(r.how);
    const std::size_t before = recorder_.targets().size();
    std::vector<std::string> args;
    if (r.persist) args.push_back("--persist");
    OndrelProcess ondrel(*jack_, launch(resources(page("", "report(\"/loaded\");")), args));
    ASSERT_TRUE(recorder_.waitFor("/loaded", before + 1)) << ondrel.output();
    const std::string window = mainWindow();
    ASSERT_FALSE(window.empty()) << ondrel.output();
    if (r.signal) {
      std::string why;
      EXPECT_TRUE(ondrel.stop(r.signal, &why, kWait)) << why;
    } else {
      ASSERT_TRUE(xvfb_->key(window, "ctrl+q"));
      EXPECT_EQ(ondrel.waitExit(kWait), 0) << ondrel.output();
      EXPECT_FALSE(fs::exists(ondrel.serverInfo()));
    }
    EXPECT_EQ(fs::exists(ondrel.dataDir() / "support" / "settings.json"), r.persist);
  }
}

TEST_F(WindowRun, ThemeMessageLinksAndTheRetry) {
  // A port nothing listens on: the in-view navigation there fails before
  // any content arrives, and the window goes back to the front end.
  const int dead = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(dead, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(dead, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string deadUrl = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  recorder_.serve("/inview", "<script>location.href = \"" + deadUrl + "\";</script>");

  const std::string body = "<a id=\"out\" href=\"https://example.com/outside\">outside</a>"
                           "<a id=\"new\" href=\"/newwin\" target=\"_blank\">new window</a>"
                           "<a id=\"in\" href=\"" + recorder_.base() + "/inview\">in view</a>";
  const std::string script =
      "report(\"/loaded\");\n"
      "if (!sessionStorage.getItem(\"posted\")) {\n"
      "  sessionStorage.setItem(\"posted\", \"1\");\n"
      "  window.webkit.messageHandlers.ondrel.postMessage({theme: \"light\", lang: \"en\"});\n"
      "  report(\"/posted\");\n"
      "}";
  OndrelProcess ondrel(*jack_, launch(resources(page(body, script))));
  ASSERT_TRUE(recorder_.waitFor("/posted")) << ondrel.output();
  const std::string window = mainWindow();
  ASSERT_FALSE(window.empty());
  const auto g = xvfb_->geometry(window);
  ASSERT_TRUE(g);
  EXPECT_GE(g->width, 1000);
  EXPECT_GE(g->height, 700);
  // The page is transparent: the window's colour shows below the links.
  const int px = g->x + g->width / 2, py = g->y + g->height - 40;
  EXPECT_TRUE(eventually([&] { return xvfb_->pixel(px, py) == "#F0EBDD"; })) << xvfb_->pixel(px, py);
  screenshot("light-english");
  // The user defaults a later run reads.
  const auto defaults = readFile(ondrel.dataDir() / "support" / "user-defaults.json").value_or("");
  EXPECT_NE(defaults.find("\"light\""), std::string::npos) << defaults;
  EXPECT_NE(defaults.find("\"en\""), std::string::npos) << defaults;

  const std::string local = "http://127.0.0.1:" + std::to_string(ondrel.port()) + "/newwin";
  ASSERT_TRUE(xvfb_->click(window, 200, 100));  // the outside link
  EXPECT_TRUE(eventually([&] { return browserLog().find("https://example.com/outside\n") != std::string::npos; }))
      << browserLog();
  ASSERT_TRUE(xvfb_->click(window, 200, 250));  // the new-window link to the local server
  EXPECT_TRUE(eventually([&] { return browserLog().find(local + "\n") != std::string::npos; })) << browserLog();
  // The view stayed: the front end did not load again.
  EXPECT_TRUE(recorder_.waitFor("/loaded", 1));
  EXPECT_FALSE(recorder_.waitFor("/loaded", 2, 0ms));

  ASSERT_TRUE(xvfb_->click(window, 200, 400));  // a loopback page on another port, in the view
  EXPECT_TRUE(recorder_.waitFor("/inview")) << ondrel.output();
  // ... which sends the view to a port where nothing listens: the front end
  // comes back by the retry.
  EXPECT_TRUE(recorder_.waitFor("/loaded", 2)) << ondrel.output();
  EXPECT_EQ(browserLog().find(deadUrl), std::string::npos);
  ::close(dead);
  std::string why;
  EXPECT_TRUE(ondrel.stop(&why, kWait)) << why;
}

TEST_F(WindowRun, PanelsAnswerByKeys) {
  const std::string script =
      "(async () => {\n"
      "  await report(\"/loaded\");\n"
      "  const a = confirm(\"Xoá bản thu này?\"); await report(\"/confirm1/\" + a);\n"
      "  const b = confirm(\"Xoá thật không?\"); await report(\"/confirm2/\" + b);\n"
      "  const c = prompt(\"Tên bản thu\", \"cũ\"); await report(\"/prompt/\" + encodeURIComponent(c));\n"
      "  const d = prompt(\"Tên khác\"); await report(\"/prompt2/\" + d);\n"
      "})();";
  OndrelProcess ondrel(*jack_, launch(resources(page("", script))));
  ASSERT_TRUE(recorder_.waitFor("/loaded")) << ondrel.output();
  std::vector<std::string> seen;
  struct Step {
    const char* keys;
    const char* typed;
    const char* expect;
  };
  const Step steps[] = {{"Return", nullptr, "/confirm1/true"},
                        {"Escape", nullptr, "/confirm2/false"},
                        {"Return", "abc", "/prompt/abc"},
                        {"Escape", "ignored", "/prompt2/null"}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.expect);
    const std::string dialog = newDialog(seen);
    ASSERT_FALSE(dialog.empty()) << ondrel.output();
    if (seen.size() == 1) screenshot("confirm-vietnamese");
    if (s.typed) {
      ASSERT_TRUE(xvfb_->type(dialog, s.typed));
    }
    ASSERT_TRUE(xvfb_->key(dialog, s.keys));
    EXPECT_TRUE(recorder_.waitFor(s.expect)) << ondrel.output();
  }
  std::string why;
  EXPECT_TRUE(ondrel.stop(&why, kWait)) << why;
}

TEST_F(WindowRun, FailedStartsReportAndExitWithTheirStatus) {
  // Resources without any sound package.
  const fs::path noMods = dir_ / "no-mods";
  fs::create_directories(noMods);
  fs::copy_file(testing::builtResources() / "info.json", noMods / "info.json");
  struct Row {
    const char* what;
    bool headless;
    bool noSound;  // else: no audio output
    int status;
    const char* line;
  };
  const Row rows[] = {
      {"headless, no mod", true, true, 1, "Ondrel: Không tải được bộ âm thanh sax: "},
      {"window, no mod", false, true, 1, "Ondrel: Không tải được bộ âm thanh sax: "},
      {"headless, no output", true, false, 69, "Ondrel: Không mở được đầu ra âm thanh: "},
      {"window, no output", false, false, 69, "Ondrel: Không mở được đầu ra âm thanh: "},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    auto l = launch(r.noSound ? noMods : resources(page("", "")));
    l.headless = r.headless;
    l.waitForApi = false;
    if (!r.noSound) l.env["JACK_DEFAULT_SERVER"] = "ondrel-no-such-server";
    if (r.headless) l.env.erase("DISPLAY");
    OndrelProcess ondrel(*jack_, l);
    EXPECT_TRUE(ondrel.waitForOutput(r.line, kWait)) << ondrel.output();
    if (!r.headless) {
      std::vector<std::string> seen;
      const std::string alert = newDialog(seen);
      ASSERT_FALSE(alert.empty()) << ondrel.output();
      screenshot(std::string("alert-") + (r.noSound ? "no-mod" : "no-output"));
      ASSERT_TRUE(xvfb_->key(alert, "Return"));
    }
    EXPECT_EQ(ondrel.waitExit(kWait), r.status) << ondrel.output();
    EXPECT_FALSE(fs::exists(ondrel.serverInfo()));
  }
}

TEST_F(WindowRun, WindowedWithoutADisplaySuggestsHeadless) {
  auto l = launch(resources(page("", "")));
  l.waitForApi = false;
  l.env["DISPLAY"] = "";
  l.env["WAYLAND_DISPLAY"] = "";
  OndrelProcess ondrel(*jack_, l);
  EXPECT_EQ(ondrel.waitExit(kWait), 1) << ondrel.output();
  const std::string out = ondrel.output();
  EXPECT_EQ(out.rfind("Ondrel: ", 0), 0u) << out;
  EXPECT_NE(out.find("--headless"), std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}

#ifdef ONDREL_BUILD_DIR
// The shared objects a running process has mapped, by file name.
std::string mappedFiles(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str();
}
#endif

// `cmake --install` lays out a tree the program runs from by itself, and a
// desktop entry the desktop accepts. A headless run never loads the toolkit;
// a windowed one finds its window module in the installed library folder.
TEST(InstallTree, StartsHeadlessFromThePrefix) {
#ifndef ONDREL_BUILD_DIR
  GTEST_SKIP() << testing::kNoProgram;
#else
  ONDREL_SKIP_WITHOUT_PROGRAM();
  TempDir prefix;
  int status = -1;
  testing::runTool({"cmake", "--install", ONDREL_BUILD_DIR, "--prefix", prefix.path().string()}, {}, &status,
                   std::chrono::seconds(120));
  ASSERT_EQ(status, 0);
  const fs::path desktop = prefix / "share/applications/org.ondrel.Ondrel.desktop";
  ASSERT_TRUE(fs::is_regular_file(desktop));
  EXPECT_TRUE(fs::is_regular_file(prefix / "share/icons/hicolor/scalable/apps/org.ondrel.Ondrel.svg"));
  EXPECT_TRUE(fs::is_directory(prefix / "share/ondrel/mods"));
  testing::runTool({"desktop-file-validate", desktop.string()}, {}, &status);
  EXPECT_EQ(status, 0) << "desktop-file-validate (package desktop-file-utils) refuses the entry";

  JackServer jack;
  OndrelProcess::Launch l;
  l.program = prefix / "bin/ondrel";
  l.passResources = false;
  OndrelProcess ondrel(jack, l);
  EXPECT_GT(ondrel.port(), 0);
  const std::string maps = mappedFiles(ondrel.pid());
  EXPECT_NE(maps.find("libjack"), std::string::npos) << "the maps were not read";
  for (const char* toolkit : {"libgtk-3", "libgdk-3", "libwebkit2gtk", "ondrel-window"}) {
    EXPECT_EQ(maps.find(toolkit), std::string::npos) << toolkit << " is loaded headless";
  }
  std::string why;
  EXPECT_TRUE(ondrel.stop(&why, kWait)) << why;

  // Without a display, the answer comes from the toolkit, so the module
  // was found and loaded.
  l.headless = false;
  l.waitForApi = false;
  l.env["DISPLAY"] = "";
  l.env["WAYLAND_DISPLAY"] = "";
  OndrelProcess windowed(jack, l);
  EXPECT_EQ(windowed.waitExit(kWait), 1) << windowed.output();
  EXPECT_NE(windowed.output().find("DISPLAY"), std::string::npos) << windowed.output();
#endif
}

}  // namespace
}  // namespace ondrel
