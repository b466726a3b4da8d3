// The refresh against the running stand-in service: its real list, and its broken replies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/queue_dispatcher.h"
#include "node_fixtures.h"
#include "nodes/node_list.h"
#include "service/testing/service_process.h"

using namespace tarvo;
using namespace tarvo::testing;

namespace {

class ServiceRefresh : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service.running()) << service.error();
        state.catalogue.lock.Create();
    }
    void TearDown() override { state.catalogue.lock.Delete(); }
    // Uses a fresh dispatcher, view and liveness per call, and returns only the last delivered
    // text, or "" when none arrived.
    std::string refresh() {
        QueueDispatcher ui;
        RecordingView view;
        Liveness alive;
        refreshNodeList(state, RefreshTarget{&ui, &view, alive.token()}, service.baseUrl());
        ui.pump();
        return view.texts.empty() ? "" : view.texts.back();
    }
    // Counts nodes not marked -1, that is, those the last merge left on offer.
    size_t offered() {
        size_t n = 0;
        for (const auto& g : state.catalogue.groups)
            for (const auto& node : g.nodes) n += node.status != -1;
        return n;
    }
    ServiceProcess service;
    AppState state;
};

}  // namespace

TEST_F(ServiceRefresh, TheServicesListAndItsChanges) {
    EXPECT_EQ(refresh(), " | 更新节点 已完成");
    // The service's main set spans 31 provinces, and every node must sit in the group named by its
    // province.
    ASSERT_EQ(state.catalogue.groups.size(), 31u);
    size_t first = offered();
    EXPECT_GT(first, 400u);
    for (const auto& g : state.catalogue.groups)
        for (const auto& n : g.nodes) {
            EXPECT_EQ(n.province, g.name);
            // Domains come out of parsing with no upper-case letters.
            EXPECT_EQ(n.domain.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
        }
    state.catalogue.groups[0].nodes[0].ShouCang = 1;

    // The other set drops some nodes (all of one province) and adds others.
    ASSERT_TRUE(service.control("nodes?set=alt").ok());
    EXPECT_EQ(refresh(), " | 更新节点 已完成");
    EXPECT_EQ(state.catalogue.groups.size(), 31u);  // a dropped province keeps its group
    EXPECT_EQ(state.catalogue.groups[0].nodes[0].ShouCang, 1);

    // Back to the first set: abandoned nodes return, the extra ones are abandoned.
    ASSERT_TRUE(service.control("nodes?set=main").ok());
    EXPECT_EQ(refresh(), " | 更新节点 已完成");
    // The count returns exactly: nodes the alt set marked -1 come back, and nodes only in alt are
    // marked -1 rather than removed.
    EXPECT_EQ(offered(), first);
}

TEST_F(ServiceRefresh, BrokenRepliesLeaveTheCatalogueAlone) {
    ASSERT_EQ(refresh(), " | 更新节点 已完成");
    size_t first = offered();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"kind=status&value=503", " | 下载节点数据错误:1"},
        {"kind=notjson", " | 下载节点数据错误:2"},
        {"kind=empty", " | 下载节点数据错误:2"},
        {"kind=truncated", " | 下载节点数据错误:1"},
        {"kind=huge", " | 下载节点数据错误:1"},
        {"kind=body&text=%7B%22code%22%3A500%7D", " | 下载节点数据错误:500"},
        {"kind=body&text=%7B%22code%22%3A200%7D", " | 处理节点数据错误"},
    };
    for (const auto& [fault, text] : cases) {
        // Reset first, so each case sees only its own fault.
        ASSERT_TRUE(service.control("reset").ok());
        ASSERT_TRUE(service.control("fault?endpoint=serverlist&" + fault).ok()) << fault;
        // Here kind=truncated and kind=huge both report ":1", and a body holding only code 200
        // reports the processing error.
        EXPECT_EQ(refresh(), text) << fault;
        // A failed refresh leaves the offered count from the first good refresh.
        EXPECT_EQ(offered(), first) << fault;
        EXPECT_FALSE(state.refreshBusy);
    }
}
