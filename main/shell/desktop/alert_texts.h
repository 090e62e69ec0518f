#pragma once
// The window's own alerts in the page's language: the fatal start-up
// messages (no sound package, no audio output) are made in Vietnamese, as
// the log keeps them; an English page gets their known parts in English and
// the system's own words as they are. No display; any thread.

#include <filesystem>
#include <string>

namespace ondrel {

// `message` in `lang` ("en", or Vietnamese as it is).
std::string alertText(const std::string& message, const std::string& lang);

// The page's language as the user defaults file in `supportDir` keeps it,
// read without changing anything (a start that failed before its controller
// has no defaults of its own yet): "en", or "vi" for anything else.
std::string storedLang(const std::filesystem::path& supportDir);

}  // namespace ondrel
