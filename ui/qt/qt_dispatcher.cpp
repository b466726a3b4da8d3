/*
 * Lets any thread hand a task to the Qt thread. post appends the task under a mutex and queues one
 * wake call to a helper QObject, and each wake runs at most one task, in the order posted.
 */
#include "ui/qt/qt_dispatcher.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

namespace tarvo::qt {

class DispatchTarget final : public QObject {
    Q_OBJECT
public:
    explicit DispatchTarget(QtDispatcher& owner) : owner_(owner) {}

public slots:
    void wake() { owner_.runOne(); }

private:
    QtDispatcher& owner_;
};

QtDispatcher::QtDispatcher() : target_(new DispatchTarget(*this)) {}

QtDispatcher::~QtDispatcher() {
    delete target_;  // its pending wake-ups go with it
}

void QtDispatcher::post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        queue_.push_back(std::move(task));
    }
    QMetaObject::invokeMethod(target_, "wake", Qt::QueuedConnection);
}

void QtDispatcher::runOne() {
    std::function<void()> task;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (queue_.empty()) return;
        task = std::move(queue_.front());
        queue_.pop_front();
    }
    // The task runs after the lock is released, so it may post further tasks without deadlocking.
    task();
}

void QtDispatcher::wait(int ms) {
    QEventLoop loop;
    // A negative wait counts as 0. The nested loop keeps handling events, posted tasks included,
    // until the timer fires.
    QTimer::singleShot(ms < 0 ? 0 : ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace tarvo::qt

#include "qt_dispatcher.moc"
