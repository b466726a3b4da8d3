/*
 * Implements window state changes and the registry that takes windows in and lets them go. Setters
 * that hold state notify the observer only when the value actually changes; raise, minimise and
 * setModal notify on every call. Destroying a window marks it, runs its handler, kills its
 * liveness token and moves it to a graveyard. A task posted to the dispatcher frees the graveyard
 * later, so a window may be destroyed from inside its own handler.
 */
#include "app/model/window.h"

namespace tarvo::model {

Window::Window(WindowRegistry& registry, std::string title, Rect geometry)
    : registry_(registry), title_(std::move(title)), geometry_(geometry) {}

Window::~Window() = default;

void Window::notify(WindowChange c) const {
    if (observer_) observer_(*this, c);
}

void Window::move(int x, int y) {
    if (geometry_.x == x && geometry_.y == y) return;
    geometry_.x = x;
    geometry_.y = y;
    notify(WindowChange::Geometry);
}

// Stores the dragged position without notifying, so the front end that reported the drag gets no
// Geometry change echoed back.
void Window::userMoved(int x, int y) {
    geometry_.x = x;
    geometry_.y = y;
}

void Window::show() {
    if (visible_) return;
    visible_ = true;
    notify(WindowChange::Visibility);
}

void Window::hide() {
    if (!visible_) return;
    visible_ = false;
    notify(WindowChange::Visibility);
}

void Window::raise() {
    notify(WindowChange::Raise);
}

void Window::minimise() {
    notify(WindowChange::Minimise);
}

void Window::setModal(bool modal, Window* owner) {
    modal_ = modal;
    owner_ = owner;
    notify(WindowChange::Modality);
}

Control* Window::findControl(const std::string& name) const {
    for (Control* c : controls_)
        if (c->name() == name) return c;
    return nullptr;
}

void Window::setFocus(Control* c) {
    if (c == focused_ || destroyed_) return;
    Control* old = focused_;
    focused_ = c;
    notify(WindowChange::Focus);
    // focused_ is already updated here, so the old box's focus-lost handler sees the new focus and
    // may move it again.
    if (old && old->kind() == ControlKind::EditBox) static_cast<EditBox*>(old)->focusLost();
    // The old box's handler may have moved the focus on; only announce what still holds.
    if (c && focused_ == c && c->kind() == ControlKind::EditBox)
        static_cast<EditBox*>(c)->focusGained();
}

void Window::destroy() {
    registry_.destroy(*this);
}

std::weak_ptr<bool> Window::aliveToken() const {
    return alive_ ? alive_->token() : std::weak_ptr<bool>{};
}

// Cleared before anything is freed, so collect tasks still queued on the dispatcher find the
// registry gone and do nothing.
WindowRegistry::~WindowRegistry() {
    *alive_ = false;
    // Windows still open at the end go without their destroy events: the loop is over.
    windows_.clear();
    graveyard_.clear();
}

void WindowRegistry::adoptWindow(std::unique_ptr<Window> w) {
    Window& ref = *w;
    windows_.push_back(std::move(w));
    if (listener_.added) listener_.added(ref);
    ref.onCreated();
}

void WindowRegistry::abandonAll() {
    if (windows_.empty()) return;
    std::vector<std::unique_ptr<Window>> gone;
    gone.swap(windows_);
    for (auto& w : gone) {
        w->destroyed_ = true;
        // Unlike destroy(), onDestroying never runs here, but aliveToken closures still die.
        w->alive_.reset();
        if (listener_.removed) listener_.removed(*w);
        graveyard_.push_back(std::move(w));
    }
    std::weak_ptr<bool> alive = alive_;
    ui_.post([this, alive] {
        if (Liveness::alive(alive)) collect();
    });
    if (listener_.empty) listener_.empty();
}

void WindowRegistry::destroy(Window& w) {
    if (w.destroyed_) return;
    auto it = windows_.begin();
    while (it != windows_.end() && it->get() != &w) ++it;
    if (it == windows_.end()) return;
    w.destroyed_ = true;  // set first: a destroy from inside the handler does nothing
    w.onDestroying();
    // From here on, closures holding this window's aliveToken see it dead.
    w.alive_.reset();
    // The handler may have loaded or destroyed windows: look the window up again.
    it = windows_.begin();
    while (it != windows_.end() && it->get() != &w) ++it;
    graveyard_.push_back(std::move(*it));
    windows_.erase(it);
    if (listener_.removed) listener_.removed(w);
    std::weak_ptr<bool> alive = alive_;
    ui_.post([this, alive] {
        if (Liveness::alive(alive)) collect();
    });
    // Fires once, for the destroy that leaves the registry with no windows.
    if (windows_.empty() && listener_.empty) listener_.empty();
}

}  // namespace tarvo::model
