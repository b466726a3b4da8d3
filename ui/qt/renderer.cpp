/*
 * Builds a WindowView for each window model the registry adds and drops it when the registry
 * removes that window, keeping the views in a map keyed by the model's address. attach installs
 * build and drop as the registry's listener, together with the caller's callback for when the
 * registry empties. view and widget look that map up for other code, and icon serves report-list
 * pictures by handle.
 */
#include "ui/qt/renderer.h"

#include <QTimer>

#include "ui/qt/look.h"
#include "ui/qt/window_view.h"

namespace tarvo::qt {

Renderer::Renderer() {
    // Preloads one picture, so this handle resolves before any setIcon call.
    icons_[model::kIconSelection] = programImage(QStringLiteral("selection"));
}

Renderer::~Renderer() {
    // Views still alive are detached from their models before deletion, so no model observer calls
    // into a freed widget; entries whose widget Qt already destroyed read as null through QPointer
    // and are skipped.
    for (auto& [window, view] : views_)
        if (view) {
            view->detach();
            delete view;
        }
}

void Renderer::attach(model::WindowRegistry& registry, std::function<void()> onEmpty) {
    registry.setListener({[this](model::Window& w) { build(w); },
                          [this](model::Window& w) { drop(w); }, std::move(onEmpty)});
}

QWidget* Renderer::view(const model::Window& window) const {
    auto it = views_.find(&window);
    return it == views_.end() ? nullptr : it->second.data();
}

QWidget* Renderer::widget(const model::Control& control) const {
    auto it = views_.find(&control.window());
    // A view already destroyed reads as null through its QPointer, so a control of such a window
    // gives null.
    return it == views_.end() || !it->second ? nullptr : it->second->widget(control);
}

QVariant Renderer::icon(int32_t handle) const {
    auto it = icons_.find(handle);
    // An unknown handle gives an empty QVariant, which Qt draws as no icon.
    return it == icons_.end() ? QVariant() : QVariant(it->second);
}

void Renderer::build(model::Window& window) {
    // An owned window's view takes its owner's widget as parent; a window with no owner, or whose
    // owner has no view, gets a parentless top-level widget.
    QWidget* owner = window.owner() ? view(*window.owner()) : nullptr;
    auto* v = new WindowView(window, *this, owner);
    views_[&window] = v;
    // Shown once the creation event has placed and filled it.
    QPointer<WindowView> guard(v);
    // The zero-delay timer runs after the current events, and the guard skips a view deleted in
    // the meantime or one the model has already shown.
    QTimer::singleShot(0, v, [guard] {
        if (guard && guard->isHidden() && guard->modelVisible()) {
            guard->show();
            guard->activateWindow();
        }
    });
}

void Renderer::drop(model::Window& window) {
    auto it = views_.find(&window);
    if (it == views_.end()) return;
    if (WindowView* v = it->second) {
        v->detach();
        v->hide();
        // deleteLater leaves the freeing to the event loop, so the drop may safely come from
        // within one of this view's own handlers.
        v->deleteLater();
    }
    views_.erase(it);
}

}  // namespace tarvo::qt
