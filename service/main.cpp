// tarvo-service: a stand-in for the service's web API, for development, tests and the demo.
// Listens on 127.0.0.1 only. The first line on stdout is "listening 127.0.0.1:PORT" (flushed);
// everything after that goes to stderr, so a parent may stop reading the pipe.
//
// Options
//   --port N            port to listen on; 0 picks a free one (default 18080)
//   --data-dir DIR      folder of accounts.tsv and nodes.tsv (default: the shipped service/data)
//   --accounts FILE     account file instead of DIR/accounts.tsv
//   --nodes FILE        node file instead of DIR/nodes.tsv
//   --generate N        N synthetic nodes (deterministic, up to 1000000) instead of the node file
//   --encoding E        bodies of login and node list: gbk (default) or uescape (ASCII, \uXXXX)
//   --own-ip IP         what /ipinfohtml/ reports while no node is connected (192.0.2.254)
//   --own-pos TEXT      its location (中国-浙江-杭州)
//   --loopback-domains  node i gets the domain 127.1.0.1 + i instead of its name
//   --responders R,...  with --loopback-domains: serve every normal node's address at these
//                       ports, for latency probes. R is P (TCP: accept and close each
//                       connection), tls:P (a TLS server on TCP P, self-signed certificate made
//                       at start) or ike:P (UDP P: answers IKEv2 IKE_SA_INIT requests),
//                       e.g. 1723,tls:4433,ike:500
//   --write-nodes FILE  write the node data in the node-file format and exit (with --generate)
//   --verbose           log every request to stderr
//
// Service endpoints (GET)
//   /userinfo/?type=quibo&user=U&password=P   login; U and P are percent-decoded to GBK bytes
//   /serverlistpc_qbvn/                        node list of the current data set
//   /ipinfohtml/                               <ip>…</ip><pos>…</pos> of the connected node, UTF-8
//
// Control interface (GET or POST, same port; each answers 200 with a JSON state or 4xx with a
// text saying what was wrong)
//   /_control/state                         current state and request counters
//   /_control/connect?domain=D              /ipinfohtml/ now answers with D's exit IP and location;
//                                           404 when the current data set has no such node
//   /_control/connect?ip=A&pos=L            the same with an address and location of your own
//   /_control/disconnect                    back to the machine's own address
//   /_control/nodes?set=main|alt            switch the data set; alt drops some nodes (and every
//                                           node of one region) and adds a few
//   /_control/nodes?generate=N              replace the node data with N synthetic nodes
//   /_control/encoding?set=gbk|uescape      body encoding of login and node list
//   /_control/fault?endpoint=E&kind=K[&value=V][&chunk=C][&times=T][&text=X]
//        E: login | serverlist | ipinfo | all | dial
//           (dial: the next connects answer with the fault's status, default 503, so the
//           simulated dialler fails the dial; only kind=status applies to it)
//        K: delay     wait V ms, then answer normally
//           status    answer with HTTP status V (200 to 599, default 500) and an error page
//           notjson   status 200 with an HTML page instead of JSON
//           empty     status 200 with an empty body
//           body      status 200 with the body X (UTF-8, sent in the endpoint's encoding)
//           truncated announce the whole body but send only V bytes (default half), then close
//           huge      a body of V bytes (default 80 MiB); the node list repeats its nodes
//           trickle   send C bytes (default 1) every V ms (default 200)
//        T: the fault applies to the next T requests only (default: until cleared)
//   /_control/fault?endpoint=E&kind=none    clear the fault of E
//   /_control/reset                         no faults, disconnected, main set, startup data and
//                                           encoding, counters zero
#include "service/dataset.h"
#include "service/responders.h"

#include "support/text_codec.h"

#include <httplib.h>
#include <boost/json.hpp>

