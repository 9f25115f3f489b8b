#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/uuid.h"

namespace tessam {

// Field readers the file-transfer bodies share beyond JsonBody's.
class BodyFields {
public:
    // A UUID in its 36-character text form, either case; none otherwise.
    static std::optional<Uuid> uuid(const nlohmann::json& object, std::string_view key);
};

}  // namespace tessam
