#include "ui/qt/qt_dispatcher.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

namespace tarvo::qt {

QtDispatcher::QtDispatcher() : context_(new QObject) {}

QtDispatcher::~QtDispatcher() {
    delete context_;
}

void QtDispatcher::post(std::function<void()> task) {
    QMetaObject::invokeMethod(
        context_, [task = std::move(task)] { task(); }, Qt::QueuedConnection);
}

void QtDispatcher::wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms < 0 ? 0 : ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace tarvo::qt