#include <pthread.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tarvo::service {
namespace {

namespace json = boost::json;

constexpr std::size_t kMaxGenerated = 1'000'000;
constexpr std::uint64_t kDefaultHuge = 80ull << 20;

struct Fault {
    std::string kind;
    std::uint64_t value = 0;
    std::uint64_t chunk = 1;
    long long times = -1;  // -1: until cleared
    std::string text;
};

struct Connection {
    std::string domain;
    std::string ip;
    std::string pos;
};

using NodeData = std::shared_ptr<const std::vector<ServiceNode>>;

std::string contentTypeFor(Encoding e) {
    return e == Encoding::Gbk ? "application/json; charset=GBK" : "application/json";
}

// A body too large to hold: head, the unit repeated, spaces, tail.
struct VirtualBody {
    std::string head, unit, tail;
    std::uint64_t units = 0, spaces = 0;

    std::uint64_t size() const { return head.size() + units * unit.size() + spaces + tail.size(); }

    // Writes up to max bytes from offset; false when the peer is gone.
    bool writeAt(std::uint64_t offset, std::uint64_t max, httplib::DataSink& sink) const {
        static const std::string blanks(65536, ' ');
        std::uint64_t unitsEnd = head.size() + units * unit.size();
        std::string_view piece;
        if (offset < head.size()) {
            piece = std::string_view(head).substr(offset);
        } else if (offset < unitsEnd) {
            piece = std::string_view(unit).substr((offset - head.size()) % unit.size());
        } else if (offset < unitsEnd + spaces) {
            piece = std::string_view(blanks).substr(
                0, std::min<std::uint64_t>(blanks.size(), unitsEnd + spaces - offset));
        } else {
            piece = std::string_view(tail).substr(offset - unitsEnd - spaces);
        }
        piece = piece.substr(0, std::min<std::uint64_t>(piece.size(), max));
        return sink.write(piece.data(), piece.size());
    }
};

class Service {
public:
    Service(std::vector<Account> accounts, NodeData nodes, Encoding encoding, std::string ownIp,
            std::string ownPos, bool loopbackDomains)
        : loopbackDomains_(loopbackDomains),
          accounts_(std::move(accounts)),
          startNodes_(nodes),
          nodes_(std::move(nodes)),
          startEncoding_(encoding),
          encoding_(encoding),
          ownIp_(std::move(ownIp)),
          ownPos_(std::move(ownPos)) {}

    void install(httplib::Server& server) {
        server.Get("/userinfo/",
                   [this](const httplib::Request& q, httplib::Response& r) { login(q, r); });
        server.Get("/serverlistpc_qbvn/",
                   [this](const httplib::Request& q, httplib::Response& r) { nodeList(q, r); });
        server.Get("/ipinfohtml/",
                   [this](const httplib::Request& q, httplib::Response& r) { ipInfo(q, r); });
        auto control = [this](const httplib::Request& q, httplib::Response& r) {
            this->control(q, r);
        };
        server.Get(R"(/_control/([a-z]+))", control);
        server.Post(R"(/_control/([a-z]+))", control);
    }

    // Wakes every waiting delay and trickle so the server can stop.
    void shutdown() {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        wake_.notify_all();
    }

private:
    static std::string_view queryOf(const httplib::Request& q) {
        std::size_t mark = q.target.find('?');
        return mark == std::string::npos ? std::string_view{}
                                         : std::string_view(q.target).substr(mark + 1);
    }

    // Sleeps ms unless the server stops first; false when stopping.
    bool pause(std::uint64_t ms) {
        std::unique_lock lock(mutex_);
        return !wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
    }

    std::optional<Fault> takeFault(const std::string& endpoint) {
        std::lock_guard lock(mutex_);
        for (const std::string& key : {endpoint, std::string("all")}) {
            auto it = faults_.find(key);
            if (it == faults_.end()) continue;
            Fault f = it->second;
            if (it->second.times > 0 && --it->second.times == 0) faults_.erase(it);
            return f;
        }
        return std::nullopt;
    }

