#pragma once
// The node the user picked in the list: the highlight, the copy that the connect command dials,
// its record in pz.ini and the two labels that name it; the list's right-click menu with the
// favourite marks. User-interface thread only.
#include <functional>
#include <memory>
#include <string>

#include "app/app_state.h"
#include "app/model/controls.h"

namespace tarvo {

class MainWindow;

// The main window's controls the selection drives.
struct SelectionControls {
    model::ReportList& 超级列表框EX1;
    model::Button& 按钮_连接;
    model::Label& 标签_已选线路;
    model::Label& 标签_状态2;
    model::Menu& _右键菜单;
};
SelectionControls selectionControls(MainWindow& w);

struct SelectionServices {
    std::function<void()> connect;     // "连接VPN(&Q)": the connect command
    std::function<void()> disconnect;  // "断开VPN(&W)": the menu disconnect
};

inline constexpr std::string_view kSelectionSection = "当前选中节点";
inline constexpr std::string_view kConnectCaption = "连  接";

// The options file in the data folder; empty (no file) while the folder is not known.
std::string pzIniPath(const std::string& dataFolder);

// Writes every field of `node` to the section "当前选中节点" of the options file. True when all
// keys were written.
bool writeSelectionToIni(const std::string& pzIni, const NodeRecord& node);

// Label texts naming a chosen node.
std::string selectedLineText(const std::string& province, const std::string& city);
std::string selectedStatusText(const std::string& province, const std::string& city);

// Writes the selection section on a thread of its own: twelve key writes, each flushed to disk,
// would hold the window for a visible moment on every click. Only the newest selection still
// waiting is written; destruction writes what is waiting and ends the thread.
class SelectionFileWriter {
public:
    SelectionFileWriter();
    ~SelectionFileWriter();
    SelectionFileWriter(const SelectionFileWriter&) = delete;
    SelectionFileWriter& operator=(const SelectionFileWriter&) = delete;

    void post(std::string pzIni, NodeRecord node);
    // Waits until everything posted so far is on disk.
    void flush();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class NodeSelection {
public:
    NodeSelection(AppState& state, SelectionControls controls, SelectionServices services = {});
    ~NodeSelection();

    // Events.
    void rowClicked(int row);
    void rightClicked(int row);  // prepares the menu, then opens it
    void addFavourite();         // "加入收藏(&S)"
    void removeFavourite();      // "取消收藏(&D)"

    // The menu's enabled states and captions for the current selection and connection.
    void prepareMenu();

    // Hooks the list's clicks and the menu's connect, disconnect and favourite items.
    void wireEvents();

    // Waits until the last selection is in pz.ini.
    void flushSelectionFile() { writer_.flush(); }

private:
    void setFavourite(int32_t mark);

    AppState& state_;
    SelectionControls c_;
    SelectionServices services_;
    SelectionFileWriter writer_;
};

}  // namespace tarvo
