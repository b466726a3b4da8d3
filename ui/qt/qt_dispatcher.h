#pragma once
// The dispatcher over the Qt event loop: posted closures run on the main thread in order;
// a wait runs a nested event loop, so windows and posted closures keep being processed.
#include <deque>
#include <functional>
#include <mutex>

#include "app/dispatcher.h"

namespace tarvo::qt {

class DispatchTarget;

class QtDispatcher final : public Dispatcher {
public:
    // Create on the main thread; closures still queued when it goes are dropped.
    QtDispatcher();
    ~QtDispatcher() override;
    void post(std::function<void()> task) override;
    void wait(int ms) override;

private:
    friend class DispatchTarget;
    // Main thread: runs the oldest queued closure.
    void runOne();

    // The closures wait here rather than inside Qt's event, so that the hand-over from the
    // worker to the main thread is a lock of ours that a thread checker can follow; Qt only
    // carries a wake-up with no data, one per closure.
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    DispatchTarget* target_;
};

}  // namespace tarvo::qt
