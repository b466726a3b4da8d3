/*
 * Exercises the window model's controls through one test form that holds one of each control kind,
 * loaded into a registry whose dispatcher the test pumps by hand. The cases check that observers
 * hear only real changes, that user events run handlers while program writes mostly do not, and
 * how focus moves. They also cover report-list change kinds and batching, menu, timer and tab-page
 * rules, and how destroying a window ends its liveness token at once while the object itself lives
 * until the queue runs.
 */
#include <gtest/gtest.h>

#include "app/model/controls.h"
#include "app/model/window.h"
#include "harness.h"

using namespace tarvo;
using namespace tarvo::model;

namespace {

// Thirteen controls in all; the registry loads it, which is what fires onCreated and so puts
// "created" in events.
struct Form : Window {
    explicit Form(WindowRegistry& r) : Window(r, "form", {10, 20, 300, 200}) {}
    Label label{*this, "标签_a", {1, 2, 3, 4}, "a"};
    Button button{*this, "按钮_a", {0, 0, 10, 10}, "go"};
    EditBox edit{*this, "编辑框_a", {0, 0, 10, 10}};
    EditBox edit2{*this, "编辑框_b", {0, 0, 10, 10}};
    CheckBox check{*this, "选择框_a", {0, 0, 10, 10}, "c"};
    // The last argument is the radio group: r1 and r2 share group 1, while other sits alone in
    // group 2 and is never cleared by them.
    RadioButton r1{*this, "单选框_1", {0, 0, 10, 10}, "1", "1", 1};
    RadioButton r2{*this, "单选框_2", {0, 0, 10, 10}, "2", "2", 1};
    RadioButton other{*this, "单选框_3", {0, 0, 10, 10}, "3", "3", 2};
    ComboBox combo{*this, "组合框_a", {0, 0, 10, 10}};
    ReportList list{*this, "超级列表框_a", {0, 0, 10, 10}};
    TabControl tab{*this, "选择夹_a", {0, 0, 10, 10}, {"p0", "p1"}};
    Menu menu{*this, "_菜单", {"a", "", "b"}};
    Timer timer{*this, "时钟_a"};
    std::vector<std::string> events;
    // When set, onDestroying calls destroy again to show that a destroy already under way is not
    // entered twice.
    bool destroyInHandler = false;

protected:
    void onCreated() override { events.push_back("created"); }
    void onDestroying() override {
        events.push_back("destroying");
        if (destroyInHandler) destroy();  // re-entry does nothing
    }
};

struct ControlsTest : ::testing::Test {
    wtest::TestDispatcher ui;
    WindowRegistry windows{ui};
    // Members initialise in declaration order, so ui must come before windows and windows before
    // f; f is a reference to a form the registry owns.
    Form& f = windows.load<Form>();
    int notes = 0;
    void observeAll() {
        for (Control* c : f.controls()) c->setObserver([this](const Control&) { ++notes; });
    }
};

TEST_F(ControlsTest, WindowFindsItsControlsByTheirNames) {
    EXPECT_EQ(f.controls().size(), 13u);
    EXPECT_EQ(f.findControl("标签_a"), &f.label);
    EXPECT_EQ(f.findControl("nope"), nullptr);
    EXPECT_EQ(f.events, std::vector<std::string>{"created"});
}

// The cases run in order on one form, so each expectation depends on the ones before it: "same
// label text" is 0 because the previous case already wrote "b", "radio switch" is 2 because r1
// goes off and r2 goes on, and the combo has a single item, so index 3 is out of range.
TEST_F(ControlsTest, ObserverHearsEachRealChangeOnce) {
    observeAll();
    struct Case {
        const char* what;
        std::function<void()> write;
        int notes;
    } cases[] = {
        {"label text", [&] { f.label.setText("b"); }, 1},
        {"same label text", [&] { f.label.setText("b"); }, 0},
        {"caption", [&] { f.button.setCaption("stop"); }, 1},
        {"enabled", [&] { f.button.setEnabled(false); }, 1},
        {"same enabled", [&] { f.button.setEnabled(false); }, 0},
        {"geometry",
         [&] {
             f.label.setGeometry({5, 5, 5, 5});
         },
         1},
        {"masked", [&] { f.edit.setMasked(true); }, 1},
        {"checked", [&] { f.check.setChecked(true); }, 1},
        {"radio clears its group only", [&] { f.r1.setChecked(true); }, 1},
        {"radio switch", [&] { f.r2.setChecked(true); }, 2},
        {"combo item", [&] { f.combo.addItem("x", 7); }, 1},
        {"combo out of range", [&] { f.combo.setCurrentIndex(3); }, 0},
        {"tab page", [&] { f.tab.setCurrentPage(1); }, 1},
        {"tab page out of range", [&] { f.tab.setCurrentPage(2); }, 0},
        {"timer period", [&] { f.timer.setPeriod(1000); }, 1},
        {"negative period is stop", [&] { f.timer.setPeriod(-5); }, 1},
    };
    // notes is reset before every write so each case counts only its own notifications.
    for (auto& c : cases) {
        notes = 0;
        c.write();
        EXPECT_EQ(notes, c.notes) << c.what;
    }
    EXPECT_FALSE(f.r1.checked());
    EXPECT_TRUE(f.r2.checked());
    EXPECT_FALSE(f.other.checked());
    EXPECT_EQ(f.timer.period(), 0);
}

// setChecked and setCurrentIndex change state silently, while click and userSelect also run
// handlers; userSelect(1) adds 10 + 1 = 11. itemData past the end gives 0.
TEST_F(ControlsTest, UserEventsRunHandlersProgramWritesOfStatesDoNot) {
    int clicks = 0, changes = 0, selections = 0;
    f.button.onClick = [&] { ++clicks; };
    f.check.onClick = [&] { ++clicks; };
    f.edit.onChanged = [&] { ++changes; };
    f.combo.onSelectionChanged = [&](int i) { selections += 10 + i; };
    f.combo.addItem("a", 1);
    f.combo.addItem("b", 2);

    f.check.setChecked(true);
    EXPECT_EQ(clicks, 0);
    f.check.click();
    EXPECT_FALSE(f.check.checked());
    EXPECT_EQ(clicks, 1);
    f.combo.setCurrentIndex(0);
    EXPECT_EQ(selections, 0);
    f.combo.userSelect(1);
    EXPECT_EQ(selections, 11);
    EXPECT_EQ(f.combo.itemData(1), 2);
    EXPECT_EQ(f.combo.itemData(5), 0);
    // An edit box announces program writes too, so mirrors of its content stay equal to it.
    f.edit.setText("x");
    // Counts: setText("x") is one change and userEdit("xy") another; the final setText("xy")
    // writes the same text and is not announced, so the total is 2.
    f.edit.userEdit("xy");
    f.edit.setText("xy");
    EXPECT_EQ(changes, 2);

    // Only this click counts; after setEnabled(false), clicks on the button and the checkbox run
    // no handler, and the checkbox also does not toggle.
    f.button.click();
    f.button.setEnabled(false);
    f.button.click();
    f.check.setEnabled(false);
    f.check.click();
    EXPECT_EQ(clicks, 2);
    EXPECT_FALSE(f.check.checked());
}

// Focusing the control that already has focus fires nothing; moving focus reports the old
// control's loss before the new one's gain, and nullptr only takes focus away.
TEST_F(ControlsTest, FocusMovesLostBeforeGained) {
    std::vector<std::string> order;
    f.edit.onFocusGained = [&] { order.push_back("a+"); };
    f.edit.onFocusLost = [&] { order.push_back("a-"); };
    f.edit2.onFocusGained = [&] { order.push_back("b+"); };
    f.edit2.onFocusLost = [&] { order.push_back("b-"); };
    f.setFocus(&f.edit);
    f.setFocus(&f.edit);
    f.setFocus(&f.edit2);
    f.setFocus(nullptr);
    EXPECT_EQ(order, (std::vector<std::string>{"a+", "a-", "b+", "b-"}));
}

// Each single edit reports its own change kind, but the thousand rows added between beginUpdate
// and endUpdate produce one Reset. Reads past the end of a row or of the list give an empty cell
// or 0.
TEST_F(ControlsTest, ReportListNotifiesRangesAndOneResetPerBatch) {
    std::vector<ListChange::Kind> kinds;
    f.list.setObserver([&](const Control&) { kinds.push_back(f.list.lastChange().kind); });
    f.list.addColumn("名称", 300);
    int at = f.list.addRow({{"", "北京"}, 0x10001, 0, 0});
    EXPECT_EQ(at, 0);
    EXPECT_EQ(f.list.lastChange().first, 0);
    f.list.setCell(0, 3, "正常");  // grows the row's cells
    EXPECT_EQ(f.list.cell(0, 3), "正常");
    EXPECT_EQ(f.list.cell(0, 2), "");
    EXPECT_EQ(f.list.cell(9, 0), "");
    f.list.setSelectedRow(0);
    f.list.beginUpdate();
    for (int i = 0; i < 1000; ++i) f.list.addRow({{"x"}, i, 0, 0});
    f.list.endUpdate();
    EXPECT_EQ(kinds, (std::vector<ListChange::Kind>{ListChange::Columns, ListChange::RowsInserted,
                                                    ListChange::RowChanged, ListChange::Selection,
                                                    ListChange::Reset}));
    EXPECT_EQ(f.list.rowCount(), 1001u);
    // Row 0 is the first row added, so row 1000 holds the loop's last value, 999.
    EXPECT_EQ(f.list.rowData(1000), 999);
    EXPECT_EQ(f.list.rowData(5000), 0);
    f.list.setRows({});
    // Replacing all rows with none drops the selection to -1.
    EXPECT_EQ(f.list.selectedRow(), -1);
}

// Items are "a", a separator at index 1 and "b"; triggering the separator, an index past the end
// or a disabled item runs nothing, so only item 0 counts.
TEST_F(ControlsTest, MenuRunsOnlyEnabledItemsAndCountsPopups) {
    int ran = 0;
    f.menu.setHandler(0, [&] { ++ran; });
    f.menu.setHandler(2, [&] { ran += 10; });
    f.menu.trigger(0);
    f.menu.trigger(1);  // separator
    f.menu.trigger(7);  // out of range
    f.menu.setItemEnabled(2, false);
    f.menu.trigger(2);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(f.menu.indexOf("b"), 2);
    // indexOf does not match the separator's empty text.
    EXPECT_EQ(f.menu.indexOf(""), -1);
    f.menu.popup();
    EXPECT_EQ(f.menu.popupRequests(), 1);
}

// A timer ticks only while its period is positive; the first tick comes before any period is set,
// and period 0 stops it again.
TEST_F(ControlsTest, TimerTicksOnlyWhileRunning) {
    int ticks = 0;
    f.timer.onTick = [&] { ++ticks; };
    f.timer.tick();
    f.timer.setPeriod(1000);
    f.timer.tick();
    f.timer.setPeriod(0);
    f.timer.tick();
    EXPECT_EQ(ticks, 1);
}

// A control placed on a tab page is shown only while that page is current and its own visible flag
// is set.
TEST_F(ControlsTest, PageControlsShowWithTheirPage) {
    f.label.placeOnPage(f.tab, 1);
    EXPECT_FALSE(f.label.shown());
    f.tab.setCurrentPage(1);
    EXPECT_TRUE(f.label.shown());
    f.label.setVisible(false);
    EXPECT_FALSE(f.label.shown());
}

// A window that destroys itself from its own click handler runs onDestroying once; its token dies,
// the registry empties and the listener hears both events at once. The form stays readable until
// the queue is pumped.
TEST_F(ControlsTest, DestroyedWindowIsFreedLaterAndItsTokenDiesAtOnce) {
    std::vector<std::string> seen;
    bool emptied = false;
    windows.setListener(
        {nullptr, [&](Window& w) { seen.push_back(w.title()); }, [&] { emptied = true; }});
    auto token = f.aliveToken();
    f.destroyInHandler = true;
    f.button.onClick = [&] { f.destroy(); };
    f.button.click();  // destroyed from its own handler
    EXPECT_EQ(f.events, (std::vector<std::string>{"created", "destroying"}));
    EXPECT_TRUE(f.destroyed());
    EXPECT_FALSE(Liveness::alive(token));
    EXPECT_TRUE(windows.empty());
    EXPECT_TRUE(emptied);
    EXPECT_EQ(seen, std::vector<std::string>{"form"});
    EXPECT_EQ(f.label.text(), "a");  // still there until the queue runs
    f.destroy();                     // a second destroy does nothing
    // The second destroy queued nothing, so the pump runs exactly one task.
    EXPECT_EQ(ui.pump(), 1);
}

}  // namespace

namespace {

// abandonAll marks every window destroyed and kills its token without calling onDestroying, so the
// events hold only "created".
TEST(WindowRegistry, AbandonAllEndsEveryWindowWithoutItsDestroyEvent) {
    wtest::TestDispatcher ui;
    WindowRegistry windows{ui};
    bool emptied = false;
    windows.setListener({nullptr, nullptr, [&] { emptied = true; }});
    Form& a = windows.load<Form>();
    Form& b = windows.load<Form>();
    auto token = b.aliveToken();
    windows.abandonAll();
    EXPECT_TRUE(windows.empty());
    EXPECT_TRUE(emptied);
    EXPECT_TRUE(a.destroyed());
    EXPECT_FALSE(Liveness::alive(token));
    EXPECT_EQ(a.events, std::vector<std::string>{"created"});
    ui.pump();
}

}  // namespace
