#pragma once
// Small builders shared by the catalogue tests.
#include <filesystem>
#include <random>
#include <string>
#include <vector>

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
    for (size_t i = 0; i < nodes.size(); ++i) out += (i ? "," : "") + nodes[i];
    return out + "]}";
}

// "[province] domain/city/status ..." for every node, group by group.
inline std::string dump(const std::vector<NodeGroup>& groups) {
    std::string out;
    for (const auto& g : groups) {
        if (!out.empty()) out += " ";
        out += "[" + g.name + "]";
        for (const auto& n : g.nodes)
            out += " " + n.domain + "/" + n.city + "/" + std::to_string(n.status);
    }
    return out;
}

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("tarvo-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    // With the trailing separator, as the program's folder texts are.
    std::string str() const { return path_.string() + "/"; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace tarvo::testing