    // Sends body (already in its wire encoding) the way the fault says. hugeBody builds the
    // endpoint's own form of an oversized reply.
    void serve(httplib::Response& res, std::shared_ptr<const std::string> body,
               const std::string& contentType, const std::optional<Fault>& fault, Encoding encoding,
               const std::function<VirtualBody(std::uint64_t)>& hugeBody) {
        if (!fault) {
            res.set_content(*body, contentType);
            return;
        }
        const Fault& f = *fault;
        if (f.kind == "delay") {
            if (!pause(f.value)) {
                res.status = 503;
                return;
            }
            res.set_content(*body, contentType);
        } else if (f.kind == "status") {
            res.status = f.value >= 200 && f.value <= 599 ? static_cast<int>(f.value) : 500;
            res.set_content("<html><body><h1>" + std::to_string(res.status) +
                                "</h1><p>服务暂时不可用</p></body></html>",
                            "text/html; charset=utf-8");
        } else if (f.kind == "notjson") {
            res.set_content(encodeBody("<!DOCTYPE html><html><head><title>系统维护</title></head>"
                                       "<body><p>系统维护中，请稍后再试。</p></body></html>",
                                       encoding),
                            "text/html");
        } else if (f.kind == "empty") {
            res.set_content(std::string(), contentType);
        } else if (f.kind == "body") {
            res.set_content(encodeBody(f.text, encoding), contentType);
        } else if (f.kind == "truncated") {
            std::uint64_t total = body->size();
            // At least one byte short, so the cut is always there to see.
            std::uint64_t keep = total == 0    ? 0
                                 : f.value > 0 ? std::min<std::uint64_t>(f.value, total - 1)
                                               : total / 2;
            res.set_content_provider(
                total, contentType,
                [body, keep](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    if (offset >= keep) return false;  // cut the connection short
                    std::size_t n = std::min<std::size_t>(length, keep - offset);
                    return sink.write(body->data() + offset, n);
                });
        } else if (f.kind == "huge") {
            auto vb = std::make_shared<VirtualBody>(hugeBody(f.value > 0 ? f.value : kDefaultHuge));
            res.set_content_provider(
                vb->size(), contentType,
                [vb](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    return vb->writeAt(offset, length, sink);
                });
        } else if (f.kind == "trickle") {
            std::uint64_t every = f.value > 0 ? f.value : 200;
            std::uint64_t chunk = f.chunk > 0 ? f.chunk : 1;
            res.set_content_provider(
                body->size(), contentType,
                [this, body, every, chunk](std::size_t offset, std::size_t length,
                                           httplib::DataSink& sink) {
                    std::size_t n = std::min<std::size_t>({length, chunk, body->size() - offset});
                    if (!sink.write(body->data() + offset, n)) return false;
                    return offset + n >= body->size() || pause(every);
                });
        } else {
            res.set_content(*body, contentType);
        }
    }

    static VirtualBody paddedBody(const std::string& body, std::uint64_t size) {
        // Leading white space keeps a JSON or HTML reply valid at any size.
        VirtualBody vb;
        vb.tail = body;
        vb.spaces = size > body.size() ? size - body.size() : 0;
        return vb;
    }

    static std::string serviceNow() {
        std::time_t t = std::time(nullptr) + 8 * 3600;  // the service keeps China time
        std::tm tm{};
        gmtime_r(&t, &tm);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
        return buf;
    }

    static std::string fromGbk(const std::string& bytes) {
        auto strict = text::gbkToUtf8Strict(bytes);
        return strict ? *strict : text::gbkToUtf8(bytes);
    }

