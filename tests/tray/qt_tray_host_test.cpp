// The tray icon over a real QSystemTrayIcon: offscreen (no notification area), and under a
// virtual X display with a tray host (run through with_tray.sh).
#include "ui/qt/tray/qt_tray_host.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QTest>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "desktop/icons/program_icon.h"
#include "desktop/tray_icon.h"

namespace tarvo {
namespace {

// Suite-wide application object, built before the first test and deleted after the last; argc and
// argv are static because QApplication keeps referring to them for as long as it lives.
class QtTray : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "test_tray_qt";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }
    static QApplication* app_;
};
QApplication* QtTray::app_ = nullptr;

// Low two bytes of v, least significant first: le16(0x1234) gives the bytes 34 12, and anything
// above bit 15 is dropped.
std::string le16(uint32_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
// Four bytes, least significant first, from two le16 halves: le32(22) gives 16 00 00 00.
std::string le32(uint32_t v) {
    return le16(v & 0xFFFF) + le16(v >> 16);
}
// An .ico of one picture: the 6-byte header (reserved 0, type 1, one image), then one 16-byte
// entry declaring 8 by 4 pixels, 1 plane, 32 bits, the picture's size and offset 22, which is 6 +
// 16, so the picture follows the directory directly.
std::string icoOfOne(const std::string& image) {
    return le16(0) + le16(1) + le16(1) + std::string("\x08\x04\x00\x00", 4) + le16(1) + le16(32) +
           le32(image.size()) + le32(22) + image;
}

// The main window's minimise button, as the window model applies it.
void minimise(QWidget& window, const TrayIcon& tray) {
    // Hidden only when a notification area can bring the window back; otherwise minimised, so it
    // stays reachable.
    if (minimiseAction(tray) == MinimiseAction::HideInTray) {
        window.hide();
    } else {
        window.showMinimized();
    }
}

TEST_F(QtTray, WithoutNotificationAreaTheWindowStays) {
    qt::QtTrayHost host;
    TrayIcon tray;
    ASSERT_FALSE(host.available()) << "offscreen has no notification area";
    // add reports failure because the host has no notification area, yet the tip and icon set
    // below still reach the QSystemTrayIcon and the routine still gets attached.
    EXPECT_FALSE(tray.add(&host, 0, false, ""));
    std::vector<int> codes;
    EXPECT_TRUE(tray.attachEvents([&](int c) { codes.push_back(c); }, true));
    tray.setTip("TarvoIP");
    tray.setIconFromIco(programIconIco());
    EXPECT_EQ(host.systemTrayIcon().toolTip(), "TarvoIP");
    EXPECT_FALSE(host.systemTrayIcon().icon().isNull());
    // Balloons are refused while no notification area shows the icon.
    EXPECT_FALSE(tray.showBalloon("已连接", "", 1, 0));

    QWidget window;
    window.resize(300, 200);
    window.show();
    minimise(window, tray);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isMinimized());
    // The only code the routine records comes from ownerDestroyed; remove succeeds because the
    // failed add still left the icon registered.
    tray.ownerDestroyed();
    EXPECT_TRUE(tray.remove());
    EXPECT_FALSE(host.systemTrayIcon().isVisible());
    EXPECT_EQ(codes, std::vector<int>{TrayCode::OwnerDestroyed});
}

// Activation signals are emitted on the QSystemTrayIcon directly, so no notification area is
// needed; each known reason yields its code in order, and Unknown yields none.
TEST_F(QtTray, ActivationsReachTheRoutineAsCodes) {
    qt::QtTrayHost host;
    TrayIcon tray;
    tray.add(&host, 0, false, "");
    std::vector<int> codes;
    tray.attachEvents([&](int c) { codes.push_back(c); }, true);
    const struct {
        QSystemTrayIcon::ActivationReason reason;
        int code;  // 0: none
    } cases[] = {
        {QSystemTrayIcon::Trigger, 514}, {QSystemTrayIcon::DoubleClick, 515},
        {QSystemTrayIcon::Context, 517}, {QSystemTrayIcon::MiddleClick, 520},
        {QSystemTrayIcon::Unknown, 0},
    };
    std::vector<int> expected;
    for (const auto& c : cases) {
        emit host.systemTrayIcon().activated(c.reason);
        if (c.code) expected.push_back(c.code);
    }
    EXPECT_EQ(codes, expected);
    tray.remove();
    // After remove, activations from the host no longer reach the routine.
    emit host.systemTrayIcon().activated(QSystemTrayIcon::DoubleClick);
    EXPECT_EQ(codes, expected);
}

