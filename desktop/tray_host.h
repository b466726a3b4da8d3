#pragma once
// What the tray icon needs of the desktop: one icon in the notification area, with a tip, an
// optional balloon, a pop-up menu and the user's clicks. The UI layer implements it (one host
// per owner window); tests use a recording host. Everything runs on the UI thread.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarvo {

// A decoded icon picture: `argb` holds width × height pixels, rows top-down, 0xAARRGGBB with
// straight (not premultiplied) alpha. An icon stored as PNG keeps its bytes in `png` instead,
// for the host to decode, and `argb` is empty.
struct TrayImage {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> argb;
    std::string png;
};

// One item of a tray menu. A separator has no caption and cannot be chosen.
struct TrayMenuItem {
    int id = 0;
    std::string caption;
    bool separator = false;
    bool enabled = true;
};
using TrayMenu = std::vector<TrayMenuItem>;

// What the user did to the icon, as the desktop reports it.
enum class TrayHostEvent {
    LeftClick,
    DoubleClick,
    RightClick,  // the context request: right button released
    MiddleClick,
    TrayRecreated,  // the notification area came back (its host restarted)
};

class TrayHost {
public:
    virtual ~TrayHost() = default;

    // True when this desktop has a notification area now.
    virtual bool available() const = 0;
    // Shows the icon; `icon` null means the owner window's own icon. False when the icon could
    // not be placed (no notification area); the host may still place it once one appears.
    virtual bool show(const std::string& tip, const TrayImage* icon) = 0;
    virtual bool hide() = 0;
    virtual bool setTip(const std::string& tip) = 0;
    virtual bool setIcon(const TrayImage& icon) = 0;
    // A balloon message; `infoFlags` 0 none, 1 information, 2 warning, 3 error.
    virtual bool showMessage(const std::string& title, const std::string& text, uint32_t infoFlags,
                             uint32_t timeoutMs) = 0;
    // Receives every event of the icon; an empty handler drops them.
    virtual void setEventHandler(std::function<void(TrayHostEvent)> handler) = 0;
    // Opens `menu` as a tray menu at the pointer; `chosen` gets the id of the picked item and is
    // not called when the menu is dismissed.
    virtual void popupMenu(const TrayMenu& menu, std::function<void(int id)> chosen) = 0;
};

}  // namespace tarvo
