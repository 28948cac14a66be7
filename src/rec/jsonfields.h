#pragma once
// Reading one member of a decoded JSON object the way the recorder's files are read: the member
// whose name matches exactly, else the last one matching without regard to (ASCII) case.
// Pure; any thread.
#include <nlohmann/json.hpp>
#include <string_view>

namespace orvane::rec {

const nlohmann::ordered_json* findMember(const nlohmann::ordered_json& object, std::string_view name);

}  // namespace orvane::rec