TEST_F(QtTray, PicturesBecomeIcons) {
    auto program = TrayIcon::iconFromIco(programIconIco(), 0);
    ASSERT_TRUE(program);
    const QImage fromBitmap =
        qt::QtTrayHost::toQIcon(*program).pixmap(32, 32).toImage().convertToFormat(
            QImage::Format_ARGB32);
    ASSERT_EQ(fromBitmap.size(), QSize(32, 32));
    // The pixmap keeps premultiplied pixels: opaque ones come back exactly, translucent ones
    // within one premultiplied step.
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const QRgb got = fromBitmap.pixel(x, y);
            const QRgb want = program->argb[y * 32 + x];
            ASSERT_EQ(qAlpha(got), qAlpha(want)) << x << "," << y;
            if (qAlpha(want) == 255) {
                ASSERT_EQ(got, want) << x << "," << y;
            } else if (qAlpha(want) > 0) {
                // Premultiplying and back loses up to about 256 / alpha per channel: alpha 128
                // gives a tolerance of 3, alpha 1 gives 257, which accepts any value.
                const int step = 256 / qAlpha(want) + 1;  // one premultiplied unit
                ASSERT_NEAR(qRed(got), qRed(want), step) << x << "," << y;
                ASSERT_NEAR(qGreen(got), qGreen(want), step) << x << "," << y;
                ASSERT_NEAR(qBlue(got), qBlue(want), step) << x << "," << y;
            }
        }
    }

    // An 8 by 4 red PNG wrapped by icoOfOne, whose entry also declares 8 by 4, must keep its width
    // through iconFromIco and be decoded by Qt to the same red.
    QImage red(8, 4, QImage::Format_ARGB32);
    red.fill(QColor(255, 0, 0));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(red.save(&buffer, "PNG"));
    auto stored = TrayIcon::iconFromIco(icoOfOne(png.toStdString()), 0);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->width, 8);
    const QImage fromPng = qt::QtTrayHost::toQIcon(*stored).pixmap(8, 4).toImage();
    EXPECT_EQ(fromPng.size(), QSize(8, 4));
    EXPECT_EQ(fromPng.pixelColor(3, 2), QColor(255, 0, 0));

    // PNG bytes that pass the header check but do not decode: the previous picture stays.
    std::string broken = png.toStdString().substr(0, 40);
    // Forty bytes keep the signature and the IHDR width and height that iconFromIco reads but cut
    // the picture data, so Qt cannot decode it and toQIcon gives a null icon.
    qt::QtTrayHost host;
    EXPECT_TRUE(qt::QtTrayHost::toQIcon(*TrayIcon::iconFromIco(icoOfOne(broken), 0)).isNull());
    host.show("", &*program);
    // The cache key identifies the icon the QSystemTrayIcon holds, so an unchanged key means the
    // refused setIcon left the program picture in place.
    const qint64 before = host.systemTrayIcon().icon().cacheKey();
    EXPECT_FALSE(host.setIcon(*TrayIcon::iconFromIco(icoOfOne(broken), 0)));
    EXPECT_EQ(host.systemTrayIcon().icon().cacheKey(), before);
}

// The menu from trayMenu has three actions; a triggered action reports its id only once the event
// loop runs, and ids arrive in the order triggered.
TEST_F(QtTray, MenuItemsReportTheirIdsAfterTheMenuCloses) {
    qt::QtTrayHost host;
    std::vector<int> chosen;
    host.popupMenu(trayMenu(), [&](int id) { chosen.push_back(id); });
    QMenu* menu = host.lastMenu();
    ASSERT_NE(menu, nullptr);
    const auto actions = menu->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), "隐藏/显示");
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), "退出");
    actions[2]->trigger();
    EXPECT_TRUE(chosen.empty());  // queued, not from inside the menu
    // Delivers the queued Exit choice before Toggle is triggered.
    QCoreApplication::processEvents();
    actions[0]->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(chosen, (std::vector<int>{TrayMenuId::Exit, TrayMenuId::Toggle}));
}

// Needs a notification area: with_tray.sh starts one and sets TARVO_TRAY_EXPECTED.
TEST_F(QtTray, WithNotificationAreaTheWindowHidesAndComesBack) {
    // Without that variable no notification area is expected, so the test skips rather than fails.
    if (!std::getenv("TARVO_TRAY_EXPECTED")) GTEST_SKIP() << "no notification area here";
    qt::QtTrayHost host;
    // The tray host starts beside the test; give it ample time to claim the tray.
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.available(); }, 30000));
    TrayIcon tray;
    QWidget window;
    window.resize(300, 200);
    window.show();
    ASSERT_TRUE(tray.add(&host, 0, false, ""));
    tray.attachEvents(
        [&](int code) {
            if (code == TrayCode::LeftDoubleClick) window.setVisible(!window.isVisible());
        },
        true);
    tray.setTip("TarvoIP");
    ASSERT_TRUE(tray.setIconFromIco(programIconIco()));
    // A nonzero geometry width is taken as the sign that the icon is docked.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return host.systemTrayIcon().geometry().width() > 0; }, 30000))
        << "the icon is docked in the notification area";

    // With a notification area the window is hidden while the icon stays visible.
    minimise(window, tray);
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(host.systemTrayIcon().isVisible());

    // A real double click on the docked icon's widget, when the icon is an embedded X window.
    QWidget* docked = nullptr;
    // The last top-level widget of that class, if any, is taken as the docked icon.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("QSystemTrayIconSys")) docked = w;
    // Printed so the log shows which path ran; both must make the window visible again.
    std::printf("%s\n", docked ? "double click on the docked icon" : "no docked icon widget");
    if (docked) {
        QTest::mouseDClick(docked, Qt::LeftButton);
    } else {
        // No embedded icon widget: the activation is emitted directly instead.
        emit host.systemTrayIcon().activated(QSystemTrayIcon::DoubleClick);
    }
    EXPECT_TRUE(window.isVisible());
    tray.remove();
}

}  // namespace
}  // namespace tarvo
