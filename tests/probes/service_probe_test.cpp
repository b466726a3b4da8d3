// "全部测试" as the demo runs it: the stand-in service gives its nodes loopback addresses with
// responders of each kind (TCP, TLS, IKE); the client downloads the list and tests every node.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

#include "app/queue_dispatcher.h"
#include "nodes/latency_test.h"
#include "nodes/node_list.h"
#include "service/testing/service_process.h"

namespace tarvo {
namespace {

// A port nothing uses on 127.0.0.1 now (TCP or UDP); the service's responders take it on their
// addresses. Another program may take it meanwhile: the caller tries again then.
uint16_t somePort(int type) {
    int fd = ::socket(AF_INET, type, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sa);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    ::close(fd);
    return ntohs(sa.sin_port);
}

// Each protocol the options offer probes the service's nodes through its own kind of responder.
TEST(ServiceProbe, TestAllFillsTheServiceNodesForEveryProtocol) {
    std::unique_ptr<testing::ServiceProcess> svc;
    ProbePorts ports;
    for (int attempt = 0; attempt < 5 && !(svc && svc->running()); ++attempt) {
        ports.pptp = somePort(SOCK_STREAM);
        do ports.sstp = somePort(SOCK_STREAM);
        while (ports.sstp == ports.pptp);
        ports.ike = somePort(SOCK_DGRAM);
        svc = std::make_unique<testing::ServiceProcess>(std::vector<std::string>{
            "--loopback-domains", "--responders",
            std::to_string(ports.pptp) + ",tls:" + std::to_string(ports.sstp) +
                ",ike:" + std::to_string(ports.ike)});
    }
    ASSERT_TRUE(svc->running()) << svc->error();

    int error = 0;
    const std::string body = downloadNodeList(svc->baseUrl(), error);
    ASSERT_EQ(error, 0);

    const struct {
        const char* name;
        int muoShi;
    } protocols[] = {{"PPTP", 1}, {"L2TP", 3}, {"SSTP", 5}};
    for (const auto& protocol : protocols) {
        SCOPED_TRACE(protocol.name);
        NodeCatalogue catalogue;
        catalogue.lock.Create();
        ASSERT_GT(parseNodeList(body, catalogue.groups, false), 100);

        QueueDispatcher ui;
        std::string last;
        int refills = 0;
        LatencyTesterSetup s;
        s.catalogue = &catalogue;
        s.dispatcher = &ui;
        s.protocol = [&] { return protocol.muoShi; };
        s.tunnelActive = [] { return false; };
        s.writeStatus = [&](const std::string& t) { last = t; };
        s.refill = [&] { ++refills; };
        s.ports = ports;
        {
            LatencyTester tester(s);
            ASSERT_EQ(tester.testAll(), LatencyTester::Start::Started);
            ASSERT_TRUE(ui.pumpUntil([&] { return !tester.busy(); }, 60'000));
        }

        // Normal nodes answer, faulty ones refuse; the first few exceptions are shown.
        int normal = 0, faulty = 0;
        std::vector<std::string> wrong;
        for (const NodeGroup& g : catalogue.groups)
            for (const NodeRecord& r : g.nodes) {
                const bool ok = r.status == 0 ? r.YanChi >= 1 : r.YanChi == -1;
                ++(r.status == 0 ? normal : faulty);
                if (!ok)
                    wrong.push_back(r.domain + " status " + std::to_string(r.status) + " YanChi " +
                                    std::to_string(r.YanChi));
            }
        EXPECT_TRUE(wrong.empty()) << wrong.size() << " nodes, e.g. " << wrong.front();
        EXPECT_GT(faulty, 0);
        EXPECT_EQ(last, " | 测试延迟 已完成 可达:" + std::to_string(normal) +
                            "个 | 不可达:" + std::to_string(faulty) + "个");
        EXPECT_EQ(refills, 1);
        catalogue.lock.Delete();
    }
}

}  // namespace
}  // namespace tarvo
