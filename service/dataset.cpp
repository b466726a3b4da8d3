/*
 * Reads, writes and synthesizes the service's account and node lists, and renders nodes as JSON
 * for HTTP answers. `readLines` gathers the numbered data lines of a tab-separated file, which
 * `loadAccounts` and `loadNodes` split and check field by field. `formatNodes` writes nodes back
 * in the nine-column layout `loadNodes` reads. `generateNodes` derives a reproducible node list
 * from the fixed province table: counts come from weights, and per-node variations come from a
 * hash of each node's running index. `nodeListJson`, `jsonQuote` and `encodeBody` build and encode
 * response bodies, and `percentDecode`, `queryValue` and `equalsNoCase` read request query
 * strings.
 */
#include "service/dataset.h"

#include "support/text_codec.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

namespace tarvo::service {
namespace {

struct City {
    const char* name;
    const char* pinyin;
};

struct Province {
    const char* name;
    const char* code;
    int weight;  // share of the nodes, roughly the size of the market
    std::vector<City> cities;
};

// The 31 mainland provinces, regions and municipalities with some of their larger cities.
const std::vector<Province>& provinces() {
    // Built once on first call. Table order matters: `generateNodes` gives single nodes to the
    // first provinces, rotates carriers by province index, and lists nodes in this order.
    static const std::vector<Province> table = {
        {"北京", "bj", 5, {{"北京", "beijing"}}},
        {"天津", "tj", 3, {{"天津", "tianjin"}}},
        {"上海", "sh", 5, {{"上海", "shanghai"}}},
        {"重庆", "cq", 3, {{"重庆", "chongqing"}}},
        {"河北",
         "he",
         5,
         {{"石家庄", "shijiazhuang"},
          {"唐山", "tangshan"},
          {"保定", "baoding"},
          {"邯郸", "handan"},
          {"廊坊", "langfang"},
          {"秦皇岛", "qinhuangdao"}}},
        {"山西",
         "sx",
         3,
         {{"太原", "taiyuan"}, {"大同", "datong"}, {"运城", "yuncheng"}, {"长治", "changzhi"}}},
        {"内蒙古",
         "nm",
         2,
         {{"呼和浩特", "huhehaote"},
          {"包头", "baotou"},
          {"鄂尔多斯", "eerduosi"},
          {"赤峰", "chifeng"}}},
        {"辽宁",
         "ln",
         4,
         {{"沈阳", "shenyang"}, {"大连", "dalian"}, {"鞍山", "anshan"}, {"锦州", "jinzhou"}}},
        {"吉林",
         "jl",
         2,
         {{"长春", "changchun"}, {"吉林", "jilin"}, {"延吉", "yanji"}, {"四平", "siping"}}},
        {"黑龙江",
         "hl",
         3,
         {{"哈尔滨", "haerbin"},
          {"大庆", "daqing"},
          {"齐齐哈尔", "qiqihaer"},
          {"牡丹江", "mudanjiang"}}},
        {"江苏",
         "js",
         8,
         {{"南京", "nanjing"},
          {"苏州", "suzhou"},
          {"无锡", "wuxi"},
          {"常州", "changzhou"},
          {"徐州", "xuzhou"},
          {"南通", "nantong"},
          {"扬州", "yangzhou"}}},
        {"浙江",
         "zj",
         8,
         {{"杭州", "hangzhou"},
          {"宁波", "ningbo"},
          {"温州", "wenzhou"},
          {"金华", "jinhua"},
          {"绍兴", "shaoxing"},
          {"台州", "taizhou"}}},
        {"安徽",
         "ah",
         4,
         {{"合肥", "hefei"}, {"芜湖", "wuhu"}, {"蚌埠", "bengbu"}, {"阜阳", "fuyang"}}},
        {"福建",
         "fj",
         5,
         {{"福州", "fuzhou"}, {"厦门", "xiamen"}, {"泉州", "quanzhou"}, {"漳州", "zhangzhou"}}},
        {"江西",
         "jx",
         3,
         {{"南昌", "nanchang"}, {"赣州", "ganzhou"}, {"九江", "jiujiang"}, {"上饶", "shangrao"}}},
        {"山东",
         "sd",
         7,
         {{"济南", "jinan"},
          {"青岛", "qingdao"},
          {"烟台", "yantai"},
          {"潍坊", "weifang"},
          {"临沂", "linyi"},
          {"淄博", "zibo"}}},
        {"河南",
         "ha",
         6,
         {{"郑州", "zhengzhou"},
          {"洛阳", "luoyang"},
          {"南阳", "nanyang"},
          {"新乡", "xinxiang"},
          {"商丘", "shangqiu"}}},
        {"湖北",
         "hb",
         5,
         {{"武汉", "wuhan"}, {"宜昌", "yichang"}, {"襄阳", "xiangyang"}, {"荆州", "jingzhou"}}},
        {"湖南",
         "hn",
         5,
         {{"长沙", "changsha"},
          {"株洲", "zhuzhou"},
          {"衡阳", "hengyang"},
          {"岳阳", "yueyang"},
          {"常德", "changde"}}},
        {"广东",
         "gd",
         10,
         {{"广州", "guangzhou"},
          {"深圳", "shenzhen"},
          {"东莞", "dongguan"},
          {"佛山", "foshan"},
          {"珠海", "zhuhai"},
          {"汕头", "shantou"},
          {"惠州", "huizhou"},
          {"中山", "zhongshan"}}},
        {"广西",
         "gx",
         3,
         {{"南宁", "nanning"}, {"柳州", "liuzhou"}, {"桂林", "guilin"}, {"玉林", "yulin"}}},
        {"海南", "hi", 2, {{"海口", "haikou"}, {"三亚", "sanya"}}},
        {"四川",
         "sc",
         6,
         {{"成都", "chengdu"},
          {"绵阳", "mianyang"},
          {"德阳", "deyang"},
          {"南充", "nanchong"},
          {"宜宾", "yibin"}}},
        {"贵州", "gz", 2, {{"贵阳", "guiyang"}, {"遵义", "zunyi"}, {"六盘水", "liupanshui"}}},
        {"云南",
         "yn",
         3,
         {{"昆明", "kunming"}, {"曲靖", "qujing"}, {"大理", "dali"}, {"玉溪", "yuxi"}}},
        {"西藏", "xz", 1, {{"拉萨", "lasa"}, {"日喀则", "rikaze"}}},
        {"陕西",
         "sn",
         4,
         {{"西安", "xian"}, {"宝鸡", "baoji"}, {"咸阳", "xianyang"}, {"榆林", "yulin"}}},
        {"甘肃", "gs", 2, {{"兰州", "lanzhou"}, {"天水", "tianshui"}, {"酒泉", "jiuquan"}}},
        {"青海", "qh", 1, {{"西宁", "xining"}, {"海东", "haidong"}}},
        {"宁夏", "nx", 1, {{"银川", "yinchuan"}, {"石嘴山", "shizuishan"}}},
        {"新疆", "xj", 2, {{"乌鲁木齐", "wulumuqi"}, {"克拉玛依", "kelamayi"}, {"喀什", "kashi"}}},
    };
    return table;
}

struct Isp {
    const char* name;
    const char* code;
};
// The array position is the carrier index used in `generateNodes`; the code goes into generated
// domain names.
constexpr Isp kIsps[] = {{"电信", "dx"}, {"联通", "lt"}, {"移动", "yd"}};

std::uint64_t mix(std::uint64_t x) {  // splitmix64: a fixed, well spread hash of the index
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

std::string ipv4(std::uint32_t v) {
    return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." +
           std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255);
}

// Exit addresses from ranges that are never routed on the internet: hosts .1 to .253 of the three
// documentation blocks first (.254 of the first is the machine's own address), then the
// benchmarking block, then shared address space.
std::string exitAddress(std::size_t i) {
    static const std::uint32_t docs[] = {0xC0000200u, 0xC6336400u, 0xCB007100u};  // 192.0.2/24 ...
    if (i < 3 * 253) return ipv4(docs[i / 253] + 1 + static_cast<std::uint32_t>(i % 253));
    i -= 3 * 253;
    // The 131072 addresses of a /15; index 759, the first after the documentation hosts, gives
    // 198.18.0.0.
    if (i < 131072) return ipv4(0xC6120000u + static_cast<std::uint32_t>(i));  // 198.18.0.0/15
    i -= 131072;
    // Taken modulo the size of a /10, so indexes past it repeat earlier addresses of this block.
    return ipv4(0x64400000u + static_cast<std::uint32_t>(i % 4194304));  // 100.64.0.0/10
}

// Always yields at least one field: "" gives one empty field, "a\t\tb" gives three, and a trailing
// tab adds an empty last field.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t tab = line.find('\t', start);
        out.push_back(
            line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return out;
        start = tab + 1;
    }
}

template <typename T>
bool parseNumber(const std::string& text, T& value) {
    // The whole text must be the number: "", " 5", "+5", "5x" and values that overflow T all fail.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && end == text.data() + text.size();
}

// Reads the data lines of a tab-separated file; false with a message when it cannot be read.
bool readLines(const std::string& path, std::vector<std::pair<int, std::string>>& lines,
               std::string& error) {
    // Binary mode leaves line endings untouched; a CR before LF is dropped per line below.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot open";
        return false;
    }
    std::string line;
    // Counts every physical line, comments and blanks included, so messages name the line as it
    // stands in the file.
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Only truly empty lines and lines starting with '#' are skipped; a line of spaces is kept
        // as data.
        if (line.empty() || line[0] == '#') continue;
        // Stops at the first bad line; lines already gathered stay in `lines`, but callers discard
        // them on false.
        if (!text::isValidUtf8(line)) {
            error = path + ":" + std::to_string(number) + ": not UTF-8";
            return false;
        }
        lines.emplace_back(number, line);
    }
    return true;
}

