// The node list's model with many rows: filling it (one notification per fill) and reading cells
// the way a virtual table view does for the rows on screen.
#include <benchmark/benchmark.h>

#include "app/model/controls.h"
#include "app/model/window.h"
#include "app/queue_dispatcher.h"

namespace {

struct ListWindow : tarvo::model::Window {
    explicit ListWindow(tarvo::model::WindowRegistry& r) : Window(r, "list", {0, 0, 900, 550}) {}
    // The window holds a single ReportList, which every benchmark in this file fills or reads.
    tarvo::model::ReportList list{*this, "超级列表框EX1", {0, 0, 600, 400}};
};

// Row i gets one of 997 city names and carries i as its data value.
std::vector<tarvo::model::ListRow> makeRows(int64_t n) {
    std::vector<tarvo::model::ListRow> rows(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i)
        rows[i] = {{"", "城市" + std::to_string(i % 997), "电信", "正常"}, int32_t(i), 0, 0};
    return rows;
}

void BM_SetRows(benchmark::State& state) {
    tarvo::QueueDispatcher ui;
    tarvo::model::WindowRegistry windows(ui);
    auto& w = windows.load<ListWindow>();
    int notes = 0;
    // The observer counts every notification the list sends. The counter below divides that count
    // by the number of iterations.
    w.list.setObserver([&](const tarvo::model::Control&) { ++notes; });
    for (auto _ : state) {
        state.PauseTiming();
        // The rows are built with the timer paused, so only setRows is timed.
        auto rows = makeRows(state.range(0));
        state.ResumeTiming();
        w.list.setRows(std::move(rows));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["notifications_per_fill"] = double(notes) / double(state.iterations());
}
BENCHMARK(BM_SetRows)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_AddRowsBatched(benchmark::State& state) {
    tarvo::QueueDispatcher ui;
    tarvo::model::WindowRegistry windows(ui);
    auto& w = windows.load<ListWindow>();
    for (auto _ : state) {
        // Each iteration empties the list first, so the list holds range(0) rows after every pass.
        w.list.clearRows();
        // Every addRow runs between beginUpdate and endUpdate, and the whole batch is timed.
        w.list.beginUpdate();
        for (int64_t i = 0; i < state.range(0); ++i)
            w.list.addRow({{"", "城市", "电信", "正常"}, int32_t(i), 0, 0});
        w.list.endUpdate();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AddRowsBatched)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// One screen of a virtual view: 20 rows of 4 cells anywhere in the list.
void BM_ScreenOfCells(benchmark::State& state) {
    tarvo::QueueDispatcher ui;
    tarvo::model::WindowRegistry windows(ui);
    auto& w = windows.load<ListWindow>();
    // The list is filled once. Every iteration after that only reads cells.
    w.list.setRows(makeRows(state.range(0)));
    size_t first = 0;
    for (auto _ : state) {
        size_t bytes = 0;
        for (size_t r = first; r < first + 20; ++r)
            for (size_t c = 0; c < 4; ++c) bytes += w.list.cell(r % w.list.rowCount(), c).size();
        benchmark::DoNotOptimize(bytes);
        // The start moves by 7919 rows each time. With 1,000,000 rows it runs 0, 7919, 15838, and
        // so on, jumping across the list.
        first = (first + 7919) % w.list.rowCount();
    }
}
BENCHMARK(BM_ScreenOfCells)->Arg(1000000);

}  // namespace

BENCHMARK_MAIN();
