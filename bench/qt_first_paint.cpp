// First paint of the node list in the real Qt view (offscreen): from the model's setRows to the
// list painted, at 100k and 1M rows, for a fresh window and for a refill of a shown one.
// Prints its figures; not a Google Benchmark program because Qt owns the event loop.
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/model/window.h"
#include "app/queue_dispatcher.h"
#include "ui/qt/renderer.h"

using namespace tarvo;

namespace {

struct ListWindow : model::Window {
    explicit ListWindow(model::WindowRegistry& r) : model::Window(r, "bench", {0, 0, 900, 550}) {
        list.addColumn("", 60);
        list.addColumn("名称", 300);
        list.addColumn("运营商", 150);
        list.addColumn("状态", 100);
        list.setRowHeight(38);
    }
    model::ReportList list{*this, "超级列表框EX1", {210, 100, 670, 340}};
};

std::vector<model::ListRow> makeRows(size_t n) {
    static const char* cities[] = {"深圳", "广州", "北京", "上海", "成都", "杭州", "武汉"};
    static const char* isps[] = {"电信", "联通", "移动"};
    std::vector<model::ListRow> rows;
    rows.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        model::ListRow r;
        if (i % 500 == 0) {
            r.cells = {"广东", "", "", ""};
        } else {
            r.cells = {"", cities[i % 7], isps[i % 3], i % 17 ? "正常" : "故障"};
        }
        r.data = static_cast<int32_t>(i + 1);
        rows.push_back(std::move(r));
    }
    return rows;
}

double paintAfterSetRows(qt::Renderer& renderer, ListWindow& w, std::vector<model::ListRow> rows) {
    QWidget* view = renderer.view(w);
    QElapsedTimer t;
    t.start();
    w.list.setRows(std::move(rows));
    QCoreApplication::processEvents();
    QPixmap shot = view->grab();  // forces the paint of the visible rows
    double ms = t.nsecsElapsed() / 1e6;
    if (shot.isNull()) std::fprintf(stderr, "no paint\n");
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QueueDispatcher ui;
    model::WindowRegistry windows(ui);
    qt::Renderer renderer;
    renderer.attach(windows);

    std::printf("%-10s %18s %18s\n", "rows", "first paint (ms)", "refill+paint (ms)");
    for (size_t n : {size_t(100'000), size_t(1'000'000)}) {
        auto& w = windows.load<ListWindow>();
        QCoreApplication::processEvents();
        double first = paintAfterSetRows(renderer, w, makeRows(n));
        double refill = 0;
        const int rounds = 5;
        for (int i = 0; i < rounds; ++i) refill += paintAfterSetRows(renderer, w, makeRows(n));
        std::printf("%-10zu %18.1f %18.1f\n", n, first, refill / rounds);
        w.destroy();
        ui.pump();
        QCoreApplication::processEvents();
    }
    return 0;
}