    void login(const httplib::Request& q, httplib::Response& res) {
        std::string_view query = queryOf(q);
        std::string type = queryValue(query, "type").value_or("");
        std::string user = fromGbk(queryValue(query, "user").value_or(""));
        std::string password = fromGbk(queryValue(query, "password").value_or(""));

        json::object reply;
        std::optional<Account> found;
        Encoding encoding;
        {
            std::lock_guard lock(mutex_);
            ++loginCount_;
            lastUser_ = user;
            lastPassword_ = password;
            encoding = encoding_;
            for (const auto& a : accounts_)
                if (a.user == user) found = a;
        }
        auto refuse = [&](int code, const char* msg) {
            reply["code"] = code;
            reply["msg"] = msg;
        };
        if (type != "quibo") {
            refuse(105, "参数错误");
        } else if (user.empty()) {
            refuse(102, "用户名不能为空");
        } else if (password.empty()) {
            refuse(102, "密码不能为空");
        } else if (!found || found->password != password) {
            refuse(101, "用户名或密码错误");
        } else if (found->disabled) {
            refuse(104, "账号已被禁用，请联系客服");
        } else if (found->expireTime < serviceNow()) {
            refuse(103, "账号已到期，请续费后使用");
        } else {
            reply["code"] = 100;
            reply["msg"] = "登录成功";
            json::object data;
            data["username"] = found->user;
            data["expiretime"] = found->expireTime;
            data["type"] = "quibo";
            data["servertime"] = serviceNow();
            reply["data"] = std::move(data);
        }
        auto body =
            std::make_shared<const std::string>(encodeBody(json::serialize(reply), encoding));
        serve(res, body, contentTypeFor(encoding), takeFault("login"), encoding,
              [&](std::uint64_t size) { return paddedBody(*body, size); });
    }

    // The current set's nodes, the reply body in the current encoding (cached) and the encoding.
    struct ListView {
        NodeData nodes;
        std::shared_ptr<const std::vector<const ServiceNode*>> listed;
        std::shared_ptr<const std::string> body;
        Encoding encoding;
    };

    ListView currentList() {
        std::unique_lock lock(mutex_);
        if (!listed_) {
            auto listed = std::make_shared<std::vector<const ServiceNode*>>();
            for (const auto& n : *nodes_)
                if (altSet_ ? n.inAlt : n.inMain) listed->push_back(&n);
            listed_ = std::move(listed);
        }
        if (!listBody_)
            listBody_ =
                std::make_shared<const std::string>(encodeBody(nodeListJson(*listed_), encoding_));
        return {nodes_, listed_, listBody_, encoding_};
    }

    void invalidateList() {
        listed_.reset();
        listBody_.reset();
    }

    void nodeList(const httplib::Request&, httplib::Response& res) {
        {
            std::lock_guard lock(mutex_);
            ++listCount_;
        }
        ListView view = currentList();
        serve(res, view.body, contentTypeFor(view.encoding), takeFault("serverlist"), view.encoding,
              [&](std::uint64_t size) {
                  VirtualBody vb;
                  const auto& listed = *view.listed;
                  vb.head = encodeBody(kNodeListPrefix, view.encoding);
                  vb.tail = encodeBody(kNodeListSuffix, view.encoding);
                  if (listed.empty()) return paddedBody(vb.head + vb.tail, size);
                  vb.head += encodeBody(nodeJson(*listed[0]), view.encoding);
                  for (const ServiceNode* n : listed)
                      vb.unit += encodeBody("," + nodeJson(*n), view.encoding);
                  std::uint64_t fixed = vb.head.size() + vb.tail.size();
                  std::uint64_t room = size > fixed ? size - fixed : 0;
                  vb.units = room / vb.unit.size();
                  vb.spaces = room % vb.unit.size();
                  return vb;
              });
    }

    void ipInfo(const httplib::Request&, httplib::Response& res) {
        std::string ip, pos;
        {
            std::lock_guard lock(mutex_);
            ++ipCount_;
            ip = connection_ ? connection_->ip : ownIp_;
            pos = connection_ ? connection_->pos : ownPos_;
        }
        auto body = std::make_shared<const std::string>(
            "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>IP</title></head><body>"
            "<ip>" +
            ip + "</ip><pos>" + pos + "</pos></body></html>\n");
        // This reply is UTF-8 whatever the JSON encoding is.
        serve(res, body, "text/html; charset=utf-8", takeFault("ipinfo"), Encoding::UEscape,
              [&](std::uint64_t size) { return paddedBody(*body, size); });
    }

