#pragma once
// The program's front end over Qt: the dispatcher, the renderer and the message loop.
#include <QEventLoop>

#include "app/entry.h"
#include "ui/qt/qt_dispatcher.h"
#include "ui/qt/renderer.h"

namespace tarvo::qt {

class QtFrontEnd final : public FrontEnd {
public:
    Dispatcher& dispatcher() override { return dispatcher_; }
    void attach(model::WindowRegistry& windows) override;
    void runLoop(model::WindowRegistry& windows) override;
    Renderer& renderer() { return renderer_; }

private:
    QtDispatcher dispatcher_;
    Renderer renderer_;
    QEventLoop* loop_ = nullptr;
};

}  // namespace tarvo::qt
