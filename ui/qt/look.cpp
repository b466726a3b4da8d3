/*
 * Builds the program's look with Qt. It picks a font family for Chinese text, returns one style
 * sheet keyed on the tarvoWindow, tarvoFrame, tarvoRole, tarvoName and tarvoPage widget
 * properties, and applies both to the QApplication. The two built-in images are painted at run
 * time with QPainter, and programImage maps a name to one of them.
 */
#include "ui/qt/look.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>

namespace tarvo::qt {

// Returns the first preferred family that QFontDatabase lists, matched case-insensitively. If none
// is installed, it still returns Noto Sans CJK SC and leaves the choice of a substitute to Qt's
// font matching.
QString uiFontFamily() {
    const QStringList families = QFontDatabase::families();
    for (const QString& want : {QStringLiteral("微软雅黑"), QStringLiteral("Microsoft YaHei"),
                                QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans SC")})
        if (families.contains(want, Qt::CaseInsensitive)) return want;
    return QStringLiteral("Noto Sans CJK SC");
}

// Property selectors compare strings exactly, so renaming a control such as 标签_状态 drops its rule
// here.
QString styleSheet() {
    return QStringLiteral(R"(
QWidget[tarvoWindow="true"] { background: #f4f7fb; }
QFrame[tarvoFrame="true"] { border: 1px solid #2f6fd6; background: #f4f7fb; }
QLabel { color: #1f2d3d; background: transparent; }
QPushButton { color: #ffffff; background: #2f6fd6; border: none; border-radius: 4px; }
QPushButton:hover { background: #4a86e8; }
QPushButton:pressed { background: #2559ad; }
QPushButton:disabled { background: #9db7e0; color: #eef3fb; }
QPushButton[tarvoRole="chrome"] { color: #51606f; background: transparent; font-weight: bold; padding: 0; }
QPushButton[tarvoRole="chrome"]:hover { color: #ffffff; background: #e0504a; border-radius: 2px; }
QLineEdit, QComboBox { border: 1px solid #c5d3e8; border-radius: 4px; background: #ffffff;
                       padding: 2px 8px; color: #1f2d3d; }
QLineEdit:focus, QComboBox:focus { border-color: #2f6fd6; }
QCheckBox, QRadioButton { color: #1f2d3d; background: transparent; spacing: 5px; }
QCheckBox::indicator, QRadioButton::indicator { width: 12px; height: 12px; border: 1px solid #8aa4c8;
                                                background: #ffffff; }
QCheckBox::indicator { border-radius: 3px; }
QRadioButton::indicator { border-radius: 7px; }
QCheckBox::indicator:checked, QRadioButton::indicator:checked { background: #2f6fd6; border-color: #2f6fd6; }
QLabel[tarvoName="标签_登录标题"], QLabel[tarvoName="标签_标题"] { font-size: 26px; font-weight: bold; color: #2f6fd6; }
QLabel[tarvoName="标签_登录标题"] { qproperty-alignment: AlignCenter; }
QLabel[tarvoName="标签_状态"] { color: #d93025; }
QTableView { border: 1px solid #c5d3e8; background: #ffffff; gridline-color: #edf1f7;
             selection-background-color: #dbe8fb; selection-color: #000000; }
QHeaderView::section { background: #eaf1fb; border: none; border-bottom: 1px solid #c5d3e8;
                       padding: 4px; color: #1f2d3d; }
QTabWidget::pane, QFrame[tarvoPage="true"] { border: 1px solid #d7e1ef; background: #ffffff; border-radius: 4px; }
)");
}

// The 13-pixel font applies wherever the sheet sets no font-size of its own; the titles, for
// example, use 26px.
void applyLook(QApplication& app) {
    QFont font(uiFontFamily());
    font.setPixelSize(13);
    app.setFont(font);
    app.setStyleSheet(styleSheet());
}

namespace {

// Paints a 76 x 76 avatar: a blue disc, a white head circle and a rounded body.
QPixmap avatar() {
    QPixmap pm(76, 76);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2f, 0x6f, 0xd6));
    p.drawEllipse(QRectF(1, 1, 74, 74));
    p.setBrush(QColor(0xff, 0xff, 0xff, 0xee));
    p.drawEllipse(QRectF(26, 14, 24, 24));
    QPainterPath body;
    body.addRoundedRect(QRectF(15, 42, 46, 30), 14, 14);
    // The clip is set after the head is drawn, so only the body is cut to the disc. The body's
    // lower corners would otherwise stick out past the round edge.
    p.setClipPath([] {
        QPainterPath c;
        c.addEllipse(QRectF(1, 1, 74, 74));
        return c;
    }());
    p.drawPath(body);
    return pm;
}

// A 16 x 16 orange lightning bolt on transparent ground.
QPixmap bolt() {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xff, 0x8c, 0x00));
    // The six vertices are listed in drawing order, and drawPolygon closes the outline back to the
    // first point.
    const QPointF shape[] = {{9.5, 0.5},  {2.5, 9.0},  {7.5, 9.0},
                             {5.5, 15.5}, {13.5, 6.5}, {8.5, 6.5}};
    p.drawPolygon(shape, 6);
    return pm;
}

}  // namespace

// Any other name returns a null QPixmap, which callers can detect with isNull().
QPixmap programImage(const QString& name) {
    if (name == QLatin1String("avatar")) return avatar();
    if (name == QLatin1String("selection")) return bolt();
    return {};
}

}  // namespace tarvo::qt