    json::object stateLocked() const {
        json::object s;
        s["connected"] = connection_ ? connection_->domain : "";
        s["ip"] = connection_ ? connection_->ip : ownIp_;
        s["pos"] = connection_ ? connection_->pos : ownPos_;
        s["set"] = altSet_ ? "alt" : "main";
        s["encoding"] = encoding_ == Encoding::Gbk ? "gbk" : "uescape";
        s["nodes"] = nodes_->size();
        json::object faults;
        for (const auto& [endpoint, f] : faults_) faults[endpoint] = f.kind;
        s["faults"] = std::move(faults);
        s["requests"] = {{"login", loginCount_}, {"serverlist", listCount_}, {"ipinfo", ipCount_}};
        s["last_login"] = {{"user", lastUser_}, {"password", lastPassword_}};
        return s;
    }

    static void fail(httplib::Response& res, int status, const std::string& why) {
        res.status = status;
        res.set_content(why + "\n", "text/plain; charset=utf-8");
    }

    void control(const httplib::Request& q, httplib::Response& res) {
        const std::string command = q.matches[1];
        std::string_view query = queryOf(q);
        auto arg = [&](std::string_view key) { return queryValue(query, key); };

        if (command == "nodes" && arg("generate")) {
            // Generating a million nodes takes a while: do it outside the lock.
            std::size_t n = 0;
            try {
                n = std::stoul(*arg("generate"));
            } catch (...) {
                n = kMaxGenerated + 1;
            }
            if (n == 0 || n > kMaxGenerated) return fail(res, 400, "generate: 1 to 1000000");
            std::vector<ServiceNode> generated = generateNodes(n);
            if (loopbackDomains_) useLoopbackDomains(generated);
            auto data = std::make_shared<const std::vector<ServiceNode>>(std::move(generated));
            std::lock_guard lock(mutex_);
            nodes_ = std::move(data);
            invalidateList();
        } else {
            std::lock_guard lock(mutex_);
            if (command == "state") {
            } else if (command == "reset") {
                faults_.clear();
                connection_.reset();
                altSet_ = false;
                nodes_ = startNodes_;
                encoding_ = startEncoding_;
                loginCount_ = listCount_ = ipCount_ = 0;
                lastUser_.clear();
                lastPassword_.clear();
                invalidateList();
            } else if (command == "connect") {
                if (auto f = faults_.find("dial"); f != faults_.end()) {
                    int status = f->second.value >= 400 && f->second.value <= 599
                                     ? static_cast<int>(f->second.value)
                                     : 503;
                    if (f->second.times > 0 && --f->second.times == 0) faults_.erase(f);
                    return fail(res, status == 404 ? 503 : status, "dial refused on demand");
                }
                if (auto ip = arg("ip")) {
                    connection_ =
                        Connection{arg("domain").value_or(""), *ip, arg("pos").value_or("")};
                } else if (auto domain = arg("domain")) {
                    const ServiceNode* hit = nullptr;
                    for (const auto& n : *nodes_)
                        if ((altSet_ ? n.inAlt : n.inMain) && equalsNoCase(n.domain, *domain)) {
                            hit = &n;
                            break;
                        }
                    if (!hit) return fail(res, 404, "no such node: " + *domain);
                    connection_ = Connection{hit->domain, hit->exitIp, hit->location()};
                } else {
                    return fail(res, 400, "connect: domain or ip required");
                }
            } else if (command == "disconnect") {
                connection_.reset();
            } else if (command == "nodes") {
                std::string set = arg("set").value_or("");
                if (set != "main" && set != "alt") return fail(res, 400, "nodes: set=main|alt");
                altSet_ = set == "alt";
                invalidateList();
            } else if (command == "encoding") {
                std::string set = arg("set").value_or("");
                if (set != "gbk" && set != "uescape")
                    return fail(res, 400, "encoding: gbk|uescape");
                encoding_ = set == "gbk" ? Encoding::Gbk : Encoding::UEscape;
                invalidateList();
            } else if (command == "fault") {
                std::string endpoint = arg("endpoint").value_or("");
                if (endpoint != "login" && endpoint != "serverlist" && endpoint != "ipinfo" &&
                    endpoint != "all" && endpoint != "dial")
                    return fail(res, 400, "fault: endpoint=login|serverlist|ipinfo|all|dial");
                Fault f;
                f.kind = arg("kind").value_or("");
                static const char* kinds[] = {"delay",     "status", "notjson", "empty", "body",
                                              "truncated", "huge",   "trickle", "none"};
                if (std::find(std::begin(kinds), std::end(kinds), f.kind) == std::end(kinds))
                    return fail(res, 400,
                                "fault: kind=delay|status|notjson|empty|body|truncated|huge|"
                                "trickle|none");
                try {
                    if (auto v = arg("value")) f.value = std::stoull(*v);
                    if (auto v = arg("chunk")) f.chunk = std::stoull(*v);
                    if (auto v = arg("times")) f.times = std::stoll(*v);
                } catch (...) {
                    return fail(res, 400, "fault: value, chunk and times are numbers");
                }
                f.text = arg("text").value_or("");
                if (f.kind == "body" && !text::isValidUtf8(f.text))
                    return fail(res, 400, "fault: text must be UTF-8");
                if (f.kind == "none" || f.times == 0)
                    faults_.erase(endpoint);
                else
                    faults_[endpoint] = f;
            } else {
                return fail(res, 404, "unknown control command: " + command);
            }
        }
        std::lock_guard lock(mutex_);
        res.set_content(json::serialize(stateLocked()) + "\n", "application/json");
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;

    const bool loopbackDomains_;

    const std::vector<Account> accounts_;
    const NodeData startNodes_;
    NodeData nodes_;
    bool altSet_ = false;
    std::shared_ptr<const std::vector<const ServiceNode*>> listed_;
    std::shared_ptr<const std::string> listBody_;
    const Encoding startEncoding_;
    Encoding encoding_;
    const std::string ownIp_, ownPos_;
    std::optional<Connection> connection_;
    std::map<std::string, Fault> faults_;
    std::uint64_t loginCount_ = 0, listCount_ = 0, ipCount_ = 0;
    std::string lastUser_, lastPassword_;
};

struct Options {
    int port = 18080;
    std::string dataDir = TARVO_SERVICE_DATA_DIR;
    std::string accounts, nodes, writeNodes;
    std::size_t generate = 0;
    Encoding encoding = Encoding::Gbk;
    std::string ownIp = "192.0.2.254";
    std::string ownPos = "中国-浙江-杭州";
    bool verbose = false;
    bool loopbackDomains = false;
    std::vector<ResponderPort> responderPorts;
};

int usage(const std::string& why) {
    std::cerr << "tarvo-service: " << why
              << "\nusage: tarvo-service [--port N] [--data-dir DIR] [--accounts FILE] "
                 "[--nodes FILE | --generate N] [--encoding gbk|uescape] [--own-ip IP] "
                 "[--own-pos TEXT] [--loopback-domains [--responders P|tls:P|ike:P,...]] "
                 "[--write-nodes FILE] [--verbose]\n";
    return 2;
}

int run(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--verbose" || a == "--loopback-domains") {
            (a == "--verbose" ? o.verbose : o.loopbackDomains) = true;
            continue;
        }
        if (i + 1 >= argc) return usage("missing value after " + a);
        std::string v = argv[++i];
        try {
            if (a == "--port") {
                o.port = std::stoi(v);
                if (o.port < 0 || o.port > 65535) return usage("port out of range");
            } else if (a == "--data-dir") {
                o.dataDir = v;
            } else if (a == "--accounts") {
                o.accounts = v;
            } else if (a == "--nodes") {
                o.nodes = v;
            } else if (a == "--generate") {
                o.generate = std::stoul(v);
                if (o.generate == 0 || o.generate > kMaxGenerated)
                    return usage("--generate takes 1 to 1000000");
            } else if (a == "--encoding") {
                if (v != "gbk" && v != "uescape") return usage("--encoding takes gbk or uescape");
                o.encoding = v == "gbk" ? Encoding::Gbk : Encoding::UEscape;
            } else if (a == "--own-ip") {
                o.ownIp = v;
            } else if (a == "--own-pos") {
                o.ownPos = v;
            } else if (a == "--responders") {
                std::string why;
                auto ports = parseResponderPorts(v, why);
                if (!ports) return usage("--responders: " + why);
                o.responderPorts = std::move(*ports);
            } else if (a == "--write-nodes") {
                o.writeNodes = v;
            } else {
                return usage("unknown option " + a);
            }
        } catch (...) {
            return usage("bad number after " + a);
        }
    }
    if (o.accounts.empty()) o.accounts = o.dataDir + "/accounts.tsv";
    if (o.nodes.empty()) o.nodes = o.dataDir + "/nodes.tsv";

