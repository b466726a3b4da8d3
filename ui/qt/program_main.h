#pragma once
// The whole program on a running QApplication: the front end, the services of the other parts
// wired into the windows, the loop. main() calls it; the end-to-end test calls it too, with the
// seams below, so both run the same wiring.
#include <functional>
#include <string>

namespace tarvo {
class Program;
namespace qt {
class QtFrontEnd;

struct ProgramSeams {
    std::string programFolder;  // empty: the folder of the program file
    std::string instanceName;   // empty: the program's own single-instance marker
    // Runs once the login window is open, before the loop: a test drives the program from here.
    std::function<void(Program&, QtFrontEnd&)> started;
};

// Returns the exit code, 0.
int runProgram(const ProgramSeams& seams = {});

}  // namespace qt
}  // namespace tarvo
