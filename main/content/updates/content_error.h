#pragma once
// The error of every content step: one English message, which is also its
// description. File-system and transport errors are not wrapped in it: they
// reach the caller unchanged.

#include <stdexcept>
#include <string>

namespace ondrel {

class ContentError : public std::runtime_error {
 public:
  explicit ContentError(const std::string& message) : std::runtime_error(message) {}

  // The one kind of content error; named for readers of the catalog rules.
  static ContentError bad(const std::string& message) { return ContentError(message); }
};

}  // namespace ondrel
