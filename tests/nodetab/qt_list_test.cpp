// The node list in the real Qt view, offscreen: a mouse click on a row selects its node.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTableView>
#include <QTest>

#include "../support/qt_program.h"
#include "screen.h"
#include "ui/qt/renderer.h"

using namespace tarvo;
using namespace tarvo::nodetab;

namespace {

TEST(QtNodeList, ClickingARowInTheViewSelectsItsNode) {
    // The shared test application must exist before any Qt widget is made; the reference itself is
    // not used further.
    QApplication& application = tarvo::testing::testApplication();
    (void)application;
    tarvo::testing::TempFolder temp;
    AppState state;
    state.dataFolder = temp.path() + "/";
    state.catalogue.lock.Create();
    state.catalogue.groups = groupsOf(
        {makeNode("广东", "深圳", 0, 20), makeNode("广东", "东莞"), makeNode("浙江", "杭州")});
    QueueDispatcher ui;
    model::WindowRegistry windows{ui};
    qt::Renderer renderer;
    renderer.attach(windows, [] {});
    Screen& s = windows.load<Screen>();
    createNodeListColumns(s.超级列表框EX1, state);
    NodeListView view(state, s.listControls());
    NodeSelection selection(state, s.selectionControls());
    view.wireEvents();
    selection.wireEvents();
    view.fillAllView();
    // Lets the renderer apply the filled list to its table before the table is read.
    QCoreApplication::processEvents();

    auto* table = qobject_cast<QTableView*>(renderer.widget(s.超级列表框EX1));
    ASSERT_NE(table, nullptr);
    // Five rows: the 广东 group, 深圳, 东莞, the 浙江 group and 杭州, so row 2, column 1 is the 东莞 city
    // cell.
    ASSERT_EQ(table->model()->rowCount(), 5);
    QModelIndex dongguan = table->model()->index(2, 1);
    EXPECT_EQ(dongguan.data().toString(), "东莞");
    // The click lands on the viewport at the cell's centre, so selection goes through Qt's own
    // mouse handling.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(dongguan).center());
    QCoreApplication::processEvents();

    EXPECT_EQ(state.selectedNode.city, "东莞");
    EXPECT_EQ(s.标签_已选线路.text(), "已选线路：广东 | 东莞");
    // The selected row gains an icon in column 0, and its city text takes the colour given here.
    EXPECT_FALSE(table->model()->index(2, 0).data(Qt::DecorationRole).isNull());
    EXPECT_EQ(table->model()->index(2, 1).data(Qt::ForegroundRole).value<QColor>().rgb(),
              QColor(249, 159, 8).rgb());

    // A click on the group row above selects nothing.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      table->visualRect(table->model()->index(0, 1)).center());
    // Row 0 is a group row, so the earlier selection of 东莞 stands.
    EXPECT_EQ(state.selectedNode.city, "东莞");
    // The renderer, declared after the registry, is destroyed first, so the listener is cleared
    // before that; the lock created above is then deleted.
    windows.setListener({});
    state.catalogue.lock.Delete();
}

}  // namespace
