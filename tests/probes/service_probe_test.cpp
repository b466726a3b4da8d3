// "全部测试" as the demo runs it: the stand-in service gives its nodes loopback addresses with
// TCP responders; the client downloads the list and tests every node.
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

// A port nothing uses on 127.0.0.1 now; the service's responders take it on their addresses.
uint16_t somePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sa);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    ::close(fd);
    return ntohs(sa.sin_port);
}

TEST(ServiceProbe, TestAllFillsTheServiceNodes) {
    std::unique_ptr<testing::ServiceProcess> svc;
    uint16_t port = 0;
    for (int attempt = 0; attempt < 5 && !(svc && svc->running()); ++attempt) {
        port = somePort();
        svc = std::make_unique<testing::ServiceProcess>(
            std::vector<std::string>{"--loopback-domains", "--responders", std::to_string(port)});
    }
    ASSERT_TRUE(svc->running()) << svc->error();

    int error = 0;
    const std::string body = downloadNodeList(svc->baseUrl(), error);
    ASSERT_EQ(error, 0);
    NodeCatalogue catalogue;
    catalogue.lock.Create();
    ASSERT_GT(parseNodeList(body, catalogue.groups, false), 100);

    QueueDispatcher ui;
    std::string last;
    int refills = 0;
    LatencyTesterSetup s;
    s.catalogue = &catalogue;
    s.dispatcher = &ui;
    s.protocol = [] { return 1; };
    s.tunnelActive = [] { return false; };
    s.writeStatus = [&](const std::string& t) { last = t; };
    s.refill = [&] { ++refills; };
    s.ports.pptp = port;
    LatencyTester tester(s);
    ASSERT_EQ(tester.testAll(), LatencyTester::Start::Started);
    ASSERT_TRUE(ui.pumpUntil([&] { return !tester.busy(); }, 60'000));

    int normal = 0, faulty = 0;
    for (const NodeGroup& g : catalogue.groups)
        for (const NodeRecord& r : g.nodes) {
            SCOPED_TRACE(r.domain);
            if (r.status == 0) {
                ++normal;
                EXPECT_GE(r.YanChi, 1) << "a normal node answers";
            } else {
                ++faulty;
                EXPECT_EQ(r.YanChi, -1) << "a faulty node refuses";
            }
        }
    EXPECT_GT(faulty, 0);
    EXPECT_EQ(last, " | 测试延迟 已完成 可达:" + std::to_string(normal) +
                        "个 | 不可达:" + std::to_string(faulty) + "个");
    EXPECT_EQ(refills, 1);
    catalogue.lock.Delete();
}

}  // namespace
}  // namespace tarvo
