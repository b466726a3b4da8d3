#pragma once
// Window models and the registry of the program's open windows. A window owns its controls as
// members and has one method per event of its own; a front end renders it. The message loop of
// the program runs while the registry holds a window. User-interface thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "app/model/controls.h"

namespace tarvo::model {

class WindowRegistry;

enum class WindowChange { Geometry, Visibility, Focus, Modality, Raise, Minimise };

class Window {
public:
    using Observer = std::function<void(const Window&, WindowChange)>;

    Window(WindowRegistry& registry, std::string title, Rect geometry);
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& title() const { return title_; }
    Rect geometry() const { return geometry_; }
    void move(int x, int y);
    // The front end reports where the user dragged the window.
    void userMoved(int x, int y);

    bool visible() const { return visible_; }
    void show();
    void hide();
    // Ask the front end to bring the window to the front (restoring it when minimised).
    void raise();
    // Ask the front end to minimise the window (it stays visible in the task bar).
    void minimise();

    bool modal() const { return modal_; }
    Window* owner() const { return owner_; }
    void setModal(bool modal, Window* owner);

    const std::vector<Control*>& controls() const { return controls_; }
    Control* findControl(const std::string& name) const;

    // The control with the keyboard focus, or null. Moving the focus runs the focus-lost event of
    // the old edit box, then the focus-gained event of the new one.
    Control* focused() const { return focused_; }
    void setFocus(Control* c);

    // Destroys the window through the registry: onDestroying runs first, then it is gone.
    void destroy();
    bool destroyed() const { return destroyed_; }
    // Closures that write into this window hold this token; it dies with destroy().
    std::weak_ptr<bool> aliveToken() const;

    WindowRegistry& registry() const { return registry_; }
    void setObserver(Observer o) { observer_ = std::move(o); }

    // The window-manager close (title bar, Alt+F4). A skinned window closes like its own close
    // button; the default destroys the window.
    virtual void closeRequested() { destroy(); }
    // The window-manager minimise. The default leaves it to the front end (nothing to model).
    virtual bool minimiseRequested() { return false; }

protected:
    // Events: after the registry has taken the window; before it goes.
    virtual void onCreated() {}
    virtual void onDestroying() {}

private:
    friend class Control;
    friend class WindowRegistry;
    void adopt(Control* c) { controls_.push_back(c); }
    void notify(WindowChange c) const;

    WindowRegistry& registry_;
    std::string title_;
    Rect geometry_;
    bool visible_ = true;
    bool modal_ = false;
    Window* owner_ = nullptr;
    bool destroyed_ = false;
    std::vector<Control*> controls_;
    Control* focused_ = nullptr;
    std::optional<Liveness> alive_{std::in_place};
    Observer observer_;
};

// The program's open windows. `load` takes a new window and runs its creation event; `destroy`
// runs its destroy event and lets it go. Destroyed windows are freed later, from the
// dispatcher, because a window is often destroyed from inside one of its own event handlers.
class WindowRegistry {
public:
    struct Listener {
        std::function<void(Window&)> added;    // before the creation event runs
        std::function<void(Window&)> removed;  // after the destroy event ran
        std::function<void()> empty;           // the last window went
    };

    explicit WindowRegistry(Dispatcher& ui) : ui_(ui) {}
    ~WindowRegistry();
    WindowRegistry(const WindowRegistry&) = delete;
    WindowRegistry& operator=(const WindowRegistry&) = delete;

    template <class W, class... Args>
    W& load(Args&&... args) {
        auto w = std::make_unique<W>(*this, std::forward<Args>(args)...);
        W& ref = *w;
        adoptWindow(std::move(w));
        return ref;
    }

    void destroy(Window& w);
    // Ends every window at once without its destroy event, as when the process is ended from
    // inside a handler: the loop then ends.
    void abandonAll();
    bool empty() const { return windows_.empty(); }
    size_t size() const { return windows_.size(); }
    const std::vector<std::unique_ptr<Window>>& windows() const { return windows_; }

    // The first open window of type W, or null.
    template <class W>
    W* find() const {
        for (auto& w : windows_)
            if (auto* p = dynamic_cast<W*>(w.get())) return p;
        return nullptr;
    }

    void setListener(Listener l) { listener_ = std::move(l); }
    Dispatcher& dispatcher() const { return ui_; }
    // Frees windows destroyed so far (also posted to the dispatcher by each destroy).
    void collect() { graveyard_.clear(); }

private:
    void adoptWindow(std::unique_ptr<Window> w);

    Dispatcher& ui_;
    std::vector<std::unique_ptr<Window>> windows_;
    std::vector<std::unique_ptr<Window>> graveyard_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Listener listener_;
};

}  // namespace tarvo::model
