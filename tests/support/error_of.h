#pragma once
// The text of the exception a call throws, for tests that compare a
// failure's message.

#include <exception>
#include <functional>
#include <string>

namespace ondrel::testing {

// "" when `f` throws nothing.
inline std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace ondrel::testing
