#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"

namespace tessam::test {

// A JSON object written by hand, token by token, so that tests can put in
// exactly the number spellings and types a peer might send.
class JsonFields {
public:
    JsonFields(std::initializer_list<std::pair<std::string, std::string>> fields) : fields_(fields) {}

    // Replaces the raw token of `key` (adding the key when missing); none removes it.
    JsonFields with(const std::string& key, std::optional<std::string> token) const {
        JsonFields copy = *this;
        for (auto it = copy.fields_.begin(); it != copy.fields_.end(); ++it) {
            if (it->first != key) continue;
            if (token) it->second = *token;
            else copy.fields_.erase(it);
            return copy;
        }
        if (token) copy.fields_.emplace_back(key, *token);
        return copy;
    }

    std::string text() const {
        std::string out = "{";
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (i) out += ",";
            out += "\"" + fields_[i].first + "\":" + fields_[i].second;
        }
        return out + "}";
    }

    Bytes bytes() const {
        const auto t = text();
        return Bytes(t.begin(), t.end());
    }

private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

inline Bytes textBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A change to a good body and whether the result must still decode.
struct FieldCase {
    std::string key;
    std::optional<std::string> token;  // none: the key is left out
    bool decodes;
};

inline std::string describe(const FieldCase& c) {
    return c.key + (c.token ? "=" + *c.token : std::string(" missing"));
}

}  // namespace tessam::test
