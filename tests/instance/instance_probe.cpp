// A stand-in for the program's start-up, run as a real process by the single-instance tests.
//   instance_probe NAME SHOW MESSAGE STYLE FORWARD
// NAME "-" is an empty name, MESSAGE and STYLE "-" are left out, SHOW and FORWARD are 0 or 1.
// Prints "NAME <name>", then "FIRST" and keeps running (printing "RAISED" per raise request)
// until its standard input closes, or prints the message box as "MESSAGE <caption>|<text>|<style>"
// and "SECOND" and ends with exit code 0, as the second start of the program does.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "app/queue_dispatcher.h"
#include "app/single_instance.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: instance_probe NAME SHOW MESSAGE STYLE FORWARD\n");
        return 2;
    }
    auto given = [](const char* a) { return std::strcmp(a, "-") != 0; };
    std::string name = given(argv[1]) ? argv[1] : "";
    const bool show = std::strcmp(argv[2], "1") == 0;
    std::optional<std::string> message;
    if (given(argv[3])) message = argv[3];
    std::optional<int> style;
    if (given(argv[4])) style = std::atoi(argv[4]);
    const bool forward = std::strcmp(argv[5], "1") == 0;

    tarvo::QueueDispatcher ui;
    int raised = 0;
    tarvo::SingleInstanceGuard guard(
        ui,
        [](const std::string& text, const std::string& caption, int s) {
            std::printf("MESSAGE %s|%s|%d\n", caption.c_str(), text.c_str(), s);
            std::fflush(stdout);
        },
        [&raised] {
            ++raised;
            std::printf("RAISED\n");
            std::fflush(stdout);
        });
    const bool first = guard.Check(name, show, message, style, forward);
    std::printf("NAME %s\n", name.c_str());
    if (!first) {
        std::printf("SECOND\n");
        std::fflush(stdout);
        return 0;  // the program's normal exit path
    }
    std::printf("FIRST\n");
    std::fflush(stdout);

    std::atomic<bool> inputClosed{false};
    std::thread reader([&] {
        char buf[64];
        while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
        }
        inputClosed = true;
        ui.post({});  // wakes the pump
    });
    while (!inputClosed) ui.pumpUntil([&] { return inputClosed.load(); }, 1000);
    reader.join();
    ui.pump();
    return 0;
}
