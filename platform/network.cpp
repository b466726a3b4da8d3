/*
 * Lists the non-loopback interfaces, starts the link command as a detached child with its output
 * discarded, and checks for root or the network-admin capability. The program name is shared state
 * behind a mutex, so tests can replace it while commands start.
 */
#include "platform/network.h"

#include <fcntl.h>
#include <net/if.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

extern char** environ;

namespace tarvo::platform {
namespace {

std::mutex gProgramMutex;
std::string gProgram = "ip";

}  // namespace

std::vector<std::string> listNetworkInterfaces() {
    std::vector<std::string> names;
    struct if_nameindex* list = if_nameindex();
    if (!list) return names;
    // Stops at the terminating entry, whose index is zero, or at a null name.
    for (struct if_nameindex* i = list; i->if_index != 0 && i->if_name; ++i) {
        if (std::strcmp(i->if_name, "lo") == 0) continue;
        names.emplace_back(i->if_name);
    }
    if_freenameindex(list);
    return names;
}

void setLinkCommandProgram(std::string program) {
    std::lock_guard<std::mutex> lock(gProgramMutex);
    gProgram = std::move(program);
}

bool startLinkCommand(const std::string& interfaceName, bool up) {
    std::string program;
    {
        std::lock_guard<std::mutex> lock(gProgramMutex);
        // Copied under the lock, so a concurrent setLinkCommandProgram cannot change the string
        // while argv points into it.
        program = gProgram;
    }
    std::string a0 = program, a1 = "link", a2 = "set", a3 = "dev", a4 = interfaceName,
                a5 = up ? "up" : "down";
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), a5.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The command's output is not read; keep it off the program's terminal.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawnp searches PATH when the program has no slash; rc reports only whether the spawn
    // itself failed, not the command's exit status.
    int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    // Not waited for by the caller; a reaper keeps the finished command from lingering.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

bool canAdministerNetwork() {
    if (geteuid() == 0) return true;
    // CapEff in /proc/self/status; CAP_NET_ADMIN is bit 12.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("CapEff:", 0) == 0) {
            // Parses the hex digits after the 7-character prefix; for example, CapEff
            // 0000000000001000 has bit 12 set.
            unsigned long long caps = std::strtoull(line.c_str() + 7, nullptr, 16);
            return (caps >> 12) & 1ULL;
        }
    }
    // A missing CapEff line or an unreadable file counts as no capability.
    return false;
}

}  // namespace tarvo::platform
