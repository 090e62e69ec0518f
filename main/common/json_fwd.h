#pragma once
// The JSON document types by name only, for headers that pass documents by
// reference or return them: nlohmann/json itself costs every file that
// includes it seconds of compile time, so only the files that build or read
// documents include it (through common/json_read.h).

#include <nlohmann/json_fwd.hpp>

namespace ondrel {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

}  // namespace ondrel
