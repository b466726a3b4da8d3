#pragma once
// The skin: fonts, the style sheet and the images kept in the program.
#include <QFont>
#include <QPixmap>
#include <QString>

class QApplication;

namespace tarvo::qt {

// "微软雅黑" when the machine has it, else Noto Sans CJK.
QString uiFontFamily();
// Sets the program's font and style sheet.
void applyLook(QApplication& app);
QString styleSheet();
// An image kept in the program by name ("avatar", "selection"); a null pixmap for others.
QPixmap programImage(const QString& name);

}  // namespace tarvo::qt
