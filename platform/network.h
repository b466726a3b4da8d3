#pragma once
// The machine's network adapters and switching one off or on: the stand-ins for the adapter list
// and for the system command that disables or enables an adapter.
#include <string>
#include <vector>

namespace tarvo::platform {

// Names of the machine's network interfaces in index order, loopback left out (turning it off
// would not keep traffic inside the tunnel, only break the machine's own services).
std::vector<std::string> listNetworkInterfaces();

// Starts "ip link set dev NAME down|up" without a shell and without waiting for it: the name is
// one argument, so no quoting or injection is possible. False when the command could not start.
bool startLinkCommand(const std::string& interfaceName, bool up);

// The program that startLinkCommand runs; tests point it at a recorder. Default "ip" on PATH.
void setLinkCommandProgram(std::string program);

// Whether this process may change interface state (root or CAP_NET_ADMIN).
bool canAdministerNetwork();

}  // namespace tarvo::platform
