/*
 * Tracks the node picked in the report list and sets up the list's right-click menu. A click on a
 * node row moves the highlight. While the connect button shows kConnectCaption, the click also
 * copies the record out of the locked catalogue into state_.selectedNode, fills the two labels and
 * posts the copy to SelectionFileWriter. prepareMenu and the favourite commands work from
 * selectedRowData and that copy. The writer keeps one pending job under a mutex, and a thread
 * started by the first post writes it.
 */
#include "nodes/selection.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "app/main_window.h"
#include "nodes/list_view.h"
#include "nodes/node_catalogue.h"
#include "support/profile.h"

namespace tarvo {
namespace {

// The node that `ref` names, or null when the reference no longer fits the catalogue.
NodeRecord* nodeAt(NodeCatalogue& catalogue, int32_t ref) {
    // References carry 1-based group and node indices, so 0 never names an entry; for group 2,
    // node 3 the record is groups[1].nodes[2].
    int g = NodeRef::group(ref);
    int k = NodeRef::node(ref);
    if (g < 1 || static_cast<size_t>(g) > catalogue.groups.size()) return nullptr;
    auto& nodes = catalogue.groups[g - 1].nodes;
    if (k < 1 || static_cast<size_t>(k) > nodes.size()) return nullptr;
    return &nodes[k - 1];
}

}  // namespace

SelectionControls selectionControls(MainWindow& w) {
    return {w.超级列表框EX1, w.按钮_连接, w.标签_已选线路, w.标签_状态2, w._右键菜单};
}

std::string pzIniPath(const std::string& dataFolder) {
    // No folder yet: no file, rather than one in whatever the current folder happens to be.
    if (dataFolder.empty()) return {};
    // The folder is joined without a separator, so it is expected to end with one: "/data/" gives
    // "/data/pz.ini".
    return dataFolder + "pz.ini";
}

bool writeSelectionToIni(const std::string& pzIni, const NodeRecord& node) {
    const std::pair<const char*, std::string> keys[] = {
        {"省份", node.province},
        {"城市", node.city},
        {"域名", node.domain},
        {"url", node.url},
        {"运营商", node.isp},
        {"最后时间", std::to_string(node.update_time)},
        {"状态", std::to_string(node.status)},
        {"延迟", std::to_string(node.YanChi)},
        {"收藏", std::to_string(node.ShouCang)},
        {"连接", std::to_string(node.linkState)},
        {"计数", std::to_string(node.useCount)},
        {"时间", std::to_string(node.seenStamp)},
    };
    bool ok = true;
    // ok is on the right of &&, so a failed key does not stop the later ones from being written;
    // the result is false when any write failed.
    for (const auto& [key, value] : keys)
        ok = writeProfileString(pzIni, kSelectionSection, key, value) && ok;
    return ok;
}

std::string selectedLineText(const std::string& province, const std::string& city) {
    return "已选线路：" + province + " | " + city;
}

std::string selectedStatusText(const std::string& province, const std::string& city) {
    return " | " + province + " | " + city + " (单击选中/右键菜单)";
}

struct SelectionFileWriter::Impl {
    std::mutex m;
    std::condition_variable cv;
    std::optional<std::pair<std::string, NodeRecord>> pending;
    bool writing = false;
    bool stop = false;
    std::thread thread;

    void run() {
        // The lock is dropped only for the write, so post can replace pending meanwhile; the newer
        // job is taken on the next turn.
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            cv.wait(lock, [this] { return stop || pending; });
            if (!pending) return;  // stopping with nothing left
            auto job = std::move(*pending);
            pending.reset();
            writing = true;
            lock.unlock();
            writeSelectionToIni(job.first, job.second);
            lock.lock();
            writing = false;
            cv.notify_all();
        }
    }
};

SelectionFileWriter::SelectionFileWriter() : impl_(std::make_unique<Impl>()) {}

// The worker writes a job still pending before it acts on stop, so the last selection reaches the
// file; without any post there is no thread to join.
SelectionFileWriter::~SelectionFileWriter() {
    {
        std::lock_guard<std::mutex> lock(impl_->m);
        impl_->stop = true;
    }
    impl_->cv.notify_all();
    if (impl_->thread.joinable()) impl_->thread.join();
}

void SelectionFileWriter::post(std::string pzIni, NodeRecord node) {
    std::lock_guard<std::mutex> lock(impl_->m);
    // emplace replaces a job still waiting, so rapid clicks write only the newest selection.
    impl_->pending.emplace(std::move(pzIni), std::move(node));
    // Started on the first selection: most windows never need it before that.
    if (!impl_->thread.joinable()) impl_->thread = std::thread([this] { impl_->run(); });
    impl_->cv.notify_all();
}

void SelectionFileWriter::flush() {
    std::unique_lock<std::mutex> lock(impl_->m);
    // Waits on writing too, since a job leaves pending before it reaches disk; returns at once
    // when no thread was ever started.
    impl_->cv.wait(lock, [this] { return !impl_->pending && !impl_->writing; });
}

NodeSelection::NodeSelection(AppState& state, SelectionControls controls,
                             SelectionServices services)
    : state_(state), c_(controls), services_(std::move(services)) {}

NodeSelection::~NodeSelection() = default;

