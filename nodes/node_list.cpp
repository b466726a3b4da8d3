#include "nodes/node_list.h"

#include <atomic>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <climits>
#include <cstdint>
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

namespace {

// Reads a node list straight from the parser's events, without building the document: the
// list is read as one pass over the text, and a reply of 100k nodes costs little more than
// tokenising it. What it takes in is what reading the parsed document by path gives: the last
// of repeated keys wins, absent keys read empty or 0, values of another type convert as the
// field reads say (json_fields.h).
class NodeListReader {
public:
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);

    explicit NodeListReader(bool withLocalFields) : withLocalFields_(withLocalFields) {}

    std::vector<NodeRecord> nodes;  // in text order, not yet grouped

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }

    bool on_object_begin(json::error_code&) {
        ++depth_;
        if (depth_ == 1) {
            topIsObject_ = true;
        } else if (depth_ == 3 && inData_) {
            startNode();
        } else if (depth_ == 2 && dataKeyPending_) {
            dataKeyPending_ = false;  // "data" is an object: no nodes
        } else if (depth_ == 4 && inNode_) {
            containerValue();
        }
        dataKeyPending_ = false;
        return true;
    }
    bool on_object_end(std::size_t, json::error_code&) {
        if (depth_ == 3 && inNode_) finishNode();
        --depth_;
        return true;
    }
    bool on_array_begin(json::error_code&) {
        ++depth_;
        if (depth_ == 2 && dataKeyPending_) inData_ = true;
        if (depth_ == 4 && inNode_) containerValue();
        dataKeyPending_ = false;
        return true;
    }
    bool on_array_end(std::size_t, json::error_code&) {
        if (depth_ == 2) inData_ = false;
        --depth_;
        return true;
    }

    bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
        if (depth_ <= 3) key_.append(s.data(), s.size());
        return true;
    }
    bool on_key(json::string_view s, std::size_t, json::error_code&) {
        if (depth_ > 3) return true;
        key_.append(s.data(), s.size());
        if (depth_ == 1 && topIsObject_ && key_ == "data") {
            nodes.clear();  // the last "data" is the one read
            inData_ = false;
            dataKeyPending_ = true;
        } else if (depth_ == 3 && inNode_) {
            field_ = fieldOf(key_);
        }
        key_.clear();
        return true;
    }

    bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
        if (wantsValue()) text_.append(s.data(), s.size());
        return true;
    }
    bool on_string(json::string_view s, std::size_t, json::error_code&) {
        if (wantsValue()) {
            text_.append(s.data(), s.size());
            stringValue(text_);
            text_.clear();
        }
        scalarSeen();
        return true;
    }
    bool on_number_part(json::string_view, json::error_code&) { return true; }
    bool on_int64(int64_t i, json::string_view, json::error_code&) {
        if (wantsValue()) {
            if (isTextField()) {
                *textField() = std::to_string(i);
            } else if (field_ == kUpdateTime) {
                node_.update_time = i;
            } else {
                *intField() = i >= INT32_MIN && i <= INT32_MAX
                                  ? static_cast<int32_t>(i)
                                  : nodes::toInt32(static_cast<double>(i));
            }
        }
        scalarSeen();
        return true;
    }
    bool on_uint64(uint64_t u, json::string_view, json::error_code&) {
        if (wantsValue()) {
            if (isTextField()) {
                *textField() = std::to_string(u);
            } else if (field_ == kUpdateTime) {
                node_.update_time = nodes::leadingInteger(std::to_string(u));
            } else {
                *intField() = nodes::toInt32(static_cast<double>(u));
            }
        }
        scalarSeen();
        return true;
    }
    bool on_double(double d, json::string_view, json::error_code&) {
        if (wantsValue()) {
            if (isTextField()) {
                *textField() = nodes::numberAsText(d);
            } else if (field_ == kUpdateTime) {
                node_.update_time = nodes::leadingInteger(nodes::numberAsText(d));
            } else {
                *intField() = nodes::toInt32(d);
            }
        }
        scalarSeen();
        return true;
    }
    bool on_bool(bool b, json::error_code&) {
        if (wantsValue()) {
            if (isTextField()) {
                *textField() = b ? "true" : "false";
            } else if (field_ == kUpdateTime) {
                node_.update_time = 0;
            } else {
                *intField() = b ? 1 : 0;
            }
        }
        scalarSeen();
        return true;
    }
    bool on_null(json::error_code&) {
        if (wantsValue()) clearField();
        scalarSeen();
        return true;
    }
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }

private:
    enum Field {
        kNone,
        kProvince,
        kCity,
        kDomain,
        kIsp,
        kUrl,
        kUpdateTime,
        kStatus,
        kYanChi,
        kShouCang
    };

    Field fieldOf(std::string_view key) const {
        if (key == "province") return kProvince;
        if (key == "city") return kCity;
        if (key == "domain") return kDomain;
        if (key == "isp") return kIsp;
        if (key == "url") return kUrl;
        if (key == "update_time") return kUpdateTime;
        if (key == "status") return kStatus;
        if (withLocalFields_ && key == "YanChi") return kYanChi;
        if (withLocalFields_ && key == "ShouCang") return kShouCang;
        return kNone;
    }
    // A scalar that is the value of a node's field (not inside a nested container).
    bool wantsValue() const { return inNode_ && depth_ == 3 && field_ != kNone; }
    bool isTextField() const { return field_ >= kProvince && field_ <= kUrl; }
    std::string* textField() {
        switch (field_) {
            case kProvince:
                return &node_.province;
            case kCity:
                return &node_.city;
            case kDomain:
                return &node_.domain;
            case kIsp:
                return &node_.isp;
            default:
                return &node_.url;
        }
    }
    int32_t* intField() {
        switch (field_) {
            case kYanChi:
                return &node_.YanChi;
            case kShouCang:
                return &node_.ShouCang;
            default:
                return &node_.status;
        }
    }
    void clearField() {
        if (isTextField()) {
            textField()->clear();
        } else if (field_ == kUpdateTime) {
            node_.update_time = 0;
        } else {
            *intField() = 0;
        }
    }
    void stringValue(const std::string& s) {
        if (isTextField()) {
            *textField() = s;
        } else if (field_ == kUpdateTime) {
            node_.update_time = nodes::leadingInteger(s);
        } else {
            *intField() = nodes::toInt32(nodes::textAsNumber(s));
        }
    }
    // An object or array where a node's field value belongs reads as empty text or 0.
    void containerValue() {
        if (field_ != kNone) clearField();
        field_ = kNone;
    }
    void scalarSeen() {
        if (depth_ == 1) dataKeyPending_ = false;  // "data" is a scalar: no nodes
        if (depth_ == 3) field_ = kNone;
    }
    void startNode() {
        node_ = NodeRecord{};
        node_.linkState = 4;
        inNode_ = true;
        field_ = kNone;
    }
    void finishNode() {
        inNode_ = false;
        field_ = kNone;
        lowerAsciiInPlace(node_.domain);
        lowerAsciiInPlace(node_.url);
        if (node_.status == -1 || node_.domain.empty()) return;
        nodes.push_back(std::move(node_));
    }

    bool withLocalFields_;
    int depth_ = 0;
    bool topIsObject_ = false;
    bool dataKeyPending_ = false;  // the value of the top object's "data" comes next
    bool inData_ = false;          // inside the "data" array
    bool inNode_ = false;          // inside one node object of it
    Field field_ = kNone;
    NodeRecord node_;
    std::string key_;
    std::string text_;
};

}  // namespace

int parseNodeList(std::string_view text, std::vector<NodeGroup>& groups, bool withLocalFields) {
    json::parse_options options;
    options.max_depth = 64;
    json::basic_parser<NodeListReader> parser(options, withLocalFields);
    parser.handler().nodes.reserve(text.size() / 256);  // a node object takes 150 to 200 bytes
    json::error_code ec;
    std::size_t used = 0;
    try {
        used = parser.write_some(false, text.data(), text.size(), ec);
    } catch (const std::exception&) {
        return 0;
    }
    if (ec || used != text.size()) return 0;
    std::vector<NodeRecord>& found = parser.handler().nodes;
    if (found.empty()) return 0;

    // Group as the first-match search would: the previous node's group when its name fits,
    // otherwise the first group of that name, including groups that were there on entry.
    std::unordered_map<std::string_view, size_t> byName;
    byName.reserve(groups.size() + 64);
    for (size_t i = 0; i < groups.size(); ++i) byName.emplace(groups[i].name, i);
    std::vector<uint32_t> groupOf(found.size());
    std::vector<size_t> added(groups.size());
    size_t last = SIZE_MAX;
    std::vector<std::string> newNames;
    for (size_t k = 0; k < found.size(); ++k) {
        const std::string& province = found[k].province;
        if (last == SIZE_MAX ||
            (last < groups.size() ? groups[last].name : newNames[last - groups.size()]) !=
                province) {
            auto hit = byName.find(province);
            if (hit == byName.end()) {
                last = groups.size() + newNames.size();
                newNames.push_back(province);
                added.push_back(0);
                byName.emplace(found[k].province, last);
            } else {
                last = hit->second;
            }
        }
        groupOf[k] = static_cast<uint32_t>(last);
        ++added[last];
    }
    for (std::string& name : newNames) groups.push_back(NodeGroup{std::move(name), {}});
    for (size_t g = 0; g < groups.size(); ++g)
        groups[g].nodes.reserve(groups[g].nodes.size() + added[g]);
    for (size_t k = 0; k < found.size(); ++k)
        groups[groupOf[k]].nodes.push_back(std::move(found[k]));
    return static_cast<int>(found.size());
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
