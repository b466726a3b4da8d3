/*
 * Six workers each run refreshNodeList against a CannedServer that lists 300 nodes in 31
 * provinces. Meanwhile the main thread marks every shown node as a favourite under the catalogue
 * lock, saves the caches and pumps the UI queue. At the end no refresh is busy, exactly 300 nodes
 * remain, and the saved file reloads as either 0 or 300 nodes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/queue_dispatcher.h"
#include "canned_server.h"
#include "node_fixtures.h"
#include "nodes/node_cache.h"
#include "nodes/node_catalogue.h"
#include "nodes/node_list.h"

using namespace tarvo;
using namespace tarvo::testing;

namespace {
// Records each status text the refresh shows, so the test can count them.
struct CountingView : RefreshView {
    std::vector<std::string> texts;
    void setStatus1(const std::string& text) override { texts.push_back(text); }
};
}  // namespace

// Refresh workers merge while the UI thread fills views, marks favourites and saves the cache:
// every side holds the catalogue's lock, and each saved cache is a whole catalogue.
TEST(Concurrency, RefreshWorkersMergeWhileTheUiThreadFillsAndSaves) {
    TempFolder tmp;
    AppState state;
    state.catalogue.lock.Create();
    state.dataFolder = (tmp.path() + "/");
    state.account.userName = "u";

    std::vector<std::string> nodes;
    for (int i = 0; i < 300; ++i)
        nodes.push_back(nodeJson("省" + std::to_string(i % 31), "城" + std::to_string(i),
                                 "n" + std::to_string(i) + ".ex.net"));
    CannedServer server;
    server.reply(200, replyJson(nodes));

    QueueDispatcher ui;
    CountingView view;
    Liveness alive;
    std::atomic<int> workersDone{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 6; ++w) {
        workers.emplace_back([&] {
            refreshNodeList(state, RefreshTarget{&ui, &view, alive.token()}, server.base());
            ++workersDone;
        });
    }
    int saves = 0;
    // The loop runs until all six workers have finished and at least three saves have happened.
    while (workersDone.load() < 6 || saves < 3) {
        {
            std::lock_guard<CriticalSectionLock> hold(state.catalogue.lock);
            size_t shown = 0;
            for (auto& g : state.catalogue.groups)
                for (auto& n : g.nodes)
                    if (n.status != -1) {
                        ++shown;
                        n.ShouCang = 1;
                    }
            (void)shown;
        }
        EXPECT_TRUE(saveNodeCaches(state));
        ++saves;
        ui.pump();
    }
    for (auto& t : workers) t.join();
    ui.pump();

    EXPECT_FALSE(state.refreshBusy);
    // Workers that found another running ended without a word; the others said both texts.
    ASSERT_FALSE(view.texts.empty());
    // Each worker that reported said exactly two texts, so the total is even.
    EXPECT_EQ(view.texts.size() % 2, 0u);
    size_t total = 0;
    for (auto& g : state.catalogue.groups) total += g.nodes.size();
    EXPECT_EQ(total, 300u);
    AppState reread;
    reread.catalogue.lock.Create();
    reread.dataFolder = (tmp.path() + "/");
    reread.account.userName = "u";
    int read = loadNodeCatalogue(reread);
    // 0 is allowed because a save made before any merge writes an empty catalogue. Anything else
    // would be a partly written cache.
    EXPECT_TRUE(read == 0 || read == 300) << read;
    reread.catalogue.lock.Delete();
    state.catalogue.lock.Delete();
}
