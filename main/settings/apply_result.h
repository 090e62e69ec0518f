#pragma once
// The outcome of Config::apply, apart from config.h so that the headers the
// render path includes need no JSON library. Control threads only.

#include <map>
#include <string>

#include "common/json_read.h"

namespace ondrel {

// Every key ends up in exactly one of the two, unless it is a parameter that
// a preset would have set but the batch names itself (then its own entry
// decides).
struct ApplyResult {
  Json applied = Json::object();                // option -> text, parameter -> stored number
  std::map<std::string, std::string> rejected;  // key -> why
};

}  // namespace ondrel
