#pragma once
// What a demo-backend page reports: the query of each /report request it makes.

#include <cstddef>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "shell_process.hpp"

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

// The query of each /report request in the backend's records, in the order they arrived.
inline std::vector<std::string> report_queries(const std::vector<DemoBackendRun>& runs) {
    const std::string prefix = "GET /report?";
    std::vector<std::string> queries;
    for (const auto& run : runs) {
        for (const auto& request : run.requests) {
            if (request.starts_with(prefix)) {
                queries.push_back(request.substr(prefix.size(),
                                                 request.find(' ', prefix.size()) - prefix.size()));
            }
        }
    }
    return queries;
}

// The value of `name` in a query as a form encodes it ("+" for a blank, %HH for the rest), as
// pages send it through URLSearchParams.
inline std::optional<std::string> query_field(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const auto separator = query.find('&');
        const std::string_view pair = query.substr(0, separator);
        query =
            separator == std::string_view::npos ? std::string_view() : query.substr(separator + 1);
        if (!pair.starts_with(std::string(name) + "=")) {
            continue;
        }
        std::string value;
        const std::string_view encoded = pair.substr(name.size() + 1);
        for (std::size_t i = 0; i < encoded.size(); ++i) {
            if (encoded[i] == '+') {
                value += ' ';
            } else if (encoded[i] == '%' && i + 2 < encoded.size()) {
                value += static_cast<char>(
                    std::stoi(std::string(encoded.substr(i + 1, 2)), nullptr, 16));
                i += 2;
            } else {
                value += encoded[i];
            }
        }
        return value;
    }
    return std::nullopt;
}

}  // namespace brevix::e2e
