#pragma once
// A refusal of a core operation, with the one Vietnamese message the user
// interface shows as it stands.

#include <stdexcept>

namespace ondrel {

class CoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace ondrel
