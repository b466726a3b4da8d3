#pragma once
// Public IP lookup: once the tunnel is up, asks the service under which address and location the
// machine is now seen, on a worker thread, and writes the two labels through the UI thread.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/dispatcher.h"

namespace tarvo {

struct IpReply {
    std::string ip;
    std::string location;
};

// Reads a reply body (UTF-8): drops every "中国-", then every "-", then takes the text between
// the first "<ip>" and the next "</ip>", and likewise for "<pos>". A missing tag gives "".
IpReply parseIpReply(std::string_view body);

// One attempt: GET apiBase + "/ipinfohtml/" with 2-second time-outs. Nothing unless status 200.
bool lookupPublicIp(const std::string& apiBase, IpReply& out);

struct IpLabelTarget {
    Dispatcher* ui = nullptr;
    std::weak_ptr<bool> alive;  // the window's liveness token: a gone window gets no writes
    // Runs on the UI thread with the two full label texts.
    std::function<void(const std::string& ipLabel, const std::string& locationLabel)> show;
};

// Starts the lookup thread (three attempts, no pause; "查询中..." after a failed first attempt).
// False when the thread could not be started. The thread is not joined, as nothing waits for it.
bool startIpLookup(const std::string& apiBase, IpLabelTarget target);

// Lookup threads still running (tests wait for 0 before their dispatcher goes).
int runningIpLookups();

}  // namespace tarvo
