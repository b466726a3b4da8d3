// Node-list replies and node-cache texts: the event reader must take in exactly what reading
// the parsed document by path takes in, and merging the result keeps the catalogue's rules.
#include <boost/json/value.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "nodes/json_fields.h"
#include "nodes/node_catalogue.h"
#include "nodes/node_list.h"

namespace {

using namespace tarvo;

// The same list read through the parsed document, node by node.
std::vector<NodeRecord> readThroughDocument(std::string_view text, bool local) {
    std::vector<NodeRecord> out;
    boost::json::value doc;
    if (!nodes::parseJsonText(text, doc)) return out;
    const boost::json::value* data = nodes::member(&doc, "data");
    if (!data || !data->is_array()) return out;
    for (const auto& item : data->get_array()) {
        if (!item.is_object()) continue;
        NodeRecord n;
        nodes::readNode(item, n, local);
        if (n.status == -1 || n.domain.empty()) continue;
        out.push_back(n);
    }
    return out;
}

bool same(const NodeRecord& a, const NodeRecord& b) {
    return a.province == b.province && a.city == b.city && a.domain == b.domain && a.isp == b.isp &&
           a.url == b.url && a.update_time == b.update_time && a.status == b.status &&
           a.YanChi == b.YanChi && a.ShouCang == b.ShouCang && a.linkState == 4 && a.useCount == 0;
}

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    bool local = data[0] & 1;
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::vector<NodeGroup> groups{{"北京", {}}};  // a group present on entry is filled too
    int count = parseNodeList(text, groups, local);
    std::vector<NodeRecord> expected = readThroughDocument(text, local);
    check(count == static_cast<int>(expected.size()));

    // Same nodes, grouped by province in order of first appearance, text order within.
    size_t total = 0;
    for (size_t g = 0; g < groups.size(); ++g) {
        check(g == 0 || !groups[g].nodes.empty());
        check(findGroupByName(groups, groups[g].name) == static_cast<int>(g + 1));
        total += groups[g].nodes.size();
        size_t k = 0;
        for (const NodeRecord& n : groups[g].nodes) {
            check(n.province == groups[g].name);
            while (k < expected.size() && expected[k].province != n.province) ++k;
            check(k < expected.size() && same(n, expected[k]));
            ++k;
        }
    }
    check(total == expected.size());

    // Merging into a catalogue that already knows some of them keeps names unique and every
    // known node in place.
    std::vector<NodeGroup> catalogue;
    parseNodeList(text, catalogue, local);
    size_t before = 0;
    for (const auto& g : catalogue) before += g.nodes.size();
    std::vector<NodeGroup> again;
    parseNodeList(text, again, false);
    mergeNodeListWithStamp(catalogue, again, 7);
    size_t after = 0;
    for (size_t g = 0; g < catalogue.size(); ++g) {
        check(findGroupByName(catalogue, catalogue[g].name) == static_cast<int>(g + 1));
        after += catalogue[g].nodes.size();
        for (const NodeRecord& n : catalogue[g].nodes) check(n.province == catalogue[g].name);
    }
    check(after == before);
    return 0;
}
