#pragma once
// The widget of one window model and the widgets of its controls.
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <vector>

#include "app/model/window.h"

class QTimer;

namespace tarvo::qt {

class Renderer;

class WindowView final : public QWidget {
    Q_OBJECT
public:
    WindowView(model::Window& window, Renderer& renderer, QWidget* owner);
    ~WindowView() override;

    // Stops listening to the model: its window is gone, and the view goes soon after.
    void detach();
    QWidget* widget(const model::Control& control) const;
    // The model is still there and wants the window shown.
    bool modelVisible() const { return window_ && window_->visible(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Binding {
        model::Control* control;
        QWidget* widget;  // null for menus and timers
        std::function<void()> sync;
    };

    void buildControl(model::Control& c);
    void syncWindow(model::WindowChange change);
    void syncCommon(model::Control& c, QWidget* w);
    // Check boxes and radio buttons: a click goes to the model, the model's state to the widget.
    template <class Model, class Button>
    void bindCheckable(Binding& b, Model& m, Button* w);
    void syncAllVisibility();
    void popupMenu(model::Menu& menu);
    model::Control* controlOf(QObject* widget) const;

    model::Window* window_;
    Renderer& renderer_;
    std::vector<Binding> bindings_;
    std::map<const model::Control*, size_t> index_;
    std::map<const model::Control*, int> menuPopups_;
    QPoint dragFrom_;
    bool dragging_ = false;
};

}  // namespace tarvo::qt
