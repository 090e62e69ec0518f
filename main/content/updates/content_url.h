#pragma once
// URLs of the content server: path components appended to a base, and the
// file URLs of a local mirror, which our own code reads instead of HTTP.

#include <filesystem>
#include <optional>
#include <string>

namespace ondrel {

// `url` with one path component appended; a "/" is inserted where the URL does
// not end in one. For http(s) URLs the component is percent-encoded.
std::string appendPathComponent(const std::string& url, const std::string& component);

// The local path of a file URL ("file:///srv/mirror/v1/"); nothing for other URLs.
std::optional<std::filesystem::path> fileURLPath(const std::string& url);

// A random UUID in its usual text form: 36 characters, uppercase hexadecimal.
std::string newUUID();

}  // namespace ondrel
