#include <gtest/gtest.h>

#include "app/queue_dispatcher.h"
#include "vpn/dialler.h"

using namespace tarvo;

namespace {

struct Reports {
    std::vector<std::pair<std::string, int32_t>> seen;
    DialProgressHandler handler() {
        return [this](const std::string& m, int32_t c) { seen.emplace_back(m, c); };
    }
};

}  // namespace

// A missing library or export never crashes: the dial is refused and a Chinese reason is given,
// and the library is looked for again at the next dial.
TEST(LibraryDialler, MissingLibraryOrExportRefusesWithReason) {
    struct Case {
        const char* folder;
        const char* name;
        const char* reasonPart;
    } cases[] = {
        {"/nonexistent/", "libtarvo-dialler-sim.so", "拨号组件加载失败"},
        {PARTIAL_DIALLER_DIR, "", "拨号组件加载失败"},
        {PARTIAL_DIALLER_DIR, "libtarvo-dialler-partial.so", "缺少VPN_连接"},
    };
    for (const Case& c : cases) {
        QueueDispatcher ui;
        Reports r;
        LibraryDialler d(c.folder, c.name, ui, r.handler());
        DialRequest req{"VPN", "gd1.nodes.example", "demo", "demo123", kProtocolPptp};
        EXPECT_EQ(d.dial(req), 0) << c.name;
        EXPECT_NE(d.unavailableReason().find(c.reasonPart), std::string::npos)
            << d.unavailableReason();
        EXPECT_EQ(d.tunnelIp(), "");
        d.hangUp();  // harmless
        EXPECT_EQ(ui.pump(), 0);
    }
}

TEST(LibraryDialler, SimulatedDiallerLoadsAndRefusesWhatItCannotDial) {
    QueueDispatcher ui;
    Reports r;
    LibraryDialler d(SIM_DIALLER_DIR, "libtarvo-dialler-sim.so", ui, r.handler());
    EXPECT_EQ(d.unavailableReason(), "");
    // No server, or a protocol code the dialler does not know: refused with a zero result.
    EXPECT_EQ(d.dial({"VPN", "", "demo", "demo123", kProtocolPptp}), 0);
    EXPECT_EQ(d.dial({"VPN", "gd1.nodes.example", "demo", "demo123", 2}), 0);
    EXPECT_EQ(d.tunnelIp(), "");
}