    std::string error;
    std::vector<ServiceNode> nodes;
    if (o.generate > 0) {
        nodes = generateNodes(o.generate);
    } else if (auto loaded = loadNodes(o.nodes, error)) {
        nodes = std::move(*loaded);
    } else {
        std::cerr << "tarvo-service: " << error << "\n";
        return 1;
    }
    if (o.loopbackDomains) useLoopbackDomains(nodes);
    if (!o.responderPorts.empty() && !o.loopbackDomains)
        return usage("--responders needs --loopback-domains");
    if (!o.writeNodes.empty()) {
        std::FILE* f = std::fopen(o.writeNodes.c_str(), "wb");
        std::string text = formatNodes(nodes);
        bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
        if (f) ok = std::fclose(f) == 0 && ok;
        if (!ok) std::cerr << "tarvo-service: cannot write " << o.writeNodes << "\n";
        return ok ? 0 : 1;
    }
    auto accounts = loadAccounts(o.accounts, error);
    if (!accounts) {
        std::cerr << "tarvo-service: " << error << "\n";
        return 1;
    }

    Responders responders;
    if (!o.responderPorts.empty()) {
        std::vector<std::string> addresses;
        for (const auto& n : nodes)
            if (n.status == 0) addresses.push_back(n.domain);
        if (!responders.start(addresses, o.responderPorts, error)) {
            std::cerr << "tarvo-service: " << error << "\n";
            return 1;
        }
    }

