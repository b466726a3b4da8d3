#pragma once
// The marker of a running copy of the program for the current user, and the line over which a
// later start asks that copy to bring its window forward. On Linux: an abstract-namespace Unix
// socket whose name holds the user id and the marker name; binding it takes the marker
// atomically, and the marker goes with the process that holds it.
#include <functional>
#include <memory>
#include <string_view>

namespace tarvo::platform {

class InstanceChannel {
public:
    enum class Claim {
        First,        // this process now holds the marker
        Another,      // another process of this user holds it
        Unavailable,  // no marker can be taken or checked here: run on without one
    };

    virtual ~InstanceChannel() = default;

    // Takes the marker `name` (any bytes). Call once.
    virtual Claim claim(std::string_view name) = 0;
    // After Claim::First: answers raise requests until the channel is destroyed. `onRaise` runs
    // on a thread of the channel, once per accepted request. False when nothing could be started.
    virtual bool serve(std::function<void()> onRaise) = 0;
    // After Claim::Another: asks the holder to bring its window forward. True when the holder
    // acknowledged within `timeoutMs`.
    virtual bool requestRaise(int timeoutMs) = 0;
};

// The implementation of this platform. Destroying it stops serving and releases the marker.
std::unique_ptr<InstanceChannel> makeInstanceChannel();

}  // namespace tarvo::platform