void NodeSelection::rowClicked(int row) {
    model::ReportList& list = c_.超级列表框EX1;
    if (row < 0 || static_cast<size_t>(row) >= list.rowCount()) return;
    const int32_t ref = list.rowData(static_cast<size_t>(row));
    // Group rows carry their name in column 0, and node index 0: a group whose name is empty
    // is still a group row.
    if (!list.cell(static_cast<size_t>(row), 0).empty() || NodeRef::node(ref) == 0) return;

    // The previous highlight is cleared only when its row still exists; a refilled list may have
    // fewer rows than before.
    if (state_.selectedRow != -1 && static_cast<size_t>(state_.selectedRow) < list.rowCount()) {
        list.setRowIcon(static_cast<size_t>(state_.selectedRow), 0);
        list.setRowColor(static_cast<size_t>(state_.selectedRow), kListTextColor);
    }
    list.setRowIcon(static_cast<size_t>(row), state_.selectionIcon);
    list.setRowColor(static_cast<size_t>(row), kSelectedTextColor);
    state_.selectedRow = row;

    // While a connection is up or changing, only the highlight moves.
    if (c_.按钮_连接.caption() != kConnectCaption) return;
    // selectedRowData moves only when the connect button is idle, so the menu and favourite
    // commands keep acting on the earlier node while only the highlight moves.
    state_.selectedRowData = ref;
    NodeRecord copy;
    {
        // Read under the catalogue lock so the record cannot change or move meanwhile; when the
        // reference no longer fits, labels and pz.ini stay as they were.
        std::lock_guard<CriticalSectionLock> hold(state_.catalogue.lock);
        const NodeRecord* node = nodeAt(state_.catalogue, ref);
        if (!node) return;
        copy = *node;
    }
    state_.selectedNode = copy;
    writer_.post(pzIniPath(state_.dataFolder), copy);
    c_.标签_已选线路.setText(selectedLineText(copy.province, copy.city));
    c_.标签_状态2.setText(selectedStatusText(copy.province, copy.city));
}

void NodeSelection::prepareMenu() {
    model::Menu& m = c_._右键菜单;
    // Test-all is always available; every other item starts disabled and stays so unless a
    // reference with nonzero group and node is selected.
    m.setItemEnabled(kMenuTestAll, true);
    for (int item :
         {kMenuConnect, kMenuDisconnect, kMenuTestNode, kMenuAddFavourite, kMenuRemoveFavourite})
        m.setItemEnabled(item, false);
    const int32_t ref = state_.selectedRowData;
    if (ref == 0 || NodeRef::group(ref) <= 0 || NodeRef::node(ref) <= 0) return;

    const NodeRecord& sel = state_.selectedNode;
    m.setItemEnabled(kMenuAddFavourite, sel.ShouCang == 0);
    m.setItemEnabled(kMenuRemoveFavourite, sel.ShouCang != 0);
    m.setItemEnabled(kMenuTestNode, true);

    struct Row {
        bool connect;
        const char* connectCaption;
        bool disconnect;
        const char* disconnectCaption;
    };
    const NodeRecord& current = state_.vpnState.currentNode;
    const int32_t s = current.linkState;
    Row r;
    // Checked in order: YanChi of -1 disables both items; with linkState 2 only disconnect is
    // enabled when the selected domain is the one in use, else only connect; 1 and 3 keep both off
    // with changed captions; 0 and 4 enable connect. Other values return, leaving both disabled
    // with their captions unchanged.
    if (sel.YanChi == -1)
        r = {false, "连接VPN(&Q)", false, "断开VPN(&W)"};
    else if (s == 2 && current.domain == sel.domain)
        r = {false, "连接VPN(&Q)", true, "断开VPN(&W)"};
    else if (s == 2)
        r = {true, "连接VPN(&Q)", false, "断开VPN(&W)"};
    else if (s == 1)
        r = {false, "连接中..", false, "断开VPN(&W)"};
    else if (s == 3)
        r = {false, "连接VPN(&Q)", false, "断开中.."};
    else if (s == 0 || s == 4)
        r = {true, "连接VPN(&Q)", false, "断开VPN(&W)"};
    else
        return;
    m.setItemEnabled(kMenuConnect, r.connect);
    m.setItemCaption(kMenuConnect, r.connectCaption);
    m.setItemEnabled(kMenuDisconnect, r.disconnect);
    m.setItemCaption(kMenuDisconnect, r.disconnectCaption);
}

void NodeSelection::rightClicked(int) {
    prepareMenu();
    c_._右键菜单.popup();
}

// Finds the record through selectedRowData, not the highlighted row, and does nothing when that
// reference no longer fits the catalogue.
void NodeSelection::setFavourite(int32_t mark) {
    std::lock_guard<CriticalSectionLock> hold(state_.catalogue.lock);
    NodeRecord* node = nodeAt(state_.catalogue, state_.selectedRowData);
    if (!node) return;
    node->ShouCang = mark;
    // The menu judges by the selected copy: keep its mark in step, or it would go on offering
    // to add a node that is already a favourite.
    if (node->domain == state_.selectedNode.domain) state_.selectedNode.ShouCang = mark;
}

void NodeSelection::addFavourite() {
    setFavourite(1);
}

void NodeSelection::removeFavourite() {
    setFavourite(0);
}

void NodeSelection::wireEvents() {
    c_.超级列表框EX1.onRowClicked = [this](int row) { rowClicked(row); };
    c_.超级列表框EX1.onRowRightClicked = [this](int row) { rightClicked(row); };
    c_._右键菜单.setHandler(kMenuConnect, [this] {
        if (services_.connect) services_.connect();
    });
    c_._右键菜单.setHandler(kMenuDisconnect, [this] {
        if (services_.disconnect) services_.disconnect();
    });
    c_._右键菜单.setHandler(kMenuAddFavourite, [this] { addFavourite(); });
    c_._右键菜单.setHandler(kMenuRemoveFavourite, [this] { removeFavourite(); });
}

}  // namespace tarvo
