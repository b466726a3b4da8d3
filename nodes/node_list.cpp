#include "nodes/node_list.h"

#include <atomic>
#include <boost/json/monotonic_resource.hpp>
#include <mutex>
#include <unordered_map>

#include "net/http_request.h"
#include "nodes/json_fields.h"
#include "nodes/node_catalogue.h"
#include "support/text_codec.h"

namespace tarvo {
namespace json = boost::json;

std::string downloadNodeList(const std::string& apiBase, int& errorCode) {
    HttpParams params;
    params.url = apiBase + std::string(kNodeListPath);
    std::string body = httpRequest(params);
    if (params.status != 200 || body.size() > kMaxNodeListBytes) {
        errorCode = 1;
        return {};
    }
    std::string text = text::gbkToUtf8(body);
    body.clear();
    body.shrink_to_fit();
    json::monotonic_resource arena;
    json::value doc;
    if (!nodes::parseJsonText(text, doc, &arena)) {
        errorCode = 2;
        return {};
    }
    int code = nodes::readInt(nodes::member(&doc, "code"));
    if (code != 200) {
        errorCode = code;
        return {};
    }
    return text;
}

int parseNodeList(std::string_view text, std::vector<NodeGroup>& groups, bool withLocalFields) {
    json::monotonic_resource arena;
    json::value doc;
    if (!nodes::parseJsonText(text, doc, &arena)) return 0;
    const json::value* data = nodes::member(&doc, "data");
    if (!data || !data->is_array()) return 0;

    // First group of each name, as the first-match search finds it; also covers groups that
    // were in `groups` on entry.
    std::unordered_map<std::string, size_t> byName;
    byName.reserve(groups.size() + 64);
    for (size_t i = 0; i < groups.size(); ++i) byName.emplace(groups[i].name, i);

    size_t last = groups.size();  // the group that received the previous node
    int count = 0;
    NodeRecord work;
    for (const json::value& item : data->get_array()) {
        if (!item.is_object()) continue;
        nodes::readNode(item, work, withLocalFields);
        work.seenStamp = 0;
        if (work.status == -1 || work.domain.empty()) continue;
        if (last >= groups.size() || groups[last].name != work.province) {
            auto found = byName.find(work.province);
            if (found == byName.end()) {
                last = groups.size();
                byName.emplace(work.province, last);
                groups.push_back(NodeGroup{work.province, {}});
            } else {
                last = found->second;
            }
        }
        groups[last].nodes.push_back(work);
        ++count;
    }
    return count;
}

std::string refreshDownloadErrorText(int errorCode) {
    return " | 下载节点数据错误:" + std::to_string(errorCode);
}

void refreshNodeList(AppState& state, const RefreshTarget& target, const std::string& apiBase) {
    // The flag is a plain variable of the state; it is only ever touched atomically here.
    std::atomic_ref<bool> busy(state.refreshBusy);
    if (busy.exchange(true)) return;

    auto post = [&target](std::string text) {
        RefreshView* view = target.view;
        auto alive = target.viewAlive;
        target.ui->post([view, alive, text = std::move(text)] {
            if (Liveness::alive(alive)) view->setStatus1(text);
        });
    };

    post(std::string(kRefreshRunningText));
    int errorCode = 0;
    std::string body = downloadNodeList(apiBase, errorCode);
    if (body.empty()) {
        busy.store(false);
        post(refreshDownloadErrorText(errorCode));
        return;
    }
    std::vector<NodeGroup> fresh;
    if (parseNodeList(body, fresh, false) <= 0) {
        busy.store(false);
        post(std::string(kRefreshParseErrorText));
        return;
    }
    {
        std::lock_guard<CriticalSectionLock> hold(state.catalogue.lock);
        mergeNodeList(state.catalogue.groups, fresh);
    }
    busy.store(false);
    post(std::string(kRefreshDoneText));
}

}  // namespace tarvo
