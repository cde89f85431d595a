#pragma once
// What a demo-backend page reports: the query of each /report request it makes.

#include <optional>
#include <sstream>
#include <string>

namespace brevix::e2e {

// One value of a report's query ("event=size&width=1360&height=880").
inline std::optional<std::string> field(const std::string& query, const std::string& name) {
    std::istringstream parts(query);
    for (std::string part; std::getline(parts, part, '&');) {
        if (part.starts_with(name + "=")) {
            return part.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

}  // namespace brevix::e2e
