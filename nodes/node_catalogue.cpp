#include "nodes/node_catalogue.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

namespace tarvo {

int findGroupByName(const std::vector<NodeGroup>& groups, std::string_view name) {
    for (size_t i = 0; i < groups.size(); ++i)
        if (groups[i].name == name) return static_cast<int>(i + 1);
    return 0;
}

int findNodeByDomain(const NodeGroup& group, std::string_view domain) {
    for (size_t i = 0; i < group.nodes.size(); ++i)
        if (group.nodes[i].domain == domain) return static_cast<int>(i + 1);
    return 0;
}

void lowerAsciiInPlace(std::string& text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

int32_t nextMergeStamp() {
    static std::atomic<int32_t> last{0};
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    auto stamp = static_cast<int32_t>(static_cast<uint32_t>(ms));
    int32_t prev = last.load();
    for (;;) {
        int32_t s = stamp;
        if (s == prev || s == 0) s = prev + 1 == 0 ? 1 : prev + 1;
        if (last.compare_exchange_weak(prev, s)) return s;
    }
}

namespace {

// Index of a group's nodes by domain: open addressing over node positions, so building it for
// a group of n nodes costs one array and no allocation per node. Keeps the first position of
// each domain, as the first-match search finds it.
class DomainIndex {
public:
    void reset(const std::vector<NodeRecord>& nodes, size_t expected) {
        nodes_ = &nodes;
        size_t want = 16;
        while (want < expected * 2) want <<= 1;
        slots_.assign(want, Slot{});
        mask_ = want - 1;
        for (size_t i = 0; i < nodes.size(); ++i) insertIfNew(i);
    }
    // Position of the first node with this domain, or SIZE_MAX.
    size_t find(std::string_view domain) const {
        size_t h = std::hash<std::string_view>{}(domain);
        auto tag = static_cast<uint32_t>(h >> 32);
        for (size_t s = h & mask_;; s = (s + 1) & mask_) {
            const Slot& slot = slots_[s];
            if (slot.position == 0) return SIZE_MAX;
            // The tag spares reading the node's text for almost every other domain.
            if (slot.tag == tag && (*nodes_)[slot.position - 1].domain == domain)
                return slot.position - 1;
        }
    }
    // Adds node `i` unless its domain is there already.
    void insertIfNew(size_t i) {
        std::string_view domain = (*nodes_)[i].domain;
        size_t h = std::hash<std::string_view>{}(domain);
        auto tag = static_cast<uint32_t>(h >> 32);
        for (size_t s = h & mask_;; s = (s + 1) & mask_) {
            Slot& slot = slots_[s];
            if (slot.position == 0) {
                slot = Slot{static_cast<uint32_t>(i + 1), tag};
                return;
            }
            if (slot.tag == tag && (*nodes_)[slot.position - 1].domain == domain) return;
        }
    }

private:
    struct Slot {
        uint32_t position = 0;  // node index + 1; 0: empty
        uint32_t tag = 0;       // high bits of the domain's hash
    };
    const std::vector<NodeRecord>* nodes_ = nullptr;
    std::vector<Slot> slots_;
    size_t mask_ = 0;
};

// Takes the new text without reading either: the old one goes to the spent record, which the
// caller frees after the lock.
void takeText(std::string& kept, std::string& fresh) {
    kept.swap(fresh);
}

}  // namespace

void mergeNodeList(std::vector<NodeGroup>& groups, std::vector<NodeGroup>& downloaded) {
    mergeNodeListWithStamp(groups, downloaded, nextMergeStamp());
}

void mergeNodeListWithStamp(std::vector<NodeGroup>& groups, std::vector<NodeGroup>& downloaded,
                            int32_t stamp) {
    // Hash indexes give the same answers as the first-match linear searches: each maps a key to
    // its first occurrence, and appended nodes only enter when their domain is not there yet.
    std::unordered_map<std::string_view, size_t> groupIndex;
    groupIndex.reserve(groups.size() * 2);
    for (size_t i = 0; i < groups.size(); ++i) groupIndex.emplace(groups[i].name, i);

    std::vector<bool> keep(downloaded.size(), true);
    DomainIndex domainIndex;
    std::vector<size_t> hits;  // per downloaded node: its known node, or SIZE_MAX
    for (size_t d = downloaded.size(); d-- > 0;) {
        auto found = groupIndex.find(downloaded[d].name);
        if (found == groupIndex.end()) continue;
        NodeGroup& target = groups[found->second];
        auto& fresh = downloaded[d].nodes;
        domainIndex.reset(target.nodes, target.nodes.size() + fresh.size());
        // Look every node up first, so the group grows once and by no more than its new nodes:
        // most of a download is nodes already known.
        hits.resize(fresh.size());
        size_t unknown = 0;
        for (size_t n = 0; n < fresh.size(); ++n) {
            hits[n] = domainIndex.find(fresh[n].domain);
            if (hits[n] == SIZE_MAX) ++unknown;
        }
        if (unknown > 0) target.nodes.reserve(target.nodes.size() + unknown);
        for (size_t n = fresh.size(); n-- > 0;) {
            NodeRecord& node = fresh[n];
            // A node not known before may repeat one appended a moment ago.
            size_t hit = hits[n] != SIZE_MAX ? hits[n] : domainIndex.find(node.domain);
            if (hit != SIZE_MAX) {
                NodeRecord& known = target.nodes[hit];
                known.seenStamp = stamp;
                takeText(known.city, node.city);
                known.status = node.status;
                takeText(known.url, node.url);
                takeText(known.isp, node.isp);
            } else {
                node.seenStamp = stamp;
                target.nodes.push_back(std::move(node));
                domainIndex.insertIfNew(target.nodes.size() - 1);
            }
        }
        keep[d] = false;
    }

    for (NodeGroup& group : groups)
        for (NodeRecord& node : group.nodes)
            if (node.seenStamp != stamp) node.status = -1;

    for (size_t d = 0; d < downloaded.size(); ++d)
        if (keep[d]) groups.push_back(std::move(downloaded[d]));
    // What is left of `downloaded` (texts already taken, repeated domains) is freed by the
    // caller once it has left the catalogue's lock, so the lock is held for the merge alone.
}

}  // namespace tarvo
