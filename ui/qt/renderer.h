#pragma once
// The generic renderer: one frameless top-level widget per window model and one widget per
// control, at the model's geometry. Model changes flow to the widgets through the models'
// observers; the user's actions flow back to the models' event methods. No behaviour here.
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>

#include "app/model/window.h"

namespace tarvo::qt {

class WindowView;

class Renderer final : public QObject {
    Q_OBJECT
public:
    Renderer();
    ~Renderer() override;

    // Renders the windows the registry takes from now on; `onEmpty` runs when the last goes.
    void attach(model::WindowRegistry& registry, std::function<void()> onEmpty = {});

    // The widget of a window or control, or null (for tests and the tray code).
    QWidget* view(const model::Window& window) const;
    QWidget* widget(const model::Control& control) const;
    // Images of report-list row icons, by handle.
    void setIcon(int32_t handle, const QPixmap& pixmap) { icons_[handle] = pixmap; }
    QVariant icon(int32_t handle) const;

private:
    void build(model::Window& window);
    void drop(model::Window& window);

    std::map<const model::Window*, QPointer<WindowView>> views_;
    std::map<int32_t, QPixmap> icons_;
};

}  // namespace tarvo::qt
