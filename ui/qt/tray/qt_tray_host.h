#pragma once
// The notification-area icon on a Qt desktop: one QSystemTrayIcon per owner window. Clicks reach
// the tray icon object as TrayHostEvent values; its menus open as QMenu at the pointer.
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>
#include <optional>

#include "desktop/tray_host.h"

namespace tarvo::qt {

class QtTrayHost final : public TrayHost {
public:
    QtTrayHost();
    ~QtTrayHost() override;

    bool available() const override;
    bool show(const std::string& tip, const TrayImage* icon) override;
    bool hide() override;
    bool setTip(const std::string& tip) override;
    bool setIcon(const TrayImage& icon) override;
    bool showMessage(const std::string& title, const std::string& text, uint32_t infoFlags,
                     uint32_t timeoutMs) override;
    void setEventHandler(std::function<void(TrayHostEvent)> handler) override;
    void popupMenu(const TrayMenu& menu, std::function<void(int id)> chosen) override;

    // A decoded icon picture as a QIcon; a null icon for a picture that does not decode.
    static QIcon toQIcon(const TrayImage& image);
    // The click a QSystemTrayIcon reports, as the tray icon object knows it; nothing for an
    // unknown reason.
    static std::optional<TrayHostEvent> eventFor(QSystemTrayIcon::ActivationReason reason);

    QSystemTrayIcon& systemTrayIcon() { return tray_; }
    // The menu opened last (still open or not); null before the first.
    QMenu* lastMenu() const { return menu_.get(); }

private:
    QSystemTrayIcon tray_;
    std::function<void(TrayHostEvent)> handler_;
    std::unique_ptr<QMenu> menu_;
};

}  // namespace tarvo::qt