void appendHex4(std::string& out, unsigned v) {
    static const char* hex = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex[(v >> shift) & 15]);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string ServiceNode::location() const {
    // Municipalities read "中国-北京-北京", as IP location services write them.
    return "中国-" + province + "-" + city;
}

// The user field must be non-empty, while password and expire time are taken verbatim and may be
// empty. The last field must be exactly "active" or "disabled", and only "disabled" sets the flag.
// One bad line fails the whole load.
std::optional<std::vector<Account>> loadAccounts(const std::string& path, std::string& error) {
    std::vector<std::pair<int, std::string>> lines;
    if (!readLines(path, lines, error)) return std::nullopt;
    std::vector<Account> accounts;
    for (auto& [number, line] : lines) {
        auto f = splitTabs(line);
        if (f.size() != 4 || f[0].empty() || (f[3] != "active" && f[3] != "disabled")) {
            error = path + ":" + std::to_string(number) +
                    ": expected user<TAB>password<TAB>expiretime<TAB>active|disabled";
            return std::nullopt;
        }
        accounts.push_back({f[0], f[1], f[2], f[3] == "disabled"});
    }
    return accounts;
}

std::optional<std::vector<ServiceNode>> loadNodes(const std::string& path, std::string& error) {
    std::vector<std::pair<int, std::string>> lines;
    if (!readLines(path, lines, error)) return std::nullopt;
    std::vector<ServiceNode> nodes;
    nodes.reserve(lines.size());
    for (auto& [number, line] : lines) {
        auto f = splitTabs(line);
        ServiceNode n;
        // Exactly nine fields. Both numbers must parse in full, and the sets column must put the
        // node in at least one set, or the whole load fails.
        bool ok = f.size() == 9;
        if (ok) {
            n.province = f[0];
            n.city = f[1];
            n.domain = f[2];
            n.isp = f[3];
            n.url = f[4];
            ok = parseNumber(f[5], n.updateTime) && parseNumber(f[6], n.status);
            n.exitIp = f[7];
            // "*" puts the node in both sets.
            n.inMain = f[8] == "*" || f[8] == "main";
            n.inAlt = f[8] == "*" || f[8] == "alt";
            ok = ok && (n.inMain || n.inAlt);
        }
        if (!ok) {
            error = path + ":" + std::to_string(number) +
                    ": expected province city domain isp url update_time status exit_ip "
                    "*|main|alt, tab separated";
            return std::nullopt;
        }
        nodes.push_back(std::move(n));
    }
    return nodes;
}

