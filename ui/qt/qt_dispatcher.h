#pragma once
// The dispatcher over the Qt event loop: posted closures run on the main thread in order;
// a wait runs a nested event loop, so windows and posted closures keep being processed.
#include <QObject>

#include "app/dispatcher.h"

namespace tarvo::qt {

class QtDispatcher final : public Dispatcher {
public:
    // Create on the main thread; closures still queued when it goes are dropped.
    QtDispatcher();
    ~QtDispatcher() override;
    void post(std::function<void()> task) override;
    void wait(int ms) override;

private:
    QObject* context_;
};

}  // namespace tarvo::qt
