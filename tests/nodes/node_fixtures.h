/*
 * Builds JSON text for node-list replies, records the status texts a refresh writes, and prints a
 * catalogue as one line, so tests can compare whole outcomes as strings. nodeJson makes one node
 * object and replyJson wraps such objects in a reply with a code and a data array. RecordingView
 * captures the status texts a refresh sends to its view. dump flattens the groups, keyed by
 * province, for comparison.
 */
#pragma once
// Small builders shared by the catalogue tests.
#include <string>
#include <vector>

#include "../support/temp_folder.h"
#include "nodes/node_list.h"
#include "nodes/node_record.h"

namespace tarvo::testing {

inline std::string nodeJson(const std::string& province, const std::string& city,
                            const std::string& domain, const std::string& status = "0",
                            const std::string& isp = "电信",
                            const std::string& updateTime = "\"1700000000\"") {
    return "{\"province\":\"" + province + "\",\"city\":\"" + city + "\",\"domain\":\"" + domain +
           "\",\"isp\":\"" + isp + "\",\"url\":\"http://" + domain +
           "/\",\"update_time\":" + updateTime + ",\"status\":" + status + "}";
}

inline std::string replyJson(const std::vector<std::string>& nodes,
                             const std::string& code = "200") {
    std::string out = "{\"code\":" + code + ",\"msg\":\"ok\",\"data\":[";
    // A comma goes before every element but the first, and an empty list yields "data":[].
    for (size_t i = 0; i < nodes.size(); ++i) out += (i ? "," : "") + nodes[i];
    return out + "]}";
}

// Keeps every status text a refresh writes.
struct RecordingView : RefreshView {
    std::vector<std::string> texts;
    void setStatus1(const std::string& text) override { texts.push_back(text); }
};

// "[province] domain/city/status ..." for every node, group by group.
inline std::string dump(const std::vector<NodeGroup>& groups) {
    std::string out;
    for (const auto& g : groups) {
        // A single space separates groups, with none before the first.
        if (!out.empty()) out += " ";
        out += "[" + g.name + "]";
        for (const auto& n : g.nodes)
            out += " " + n.domain + "/" + n.city + "/" + std::to_string(n.status);
    }
    return out;
}

}  // namespace tarvo::testing