// Header lines start with '#', so `readLines` skips them and the output loads back through
// `loadNodes`.
std::string formatNodes(const std::vector<ServiceNode>& nodes) {
    std::string out =
        "# province\tcity\tdomain\tisp\turl\tupdate_time\tstatus\texit_ip\tsets\n"
        "# status: 0 normal, -1 withdrawn, other: fault. sets: * both, main or alt only.\n";
    for (const auto& n : nodes) {
        out += n.province + '\t' + n.city + '\t' + n.domain + '\t' + n.isp + '\t' + n.url + '\t' +
               std::to_string(n.updateTime) + '\t' + std::to_string(n.status) + '\t' + n.exitIp +
               '\t' +
               (n.inMain && n.inAlt ? "*"
                : n.inMain          ? "main"
                                    : "alt") +
               '\n';
    }
    return out;
}

// Always returns exactly `count` nodes, the same ones for the same count, grouped by province,
// then city, then carrier.
std::vector<ServiceNode> generateNodes(std::size_t count) {
    const auto& table = provinces();
    const std::size_t regions = table.size();

    // Nodes per province: one each first (so every region is offered), the rest by weight with
    // largest-remainder rounding, which is exact and deterministic.
    std::vector<std::size_t> perProvince(regions, 0);
    std::size_t rest = count;
    // With fewer nodes than provinces, only the first `count` provinces in table order get one.
    for (std::size_t p = 0; p < regions && rest > 0; ++p, --rest) perProvince[p] = 1;
    if (rest > 0) {
        double total = 0;
        for (const auto& p : table) total += p.weight;
        std::vector<std::pair<double, std::size_t>> remainders;
        std::size_t given = 0;
        for (std::size_t p = 0; p < regions; ++p) {
            // The weights sum to 123. With count 154, rest is 123, so each province gets exactly
            // its weight, e.g. Guangdong 1 + 10 = 11.
            double exact = static_cast<double>(rest) * table[p].weight / total;
            auto whole = static_cast<std::size_t>(exact);
            perProvince[p] += whole;
            given += whole;
            remainders.emplace_back(exact - static_cast<double>(whole), p);
        }
        // The stable sort keeps table order among equal remainders, so ties go to earlier
        // provinces and the result does not depend on the sort implementation.
        std::stable_sort(remainders.begin(), remainders.end(),
                         [](const auto& x, const auto& y) { return x.first > y.first; });
        // Gives the shortfall left by truncation one node at a time, to provinces in order of
        // largest remainder.
        for (std::size_t k = 0; given < rest; ++k, ++given) ++perProvince[remainders[k].second];
    }

    std::vector<ServiceNode> nodes;
    nodes.reserve(count);
    for (std::size_t p = 0; p < regions; ++p) {
        const Province& province = table[p];
        const std::size_t cities = province.cities.size();
        const std::size_t slots = cities * 3;
        // Slot j is (city j % cities, carrier (j / cities + p) % 3): a few nodes already cover
        // different cities and carriers. Listed city by city, carrier by carrier.
        for (std::size_t c = 0; c < cities; ++c) {
            for (std::size_t carrier = 0; carrier < 3; ++carrier) {
                // Slot group k holds carrier (k + p) % 3, so this inverts it. The + 3 keeps the
                // unsigned subtraction from wrapping. For p = 1, carrier 0 lands in group 2.
                std::size_t k = (carrier + 3 - p % 3) % 3;
                std::size_t j = c + k * cities;
                // Every slot gets the even share, and the first perProvince % slots slots get one
                // more. For Beijing, with one city and 5 nodes: slots 0 and 1 (carriers 0 and 1)
                // get 2, and slot 2 gets 1.
                std::size_t inSlot = perProvince[p] / slots + (j < perProvince[p] % slots ? 1 : 0);
                const Isp& isp = kIsps[carrier];
                const City& city = province.cities[c];
                for (std::size_t serial = 1; serial <= inSlot; ++serial) {
                    // The running index across all provinces, so each node gets its own hash and
                    // exit address, and results do not depend on slot layout.
                    std::size_t i = nodes.size();
                    std::uint64_t h = mix(i);
                    ServiceNode n;
                    n.province = province.name;
                    n.city = city.name;
                    n.isp = isp.name;
                    // E.g. "bj-beijing-dx1.nodes.example". Serials restart at 1 in each city and
                    // carrier slot. Only the part before the first '.' may be upper-cased below.
                    n.domain = std::string(province.code) + "-" + city.pinyin + "-" + isp.code +
                               std::to_string(serial) + ".nodes.example";
                    // A few come in capitals, as hand-entered server names do; the client
                    // compares them lower-cased.
                    if (h % 41 == 7)
                        for (std::size_t c = 0; c < n.domain.find('.'); ++c)
                            if (n.domain[c] >= 'a' && n.domain[c] <= 'z') n.domain[c] -= 'a' - 'A';
                    // Built after any upper-casing, so the URL carries the same letter case as the
                    // domain.
                    n.url = "http://" + n.domain + "/";
                    // A fixed base plus 0 to 863999 seconds, so update times spread over ten days.
                    n.updateTime = 1764547200 + static_cast<std::int64_t>(h % (86400ull * 10));
                    // The first matching test wins: a node with h % 23 == 5 gets 1 even if h % 97
                    // == 17 also holds.
                    n.status = h % 23 == 5 ? 1 : h % 37 == 9 ? 2 : h % 97 == 17 ? -1 : 0;
                    n.exitIp = exitAddress(i);
                    // The alternative set drops a few nodes (and all of one region), adds a few.
                    bool dropped = h % 29 == 3 || std::string_view(province.code) == "xz";
                    // Only nodes still in the alternative set can leave the main set, so every
                    // node stays in at least one set, as `loadNodes` requires.
                    bool added = h % 53 == 11 && !dropped;
                    n.inMain = !added;
                    n.inAlt = !dropped;
                    nodes.push_back(std::move(n));
                }
            }
        }
    }
    return nodes;
}

