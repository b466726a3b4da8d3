/*
 * Drives one QSystemTrayIcon behind the tray host interface. show, setTip and setIcon update the
 * icon and report whether it is on screen in a notification area; showMessage raises a balloon,
 * and popupMenu builds a QMenu at the pointer. Clicks on the icon become TrayHostEvent values
 * passed to the handler set by setEventHandler. Menu choices reach their callback only after the
 * menu has closed. Pictures arrive either as PNG bytes or as raw ARGB pixels and are turned into
 * icons by toQIcon.
 */
#include "ui/qt/tray/qt_tray_host.h"

#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <algorithm>

#include "desktop/icons/program_icon.h"
#include "desktop/tray_icon.h"

namespace tarvo::qt {
namespace {

QString q(const std::string& s) {
    // Converts by explicit length, so bytes after an embedded zero stay in the text.
    return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

// The owner's own icon: the application's window icon, else the program's icon, so the
// notification area never shows an empty slot.
QIcon ownerIcon() {
    QIcon icon = QGuiApplication::windowIcon();
    if (!icon.isNull()) return icon;
    if (auto image = TrayIcon::iconFromIco(programIconIco(), 0)) return QtTrayHost::toQIcon(*image);
    // A null icon results only when there is no window icon and the program icon does not decode
    // either.
    return {};
}

}  // namespace

QtTrayHost::QtTrayHost() {
    QObject::connect(&tray_, &QSystemTrayIcon::activated, &tray_,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         // Reasons with no matching event are dropped before the handler is looked
                         // at.
                         auto event = eventFor(reason);
                         // A copy: the handler may detach itself (exit from the menu).
                         if (auto handler = handler_; event && handler) handler(*event);
                     });
}

QtTrayHost::~QtTrayHost() = default;

bool QtTrayHost::available() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool QtTrayHost::show(const std::string& tip, const TrayImage* icon) {
    QIcon picture = icon ? toQIcon(*icon) : QIcon();
    // A missing or undecodable picture falls back to the owner's icon.
    tray_.setIcon(picture.isNull() ? ownerIcon() : picture);
    tray_.setToolTip(q(tip));
    // Shown even without a notification area: Qt docks the icon once one appears.
    tray_.show();
    // The result says whether a notification area exists now, not whether show changed anything.
    return available();
}

bool QtTrayHost::hide() {
    tray_.hide();
    // Hiding cannot fail here, so success is always reported.
    return true;
}

bool QtTrayHost::setTip(const std::string& tip) {
    tray_.setToolTip(q(tip));
    // The tip is stored even while hidden; the result only says whether it shows now.
    return tray_.isVisible() && available();
}

bool QtTrayHost::setIcon(const TrayImage& icon) {
    QIcon picture = toQIcon(icon);
    // An undecodable picture keeps the previous icon and reports failure.
    if (picture.isNull()) return false;
    tray_.setIcon(picture);
    return tray_.isVisible() && available();
}

bool QtTrayHost::showMessage(const std::string& title, const std::string& text, uint32_t infoFlags,
                             uint32_t timeoutMs) {
    // No balloon without a visible icon in a present notification area.
    if (!tray_.isVisible() || !available()) return false;
    QSystemTrayIcon::MessageIcon kind = QSystemTrayIcon::NoIcon;
    // Only the low four bits choose the kind: 1 is Information, 2 Warning, 3 Critical, anything
    // else no icon; higher bits are ignored.
    switch (infoFlags & 0x0F) {
        case 1:
            kind = QSystemTrayIcon::Information;
            break;
        case 2:
            kind = QSystemTrayIcon::Warning;
            break;
        case 3:
            kind = QSystemTrayIcon::Critical;
            break;
        default:
            break;
    }
    tray_.showMessage(q(title), q(text), kind,
                      static_cast<int>(std::min<uint32_t>(timeoutMs, 600000)));
    return true;
}

void QtTrayHost::setEventHandler(std::function<void(TrayHostEvent)> handler) {
    handler_ = std::move(handler);
}

void QtTrayHost::popupMenu(const TrayMenu& menu, std::function<void(int id)> chosen) {
    // Assigning destroys the previous menu, so only the latest one lives, until the next popup or
    // the host's end.
    menu_ = std::make_unique<QMenu>();
    for (const auto& item : menu) {
        if (item.separator) {
            menu_->addSeparator();
            continue;
        }
        QAction* action = menu_->addAction(q(item.caption));
        action->setEnabled(item.enabled);
        const int id = item.id;
        // Run after the menu has closed: the choice may take the icon and its owner away.
        QObject::connect(action, &QAction::triggered, &tray_, [this, chosen, id] {
            // Posted to tray_ as a queued call, so the callback runs from the event loop after the
            // triggered signal has returned.
            QMetaObject::invokeMethod(
                &tray_,
                [chosen, id] {
                    if (chosen) chosen(id);
                },
                Qt::QueuedConnection);
        });
    }
    // Right-aligned at 5 pixels left of and above the pointer, as tray menus open.
    const QPoint at = QCursor::pos() - QPoint(5, 5);
    // Shifted left by the menu's width, so its right edge meets that point: a pointer at (800,600)
    // and a 150-pixel menu open at (645,595).
    menu_->popup(QPoint(at.x() - menu_->sizeHint().width(), at.y()));
}

QIcon QtTrayHost::toQIcon(const TrayImage& image) {
    QImage picture;
    // PNG bytes take precedence over raw pixels when both are present.
    if (!image.png.empty()) {
        picture = QImage::fromData(reinterpret_cast<const uchar*>(image.png.data()),
                                   static_cast<int>(image.png.size()), "PNG");
    } else if (image.width > 0 && image.height > 0 &&
               image.argb.size() == static_cast<size_t>(image.width) * image.height) {
        picture = QImage(image.width, image.height, QImage::Format_ARGB32);
        for (int y = 0; y < image.height; ++y) {
            auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
            // Copies row-major from argb straight into each ARGB32 scan line.
            for (int x = 0; x < image.width; ++x) row[x] = image.argb[y * image.width + x];
        }
    }
    // A failed PNG decode or mismatched pixel data gives a null QIcon.
    if (picture.isNull()) return {};
    return QIcon(QPixmap::fromImage(picture));
}

std::optional<TrayHostEvent> QtTrayHost::eventFor(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
        case QSystemTrayIcon::Trigger:
            return TrayHostEvent::LeftClick;
        case QSystemTrayIcon::DoubleClick:
            return TrayHostEvent::DoubleClick;
        case QSystemTrayIcon::Context:
            return TrayHostEvent::RightClick;
        case QSystemTrayIcon::MiddleClick:
            return TrayHostEvent::MiddleClick;
        // Unknown and any unlisted reason give no event.
        case QSystemTrayIcon::Unknown:
            break;
    }
    return std::nullopt;
}

}  // namespace tarvo::qt
