#include "nodes/node_list.h"

#include <algorithm>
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

    NodeListReader(std::vector<NodeGroup>& groups, bool withLocalFields)
        : groups_(groups), withLocalFields_(withLocalFields) {
        entrySizes_.reserve(groups.size());
        byName_.reserve(groups.size() + 64);
        for (size_t i = 0; i < groups.size(); ++i) {
            entrySizes_.push_back(groups[i].nodes.size());
            byName_.emplace(groups[i].name, i);  // the first group of a name is the one found
        }
    }

    int count() const { return count_; }
    // How far through the text the parser is (bytes read before the current slice).
    void setProgress(std::size_t read, std::size_t total) {
        read_ = read;
        total_ = total;
    }
    // Takes back every node and group this reader added.
    void rollBack() {
        for (size_t g = groups_.size(); g-- > entrySizes_.size();) byName_.erase(groups_[g].name);
        groups_.resize(entrySizes_.size());
        for (size_t g = 0; g < groups_.size(); ++g) groups_[g].nodes.resize(entrySizes_[g]);
        last_ = SIZE_MAX;
        count_ = 0;
    }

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
        std::string_view key(s.data(), s.size());  // the common, unsplit case
        if (!key_.empty()) {
            key_.append(s.data(), s.size());
            key = key_;
        }
        if (depth_ == 1 && topIsObject_ && key == "data") {
            rollBack();  // the last "data" is the one read
            inData_ = false;
            dataKeyPending_ = true;
        } else if (depth_ == 3 && inNode_) {
            field_ = fieldOf(key);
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
            if (text_.empty()) {
                stringValue(std::string_view(s.data(), s.size()));  // the common, unsplit case
            } else {
                text_.append(s.data(), s.size());
                stringValue(text_);
                text_.clear();
            }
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

    // By length first: a node object has seven keys, and most lengths name one key alone.
    Field fieldOf(std::string_view key) const {
        switch (key.size()) {
            case 3:
                return key == "isp" ? kIsp : key == "url" ? kUrl : kNone;
            case 4:
                return key == "city" ? kCity : kNone;
            case 6:
                if (key == "domain") return kDomain;
                if (key == "status") return kStatus;
                return withLocalFields_ && key == "YanChi" ? kYanChi : kNone;
            case 8:
                if (key == "province") return kProvince;
                return withLocalFields_ && key == "ShouCang" ? kShouCang : kNone;
            case 11:
                return key == "update_time" ? kUpdateTime : kNone;
            default:
                return kNone;
        }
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
    void stringValue(std::string_view s) {
        if (isTextField()) {
            textField()->assign(s.data(), s.size());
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
        // Field by field rather than assigning a new record: the texts are empty already after
        // the previous node was moved out, and clearing them costs nothing.
        node_.province.clear();
        node_.city.clear();
        node_.domain.clear();
        node_.url.clear();
        node_.isp.clear();
        node_.update_time = 0;
        node_.status = 0;
        node_.YanChi = 0;
        node_.ShouCang = 0;
        node_.linkState = 4;
        node_.useCount = 0;
        node_.seenStamp = 0;
        inNode_ = true;
        field_ = kNone;
    }
    void finishNode() {
        inNode_ = false;
        field_ = kNone;
        lowerAsciiInPlace(node_.domain);
        lowerAsciiInPlace(node_.url);
        if (node_.status == -1 || node_.domain.empty()) return;
        // The group of the previous node when the name fits, otherwise the first group of that
        // name, otherwise a new group at the end.
        if (last_ == SIZE_MAX || groups_[last_].name != node_.province) {
            auto hit = byName_.find(node_.province);
            if (hit == byName_.end()) {
                last_ = groups_.size();
                groups_.push_back(NodeGroup{node_.province, {}});
                byName_.emplace(node_.province, last_);
            } else {
                last_ = hit->second;
            }
        }
        auto& nodes = groups_[last_].nodes;
        if (nodes.size() == nodes.capacity()) nodes.reserve(grownCapacity(nodes.size()));
        nodes.push_back(std::move(node_));
        ++count_;
    }

    // Room for a full province: what it has, carried on at its pace so far to the end of the text
    // (at most four times what it has), so a large list is moved a few times rather than at
    // every doubling. Before the first slice is read, plain doubling.
    size_t grownCapacity(size_t size) const {
        size_t doubled = std::max<size_t>(16, size * 2);
        if (read_ == 0) return doubled;
        double projected = static_cast<double>(size + 1) * static_cast<double>(total_) /
                           static_cast<double>(read_) * 1.1;
        auto capped = static_cast<size_t>(std::min(projected, static_cast<double>(size) * 4));
        return std::max(doubled, capped);
    }

    std::vector<NodeGroup>& groups_;
    std::size_t read_ = 0;
    std::size_t total_ = 0;
    std::vector<size_t> entrySizes_;
    std::unordered_map<std::string, size_t> byName_;
    size_t last_ = SIZE_MAX;
    int count_ = 0;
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
    json::basic_parser<NodeListReader> parser(options, groups, withLocalFields);
    json::error_code ec;
    std::size_t used = 0;
    try {
        // Large texts go in slices, so the reader knows how far it has got when a province's
        // list must grow; a text of one slice is read in one call.
        constexpr std::size_t kSlice = std::size_t(1) << 20;
        for (;;) {
            std::size_t slice = std::min(kSlice, text.size() - used);
            bool more = used + slice < text.size();
            parser.handler().setProgress(used, text.size());
            std::size_t n = parser.write_some(more, text.data() + used, slice, ec);
            used += n;
            if (ec || !more || n < slice) break;
        }
    } catch (const std::exception&) {
        ec = json::make_error_code(json::error::exception);
    }
    if (ec || used != text.size()) {
        parser.handler().rollBack();
        return 0;
    }
    return parser.handler().count();
}

std::string refreshDownloadErrorText(int errorCode) {
    return " | 下载节点数据错误:" + std::to_string(errorCode);
}

void refreshNodeList(AppState& state, const RefreshTarget& target, const std::string& apiBase) {
    std::atomic<bool>& busy = state.refreshBusy;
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
    fresh.clear();  // the spent records, freed outside the lock
}

}  // namespace tarvo
