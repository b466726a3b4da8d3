#pragma once
// The service's node list: download, parse, and the refresh worker that merges it into the
// catalogue.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "net/http_request.h"
#include "nodes/node_record.h"

namespace tarvo {

// Path of the node list on the service's API host.
inline constexpr std::string_view kNodeListPath = "/serverlistpc_qbvn/";
// Larger replies are refused rather than held in memory: a real list is a few hundred kilobytes.
inline constexpr std::size_t kMaxNodeListBytes = kMaxResponseBody;

// Fetches the node list from `apiBase` ("http://host:port"). Returns the body as UTF-8 text, or
// an empty text with `errorCode` set: 1 no answer or a status other than 200 (or a body over
// kMaxNodeListBytes), 2 not JSON, otherwise the reply's "code" when it is not 200.
std::string downloadNodeList(const std::string& apiBase, int& errorCode);

// Adds the nodes of a node-list reply or node-cache text to `groups`: provinces in order of
// first appearance, nodes in reply order within their province. Nodes with status -1, and
// entries that are not node objects or name no domain, are not taken in. With
// `withLocalFields` YanChi and ShouCang come from the text, otherwise they are 0. Returns the
// number of nodes taken in; 0 when the text is not JSON or holds no usable node.
int parseNodeList(std::string_view text, std::vector<NodeGroup>& groups, bool withLocalFields);

// What the refresh writes on the main window. Called on the UI thread only.
class RefreshView {
public:
    virtual ~RefreshView() = default;
    virtual void setStatus1(const std::string& text) = 0;  // 标签_状态1
};

struct RefreshTarget {
    Dispatcher* ui = nullptr;
    RefreshView* view = nullptr;
    std::weak_ptr<bool> viewAlive;  // the window's liveness token; a gone window gets no writes
};

// Status texts of the refresh.
inline constexpr std::string_view kRefreshRunningText = " | 更新节点中...";
inline constexpr std::string_view kRefreshDoneText = " | 更新节点 已完成";
std::string refreshDownloadErrorText(int errorCode);  // " | 下载节点数据错误:<code>"
inline constexpr std::string_view kRefreshParseErrorText = " | 处理节点数据错误";

// The refresh worker's body: downloads, parses and merges the node list into
// `state.catalogue` under its lock, and posts its status texts to the view. Ends at once when
// another refresh is running (`state.refreshBusy`). The catalogue is untouched on failure.
void refreshNodeList(AppState& state, const RefreshTarget& target, const std::string& apiBase);

}  // namespace tarvo
