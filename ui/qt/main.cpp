// The program tarvoip. It reads no command-line options of its own and ends with code 0.
#include <QApplication>

#include "ui/qt/program_main.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    return tarvo::qt::runProgram();
}