    // SIGTERM and SIGINT are taken by a thread of their own, so every other thread blocks them.
    // A parent may have left them ignored, which would keep sigwait from seeing them.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    Service service(std::move(*accounts),
                    std::make_shared<const std::vector<ServiceNode>>(std::move(nodes)), o.encoding,
                    o.ownIp, o.ownPos, o.loopbackDomains);
    httplib::Server server;
    // Delays and trickles hold a worker each; keep enough for a test that stacks a few.
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    server.set_keep_alive_timeout(2);
    server.set_write_timeout(30);
    if (o.verbose) {
        server.set_logger([](const httplib::Request& q, const httplib::Response& r) {
            std::cerr << q.method << " " << q.target << " -> " << r.status << "\n";
        });
    }
    service.install(server);

    int port = o.port;
    if (port == 0) {
        port = server.bind_to_any_port("127.0.0.1");
        if (port <= 0) {
            std::cerr << "tarvo-service: cannot bind 127.0.0.1\n";
            return 1;
        }
    } else if (!server.bind_to_port("127.0.0.1", port)) {
        std::cerr << "tarvo-service: cannot bind 127.0.0.1:" << port << "\n";
        return 1;
    }
    std::printf("listening 127.0.0.1:%d\n", port);
    std::fflush(stdout);

    std::atomic<bool> signalled{false};
    std::thread stopper([&] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        signalled = true;
        service.shutdown();
        server.stop();
    });
    bool ok = server.listen_after_bind();
    // When the listener ended on its own, release the signal thread.
    if (!signalled) pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    return ok || signalled ? 0 : 1;
}

}  // namespace
}  // namespace tarvo::service

int main(int argc, char** argv) {
    return tarvo::service::run(argc, argv);
}
