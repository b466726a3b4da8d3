#include "nodes/node_catalogue.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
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
    // Eight bytes at a time: a byte is A-Z when its low seven bits lie in 'A'..'Z' and its top
    // bit is clear (so bytes of multi-byte characters are never touched); such a byte gains 0x20.
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    char* p = text.data();
    size_t n = text.size();
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        uint64_t low7 = word & ~kHigh;
        uint64_t atLeastA = low7 + (0x80 - 'A') * kOnes;    // top bit set when >= 'A'
        uint64_t aboveZ = low7 + (0x80 - 'Z' - 1) * kOnes;  // top bit set when > 'Z'
        uint64_t upper = (atLeastA ^ aboveZ) & ~word & kHigh;
        if (upper == 0) continue;
        word |= upper >> 2;
        std::memcpy(p, &word, 8);
    }
    for (; n > 0; ++p, --n)
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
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
    // Empties the index for `nodes`, sized for `expected` of them; add them with insertIfNew.
    void clear(const std::vector<NodeRecord>& nodes, size_t expected) {
        nodes_ = &nodes;
        size_t want = 16;
        while (want < expected * 2) want <<= 1;
        slots_.assign(want, Slot{});
        mask_ = want - 1;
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

// A known node takes what the server says now and keeps what the client knows. The texts are
// swapped, not copied: the old ones go to the spent record, which the caller frees after the lock.
void takeNews(NodeRecord& known, NodeRecord& fresh, int32_t stamp) {
    known.seenStamp = stamp;
    known.city.swap(fresh.city);
    known.status = fresh.status;
    known.url.swap(fresh.url);
    known.isp.swap(fresh.isp);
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
    std::vector<bool> merged(groups.size(), false);
    DomainIndex domainIndex;
    std::vector<size_t> unknown;  // downloaded nodes of a group its catalogue group lacks
    for (size_t d = downloaded.size(); d-- > 0;) {
        auto found = groupIndex.find(downloaded[d].name);
        if (found == groupIndex.end()) continue;
        NodeGroup& target = groups[found->second];
        auto& fresh = downloaded[d].nodes;
        // Every known node not yet seen by this merge starts out abandoned, in the same pass that
        // indexes it; the download's nodes give theirs the server's status back, so what is left
        // at -1 is exactly what the download no longer lists.
        domainIndex.clear(target.nodes, target.nodes.size() + fresh.size());
        for (size_t i = 0; i < target.nodes.size(); ++i) {
            if (target.nodes[i].seenStamp != stamp) target.nodes[i].status = -1;
            domainIndex.insertIfNew(i);
        }
        merged[found->second] = true;
        // Known nodes take the news at once; new ones wait until all are looked up, so the
        // group grows once and by no more than its new nodes. Appending them afterwards, in the
        // same last-first order, gives the same result: they share no domain with known nodes.
        unknown.clear();
        for (size_t n = fresh.size(); n-- > 0;) {
            size_t hit = domainIndex.find(fresh[n].domain);
            if (hit != SIZE_MAX)
                takeNews(target.nodes[hit], fresh[n], stamp);
            else
                unknown.push_back(n);
        }
        if (!unknown.empty()) target.nodes.reserve(target.nodes.size() + unknown.size());
        for (size_t n : unknown) {
            // A node not known before may repeat one appended a moment ago.
            size_t hit = domainIndex.find(fresh[n].domain);
            if (hit != SIZE_MAX) {
                takeNews(target.nodes[hit], fresh[n], stamp);
            } else {
                fresh[n].seenStamp = stamp;
                target.nodes.push_back(std::move(fresh[n]));
                domainIndex.insertIfNew(target.nodes.size() - 1);
            }
        }
        keep[d] = false;
    }

    // Provinces the download did not list at all: their nodes are abandoned too.
    for (size_t g = 0; g < groups.size(); ++g)
        if (!merged[g])
            for (NodeRecord& node : groups[g].nodes)
                if (node.seenStamp != stamp) node.status = -1;

    for (size_t d = 0; d < downloaded.size(); ++d)
        if (keep[d]) groups.push_back(std::move(downloaded[d]));
    // What is left of `downloaded` (texts already taken, repeated domains) is freed by the
    // caller once it has left the catalogue's lock, so the lock is held for the merge alone.
}

}  // namespace tarvo
