#pragma once
// The notification-area icon object. AppState constructs it at start-up; the main window attaches
// it when it opens and removes it when it closes. Everything runs on the UI thread.
//
// Use by the main window:
//   creation:  add(host, 0, false, ""); attachEvents(routine, true); setTip("TarvoIP");
//              setIconFromIco(programIconIco());
//   routine:   TrayCode::LeftDoubleClick toggles the window; TrayCode::RightButtonUp opens a menu,
//              e.g. popupMenu(trayMenu(), ...); every other code is ignored.
//   minimise:  minimiseAction(tray): hide in the tray only when the desktop has a notification
//              area, otherwise minimise, so the user is never left without a window.
//   destroy:   ownerDestroyed(); remove(); while the host still exists
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/tray_host.h"

namespace tarvo {

// Codes handed to the event routine: mouse messages as the desktop reports them, and two of
// the icon's own.
struct TrayCode {
    static constexpr int LeftButtonUp = 514;
    static constexpr int LeftDoubleClick = 515;
    static constexpr int RightButtonUp = 517;
    static constexpr int MiddleButtonUp = 520;
    static constexpr int TaskbarCreated = 1120;
    static constexpr int OwnerDestroyed = 1130;
};
int trayEventCode(TrayHostEvent event);

// The items of the main window's tray menu: "隐藏/显示", a separator, "退出".
struct TrayMenuId {
    static constexpr int Toggle = 1;
    static constexpr int Exit = 2;
};
TrayMenu trayMenu();

// What the main window's minimise button (and hiding after a connection) does to the window.
enum class MinimiseAction { HideInTray, Minimise };
class TrayIcon;
MinimiseAction minimiseAction(const TrayIcon& tray);

// What the notification area has been told about the icon.
struct TrayIconData {
    uint32_t flags = 0;            // message, icon, tip and info: 0x17 once added
    uint32_t callbackMessage = 0;  // 11685 once added
    std::string tip;               // at most 127 bytes in GBK
    std::string infoTitle;         // at most 63 bytes in GBK
    std::string info;              // at most 255 bytes in GBK
    uint32_t timeout = 0;          // 10000 after add; the balloon's time-out after showBalloon
    uint32_t infoFlags = 0;
    std::optional<TrayImage> icon;  // none: the owner window's own icon
};

class TrayIcon {
public:
    using EventRoutine = std::function<void(int code)>;

    TrayIcon() = default;
    virtual ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // Places the icon for `owner`. The picture is image `iconIndex` of `icoData` when
    // `useIconData`, otherwise the owner's own icon. False for a null owner and when the desktop
    // could not place the icon.
    bool add(TrayHost* owner, int iconIndex, bool useIconData, const std::string& tip,
             std::string_view icoData = {});
    // Takes the icon away and detaches the event routine.
    bool remove();
    // The tip, cut to its first 127 bytes in GBK (never inside a character).
    bool setTip(const std::string& tip);
    // Title cut to 63 bytes, text to 255 bytes (GBK); a time-out of 0 means 3000 ms.
    bool showBalloon(const std::string& title, const std::string& text, uint32_t infoFlags,
                     uint32_t timeoutMs);
    // The picture becomes image 0 of `ico`; on bad data the previous picture stays.
    bool setIconFromIco(std::string_view ico);
    // Image `index` (0-based) of .ico file bytes, decoded. Nothing for data that does not hold
    // that image whole (every offset and size is checked against the data).
    static std::optional<TrayImage> iconFromIco(std::string_view ico, int index);
    // Sends the icon's events to `routine` as TrayCode values (only when `install`; else
    // they are dropped). False when the icon has no owner.
    bool attachEvents(EventRoutine routine, bool install);
    // The owner window is being destroyed: the routine gets TrayCode::OwnerDestroyed.
    void ownerDestroyed();
    // Opens `menu` at the pointer. False when the icon has no owner.
    bool popupMenu(const TrayMenu& menu, std::function<void(int id)> chosen);

    // True when the icon has an owner and the desktop has a notification area: only then may
    // the program hide its window in the tray.
    bool isAvailable() const;
    bool isAdded() const { return host_ != nullptr; }
    const TrayIconData& data() const { return data_; }

private:
    void deliver(int code);

    TrayIconData data_;
    TrayHost* host_ = nullptr;
    EventRoutine routine_;
    bool attached_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tarvo
