#pragma once
// The desktop around the program: opening a file in the application the
// user chose for it, and showing files in the file manager.
//
//   GioDesktop  - GIO's default-application launch, and the file manager's
//                 org.freedesktop.FileManager1.ShowItems on the session bus
//                 (asynchronous, with a time-out); when no file manager
//                 answers, the folder of the first file is opened instead.
//                 No shell ever sees a file name.
//
// Both calls return at once; the work runs on the main thread (MainQueue),
// whose GLib main context also delivers the bus replies, and the outcome is
// handed to `done` there. awaitDesktop waits for it on another thread.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ondrel {

class MainQueue;

class Desktop {
 public:
  // An open's or a reveal's outcome, on the main thread: empty when it
  // worked, else why not (the launcher's words).
  using Done = std::function<void(const std::string& why)>;

  virtual ~Desktop() = default;
  // Opens the file with the default application for its type.
  virtual void open(const std::filesystem::path& file, Done done) = 0;
  // Shows the files, selected, in the file manager (or opens the folder of
  // the first when no file manager answers).
  virtual void reveal(const std::vector<std::filesystem::path>& files, Done done) = 0;
};

// Past this an open or a reveal that has not answered counts as failed.
inline constexpr std::chrono::seconds kDesktopAnswerLimit{15};

// Starts an open or a reveal with `start` and waits for its outcome: empty
// when it worked, else why not. Never on the main thread, which answers.
std::string awaitDesktop(const std::function<void(Desktop::Done)>& start,
                         std::chrono::milliseconds limit = kDesktopAnswerLimit);

// Opens a URI (an address, a file) with the desktop's default handler
// through GIO; false with a reason when nothing could be launched. Main thread.
bool launchDefaultForURI(const std::string& uri, std::string& why);

// file:// URI of an absolute path (GLib's escaping); empty when the path is
// not absolute.
std::string fileURI(const std::filesystem::path& path);

class GioDesktop final : public Desktop {
 public:
  struct Options {
    // The bus to ask; none: the session bus.
    std::optional<std::string> busAddress;
    std::chrono::milliseconds timeout{3000};
    // Opens a URI with its default application; none: GIO's. Returns false
    // with a reason on failure. Called on the main thread.
    std::function<bool(const std::string& uri, std::string& why)> launch;
  };

  // `mainQueue` must outlive the desktop.
  GioDesktop(MainQueue& mainQueue, Options options);
  explicit GioDesktop(MainQueue& mainQueue) : GioDesktop(mainQueue, Options{}) {}
  // Replies still on their way find nothing to call.
  ~GioDesktop() override;
  GioDesktop(const GioDesktop&) = delete;
  GioDesktop& operator=(const GioDesktop&) = delete;

  void open(const std::filesystem::path& file, Done done) override;
  void reveal(const std::vector<std::filesystem::path>& files, Done done) override;

 private:
  struct State;
  MainQueue& main_;
  std::shared_ptr<State> state_;
};

}  // namespace ondrel
