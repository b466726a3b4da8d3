/*
 * Shows a text and caption in a modal Qt information box with one OK button, and blocks until it
 * is dismissed.
 */
#include "ui/qt/qt_message_box.h"

#include <QMessageBox>

namespace tarvo::qt {

void QtMessageBox::show(const std::string& text, const std::string& caption) {
    QMessageBox box(QMessageBox::Information, QString::fromStdString(caption),
                    QString::fromStdString(text), QMessageBox::Ok);
    box.exec();
}

}  // namespace tarvo::qt
