/*
 * Blocks in a local Qt event loop that the renderer quits when the last window goes, so attach
 * must come before runLoop.
 */
#include "ui/qt/qt_front_end.h"

namespace tarvo::qt {

void QtFrontEnd::attach(model::WindowRegistry& windows) {
    renderer_.attach(windows, [this] {
        if (loop_) loop_->quit();
    });
}

void QtFrontEnd::runLoop(model::WindowRegistry& windows) {
    if (windows.empty()) return;
    QEventLoop loop;
    loop_ = &loop;
    loop.exec();
    loop_ = nullptr;
}

}  // namespace tarvo::qt
