/*
 * Checks a list of offered files and converts it to and from its JSON body. One unreadable entry
 * makes decode() reject the whole payload, but it applies neither the count limit nor the
 * distinct-id rule, so callers must run isValid() on the result.
 */
#include "transfer/clipboard_files.h"

#include <unordered_set>

#include "wire/json_body.h"

namespace tessam {

bool ClipboardFiles::isValid() const {
    if (files.size() > maximumFiles) return false;
    std::unordered_set<Uuid> ids;
    for (const auto& file : files) {
        // insert() reports false for an id already seen, so a duplicate fails the whole list.
        if (!file.isValid() || !ids.insert(file.id).second) return false;
    }
    return true;
}

Bytes ClipboardFiles::encoded() const {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& file : files) list.push_back(file.json());
    nlohmann::ordered_json body;
    body["files"] = std::move(list);
    return JsonBody::dump(body);
}

std::optional<ClipboardFiles> ClipboardFiles::decode(ByteView payload) {
    const auto body = JsonBody::object(payload);
    if (!body) return std::nullopt;
    const auto list = body->find("files");
    if (list == body->end() || !list->is_array()) return std::nullopt;
    ClipboardFiles result;
    result.files.reserve(list->size());
    for (const auto& entry : *list) {
        auto file = TransferFile::fromJson(entry);
        if (!file) return std::nullopt;
        result.files.push_back(std::move(*file));
    }
    return result;
}

}  // namespace tessam
