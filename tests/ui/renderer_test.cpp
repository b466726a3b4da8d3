/*
 * Checks the Qt renderer that mirrors window models as widgets. RendererTest attaches the renderer
 * to a harness registry, loads windows, and reads back the view and widget the renderer made for
 * each model and control. The checks go both ways: a model change must show in its widget
 * (geometry, text, enabled, echo mode, visibility), and Qt input on a widget (keys, clicks, focus)
 * must reach the model and through it the harness state. The last two tests cover the dispatcher
 * that runs posted closures on the GUI thread, and the front end's loop ending when the last
 * window closes.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <thread>

#include "../support/qt_program.h"
#include "../windows/harness.h"
#include "app/confirm_window.h"
#include "app/login_window.h"
#include "app/main_window.h"
#include "ui/qt/qt_dispatcher.h"
#include "ui/qt/qt_front_end.h"
#include "ui/qt/renderer.h"

using namespace tarvo;

namespace {

template <class W>
W* as(QWidget* w) {
    // qobject_cast gives nullptr when the widget is not a W, so a wrong widget kind shows up as a
    // null pointer.
    return qobject_cast<W*>(w);
}

struct RendererTest : ::testing::Test {
    RendererTest() {
        // attach takes the callback the renderer calls once the registry is empty; emptied records
        // that call.
        renderer.attach(h.windows, [this] { emptied = true; });
        h.state.loggedOut = true;
    }
    ~RendererTest() override {
        // Members are destroyed in reverse order, so the renderer goes before the harness.
        // Clearing the listener first stops the registry from reaching the renderer after that
        // point, and the events still queued are run while both exist.
        h.windows.setListener({});
        QCoreApplication::processEvents();
    }
    LoginWindow& login() {
        // Posted events are run after loading, so whatever the renderer queued in response is done
        // before a test reads widgets.
        auto& w = h.windows.load<LoginWindow>(h.ctx);
        QCoreApplication::processEvents();
        return w;
    }
    QApplication& application =
        tarvo::testing::testApplication();  // first: widgets and pixmaps need it
    wtest::Harness h;
    qt::Renderer renderer;
    bool emptied = false;
};

TEST_F(RendererTest, WidgetsStandWhereTheModelSaysAndShowItsState) {
    auto& w = login();
    QWidget* view = renderer.view(w);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isVisible());
    EXPECT_TRUE(view->windowFlags() & Qt::FramelessWindowHint);
    // The view takes the model's rectangle exactly, (50, 50) with size 380×360, and has no frame.
    EXPECT_EQ(view->geometry(), QRect(50, 50, 380, 360));
    struct Case {
        const model::Control& control;
        QRect where;
    } cases[] = {
        {w.编辑框_账号, {35, 112, 310, 40}},    {w.编辑框_密码, {35, 168, 310, 40}},
        {w.选择框_记住密码, {49, 220, 80, 20}}, {w.按钮_登录, {35, 272, 310, 45}},
        {w.按钮_关闭, {347, 16, 16, 16}},       {w.标签_状态, {35, 322, 311, 24}},
    };
    // Each control's widget must sit at its model rectangle; the control name is streamed so a
    // failure says which one.
    for (auto& c : cases) {
        QWidget* widget = renderer.widget(c.control);
        ASSERT_NE(widget, nullptr) << c.control.name();
        EXPECT_EQ(widget->geometry(), c.where) << c.control.name();
    }
    // 标签1 gets a widget, but that widget is hidden.
    EXPECT_FALSE(renderer.widget(w.标签1)->isVisible());
    auto* button = as<QPushButton>(renderer.widget(w.按钮_登录));
    auto* password = as<QLineEdit>(renderer.widget(w.编辑框_密码));
    auto* remember = as<QCheckBox>(renderer.widget(w.选择框_记住密码));
    EXPECT_EQ(button->text(), "登录");
    EXPECT_EQ(remember->text(), "记住密码");
    EXPECT_EQ(password->text(), "密码");
    EXPECT_EQ(password->echoMode(), QLineEdit::Normal);  // the hint reads in clear

    // From here only the model is changed, and the widgets are read right away with no event
    // pumping. Each change must therefore reach its widget during the call. The status label stays
    // PlainText, so the <b> tags show as typed and are not rendered.
    w.setLoginButton("登录中..", false);
    w.setLoginStatus("登录错误:<b>x</b>");
    w.选择框_记住密码.setChecked(true);
    w.编辑框_密码.setMasked(true);
    EXPECT_EQ(button->text(), "登录中..");
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(as<QLabel>(renderer.widget(w.标签_状态))->text(), "登录错误:<b>x</b>");
    EXPECT_EQ(as<QLabel>(renderer.widget(w.标签_状态))->textFormat(), Qt::PlainText);
    EXPECT_TRUE(remember->isChecked());
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    // Moving and hiding the model moves and hides the view.
    w.move(120, 80);
    EXPECT_EQ(view->pos(), QPoint(120, 80));
    w.hide();
    EXPECT_FALSE(view->isVisible());
}

TEST_F(RendererTest, TypingClickingAndKeysReachTheModel) {
    auto& w = login();
    auto* account = as<QLineEdit>(renderer.widget(w.编辑框_账号));
    auto* password = as<QLineEdit>(renderer.widget(w.编辑框_密码));
    // The window is activated before focusing, so the focus change is a real one and is reported
    // to the model's focused().
    renderer.view(w)->activateWindow();
    account->setFocus();
    EXPECT_EQ(w.focused(), &w.编辑框_账号);
    EXPECT_EQ(account->text(), "");  // the hint went with the focus
    QTest::keyClicks(account, "alice");
    EXPECT_EQ(w.编辑框_账号.text(), "alice");
    EXPECT_EQ(h.state.typedUserName, "alice");
    // Tab moves the model's focus to the password box, which switches to Password echo once it has
    // focus. Return there records one login in h.logins with both texts.
    QTest::keyClick(account, Qt::Key_Tab);
    EXPECT_EQ(w.focused(), &w.编辑框_密码);
    EXPECT_TRUE(password->hasFocus());
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    QTest::keyClicks(password, "pw");
    QTest::keyClick(password, Qt::Key_Return);
    ASSERT_EQ(h.logins.size(), 1u);
    EXPECT_EQ(h.logins[0].user, "alice");
    EXPECT_EQ(h.logins[0].password, "pw");

    auto* remember = as<QCheckBox>(renderer.widget(w.选择框_记住密码));
    // The click lands near the left edge at half height, where the box itself is drawn.
    QTest::mouseClick(remember, Qt::LeftButton, {}, QPoint(6, remember->height() / 2));
    EXPECT_TRUE(w.选择框_记住密码.checked());
    EXPECT_TRUE(h.state.rememberPassword);
    // leaving the password box for the check box keeps what was typed
    EXPECT_EQ(w.编辑框_密码.text(), "pw");
}

TEST_F(RendererTest, CloseButtonDestroysTheWindowAndItsView) {
    auto& w = login();
    // QPointer becomes null when its widget is deleted, so it can be checked after deletion
    // without dangling.
    QPointer<QWidget> view = renderer.view(w);
    QTest::mouseClick(renderer.widget(w.按钮_关闭), Qt::LeftButton);
    // Closing empties the registry and fires the emptied callback at once, but the view is deleted
    // later. A zero wait, delivering DeferredDelete events and pumping the harness dispatcher all
    // run before the pointer is checked.
    EXPECT_TRUE(h.windows.empty());
    EXPECT_TRUE(emptied);
    QTest::qWait(0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    h.ui.pump();
    EXPECT_TRUE(view.isNull());
}

TEST_F(RendererTest, ReportListIsAVirtualTableOverTheModelRows) {
    auto& w = login();
    // succeedLogin completes the pending login, and the events that follow create the main window
    // and its view.
    w.按钮_登录.click();
    h.succeedLogin();
    QCoreApplication::processEvents();
    auto* main = h.windows.find<MainWindow>();
    ASSERT_NE(main, nullptr);
    auto* table = as<QTableView>(renderer.widget(main->超级列表框EX1));
    ASSERT_NE(table, nullptr);
    // The list shows 4 columns; column 1 is 300 wide and column 2 has the header "运营商".
    EXPECT_EQ(table->model()->columnCount(), 4);
    EXPECT_EQ(table->columnWidth(1), 300);
    EXPECT_EQ(table->model()->headerData(2, Qt::Horizontal).toString(), "运营商");

    // All 100000 rows are set in one call. Each row has four cells, its index as row data and two
    // zeros. The last row is read back through the table model.
    std::vector<model::ListRow> rows(100000);
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = {{"", "城市" + std::to_string(i), "电信", "正常"}, int32_t(i), 0, 0};
    main->超级列表框EX1.setRows(std::move(rows));
    EXPECT_EQ(table->model()->rowCount(), 100000);
    EXPECT_EQ(table->model()->index(99999, 1).data().toString(), "城市99999");
    // addRow appends one row, giving 100001, with row data 1 << 16 = 65536.
    main->超级列表框EX1.addRow({{"广东"}, 1 << 16, 0, 0});
    EXPECT_EQ(table->model()->rowCount(), 100001);
    // The icon on row 5 must show as DecorationRole in column 0. The colour 0xFFFF0000 on row 6
    // must come back as ForegroundRole QColor(255, 0, 0).
    main->超级列表框EX1.setRowIcon(5, 1);
    main->超级列表框EX1.setRowColor(6, 0xFFFF0000u);
    EXPECT_FALSE(table->model()->index(5, 0).data(Qt::DecorationRole).isNull());
    EXPECT_EQ(table->model()->index(6, 1).data(Qt::ForegroundRole).value<QColor>(),
              QColor(255, 0, 0));
    // clicked starts at -2, which no row index can be, so a click that never reaches the model
    // fails the check.
    int clicked = -2;
    main->超级列表框EX1.onRowClicked = [&](int r) { clicked = r; };
    // Row 3 is scrolled into view first, so the centre of its visualRect is a point inside the
    // viewport.
    table->scrollTo(table->model()->index(3, 1));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      table->visualRect(table->model()->index(3, 1)).center());
    EXPECT_EQ(clicked, 3);
}

TEST_F(RendererTest, PagesMenusAndTimersFollowTheirModels) {
    auto& w = login();
    w.按钮_登录.click();
    h.succeedLogin();
    QCoreApplication::processEvents();
    auto& main = *h.windows.find<MainWindow>();
    QWidget* list = renderer.widget(main.超级列表框EX1);
    QWidget* autostart = renderer.widget(main.选择框_自启动);
    // The list page shows first and 选择框_自启动 is hidden; clicking 按钮_软件设置 swaps which one is
    // visible.
    EXPECT_TRUE(list->isVisible());
    EXPECT_FALSE(autostart->isVisible());
    QTest::mouseClick(renderer.widget(main.按钮_软件设置), Qt::LeftButton);
    EXPECT_FALSE(list->isVisible());
    EXPECT_TRUE(autostart->isVisible());

    // The two items carry the values -1 and 0. The combo box must copy both the item count and the
    // current index from the model.
    main.组合框_选择区域.addItem("收藏线路", -1);
    main.组合框_选择区域.addItem("全部线路", 0);
    main.组合框_选择区域.setCurrentIndex(1);
    auto* combo = as<QComboBox>(renderer.widget(main.组合框_选择区域));
    EXPECT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->currentText(), "全部线路");

    int ticks = 0;
    // A 5 ms period must give two ticks within 5 s. Period 0 stops the timer, so no tick comes in
    // the next 30 ms.
    main.时钟_连接后执行.onTick = [&] { ++ticks; };
    main.时钟_连接后执行.setPeriod(5);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 2; }, 5000));
    main.时钟_连接后执行.setPeriod(0);
    int after = ticks;
    QTest::qWait(30);
    EXPECT_EQ(ticks, after);

    // An item is disabled by looking up its caption before popup. popup builds a QMenu as a child
    // of the main view, and findChild finds it there.
    main._右键菜单.setItemEnabled(main._右键菜单.indexOf("加入收藏(&S)"), false);
    main._右键菜单.popup();
    QMenu* menu = renderer.view(main)->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    auto actions = menu->actions();
    // The 11 actions include separators; action 9 is the item disabled above.
    ASSERT_EQ(actions.size(), 11);
    EXPECT_TRUE(actions[2]->text() == "连接VPN(&Q)");
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_FALSE(actions[9]->isEnabled());
    int refreshed = 0;
    // refreshCommand is replaced after popup, and triggering action 0 must still reach the new
    // hook.
    h.ctx.main.refreshCommand = [&](MainWindow&) { ++refreshed; };
    actions[0]->trigger();
    EXPECT_EQ(refreshed, 1);
    menu->close();
}

TEST_F(RendererTest, ConfirmWindowIsModalOverTheMainWindow) {
    auto& w = login();
    w.按钮_登录.click();
    h.succeedLogin();
    QCoreApplication::processEvents();
    auto& main = *h.windows.find<MainWindow>();
    // Closing the main window opens a confirm window instead of closing at once. That window is
    // application-modal at (380, 200) with size 241×209, and confirming it empties the registry.
    QTest::mouseClick(renderer.widget(main.按钮_关闭), Qt::LeftButton);
    auto* confirm = h.windows.find<ConfirmWindow>();
    ASSERT_NE(confirm, nullptr);
    QCoreApplication::processEvents();
    QWidget* view = renderer.view(*confirm);
    EXPECT_EQ(view->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(view->geometry(), QRect(380, 200, 241, 209));
    EXPECT_EQ(as<QLabel>(renderer.widget(confirm->标签_温馨提示))->text(), "是否确定退出程序？");
    QTest::mouseClick(renderer.widget(confirm->按钮_确定), Qt::LeftButton);
    EXPECT_TRUE(h.windows.empty());
}

TEST(QtDispatcher, PostsFromWorkersRunOnTheMainThreadInOrderAndWaitProcessesThem) {
    tarvo::testing::testApplication();
    qt::QtDispatcher d;
    std::vector<int> order;
    QThread* ui = QThread::currentThread();
    // 50 closures posted from another thread must run on the GUI thread, in the order they were
    // posted. They run by the time wait(1) returns, which is after the worker has joined.
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i)
            d.post([&, i] {
                EXPECT_EQ(QThread::currentThread(), ui);
                order.push_back(i);
            });
    });
    worker.join();
    d.wait(1);
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);

    // A closure that waits lets the closures posted after it run meanwhile.
    bool laterRan = false, sawLater = false;
    // sawLater can only be true if a wait called inside a running closure runs the closures posted
    // after it before returning.
    d.post([&] {
        d.post([&] { laterRan = true; });
        d.wait(1);
        sawLater = laterRan;
    });
    d.wait(1);
    EXPECT_TRUE(sawLater);
}

TEST(QtFrontEnd, LoopEndsWhenTheLastWindowGoes) {
    tarvo::testing::testApplication();
    qt::QtFrontEnd fe;
    wtest::Harness h;
    h.state.loggedOut = true;
    fe.attach(h.windows);
    auto& w = h.windows.load<LoginWindow>(h.ctx);
    // The click is queued to run after runLoop starts. runLoop must return once that click removes
    // the last window, or the test never ends.
    QTimer::singleShot(0, [&] { w.按钮_关闭.click(); });
    fe.runLoop(h.windows);
    EXPECT_TRUE(h.windows.empty());
}

}  // namespace