void useLoopbackDomains(std::vector<ServiceNode>& nodes) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        nodes[i].domain = ipv4(0x7F010001u + static_cast<std::uint32_t>(i));
        nodes[i].url = "http://" + nodes[i].domain + "/";
    }
}

std::string jsonQuote(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size() + 2);
    out.push_back('"');
    for (unsigned char c : utf8) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20)
                    appendHex4(out, c);
                else
                    out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
    return out;
}

std::string encodeBody(std::string_view utf8Json, Encoding encoding) {
    if (encoding == Encoding::Gbk) return text::utf8ToGbk(utf8Json);
    // Outside strings JSON is ASCII, so every non-ASCII sequence lies in a string literal.
    std::string out;
    out.reserve(utf8Json.size() + utf8Json.size() / 2);
    for (std::size_t i = 0; i < utf8Json.size();) {
        unsigned char c = static_cast<unsigned char>(utf8Json[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // The lead byte alone sets the length. A stray continuation byte (0x80 to 0xBF) counts as
        // length 1 and becomes U+FFFD. Continuation bytes are taken without checking.
        int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (len == 1 || i + static_cast<std::size_t>(len) > utf8Json.size()) {
            appendHex4(out, 0xFFFD);  // invalid UTF-8 never comes from our own data; be safe
            ++i;
            continue;
        }
        std::uint32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
        for (int k = 1; k < len; ++k) cp = (cp << 6) | (utf8Json[i + k] & 0x3F);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            appendHex4(out, 0xD800 + (cp >> 10));
            appendHex4(out, 0xDC00 + (cp & 0x3FF));
        } else {
            appendHex4(out, cp);
        }
        i += static_cast<std::size_t>(len);
    }
    return out;
}

// Fields are always in this order. The update time is written as a JSON string and the status as a
// number; the exit address and set membership are not included.
std::string nodeJson(const ServiceNode& n) {
    std::string out = "{\"province\":";
    out += jsonQuote(n.province);
    out += ",\"city\":";
    out += jsonQuote(n.city);
    out += ",\"domain\":";
    out += jsonQuote(n.domain);
    out += ",\"isp\":";
    out += jsonQuote(n.isp);
    out += ",\"url\":";
    out += jsonQuote(n.url);
    out += ",\"update_time\":\"";
    out += std::to_string(n.updateTime);
    out += "\",\"status\":";
    out += std::to_string(n.status);
    out += '}';
    return out;
}

// Entries are comma-separated between the header's prefix and suffix constants. Every pointer is
// dereferenced. The 170 bytes per node only sizes the reservation.
std::string nodeListJson(const std::vector<const ServiceNode*>& nodes) {
    std::string out(kNodeListPrefix);
    out.reserve(nodes.size() * 170 + 64);
    bool first = true;
    for (const ServiceNode* n : nodes) {
        if (!first) out.push_back(',');
        first = false;
        out += nodeJson(*n);
    }
    out += kNodeListSuffix;
    return out;
}

std::string percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // '+' means space, as in form encoding; "%41" becomes 'A'.
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 &&
                   hexDigit(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);  // a stray '%' stays as it is
        }
    }
    return out;
}

// Returns the value of the first part whose decoded name equals `key`. A bare name gives an empty
// string, and an absent key gives nullopt. For "x=1&a=b%20c" and key "a", the result is "b c".
std::optional<std::string> queryValue(std::string_view query, std::string_view key) {
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view part = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        std::size_t eq = part.find('=');
        if (percentDecode(part.substr(0, eq)) == key)
            return eq == std::string_view::npos ? std::string{}
                                                : percentDecode(part.substr(eq + 1));
    }
    return std::nullopt;
}

// Folds ASCII A to Z only; every other byte, UTF-8 included, must match exactly.
bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace tarvo::service
