#include "app/single_instance.h"

#include "support/md5.h"
#include "support/text_codec.h"

namespace tarvo {
namespace {
// How long a second start waits for the first copy to take the raise request.
constexpr int kRaiseAckMs = 500;
}  // namespace

std::string defaultInstanceName() {
    return Md5Hex(text::utf8ToGbk("你懒得输入，我就写死，略略"));
}

SingleInstanceGuard::SingleInstanceGuard(Dispatcher& ui, ShowMessage messageBox,
                                         RaiseWindow raiseWindow,
                                         std::unique_ptr<platform::InstanceChannel> channel)
    : ui_(ui),
      messageBox_(std::move(messageBox)),
      raiseWindow_(std::move(raiseWindow)),
      channel_(channel ? std::move(channel) : platform::makeInstanceChannel()) {}

SingleInstanceGuard::~SingleInstanceGuard() {
    // The channel's thread posts to the dispatcher: stop it before anything else goes.
    channel_.reset();
}

bool SingleInstanceGuard::Check(std::string& name, bool showMessage,
                                const std::optional<std::string>& message,
                                std::optional<int> messageStyle, bool bringForward) {
    if (name.empty()) name = defaultInstanceName();
    // The marker is taken once per process; a later check finds this process's own marker
    // (or the lack of one) and lets the process run on rather than ending it.
    if (claimed_) return true;
    claimed_ = true;

    switch (channel_->claim(name)) {
        case platform::InstanceChannel::Claim::First: {
            held_ = name;
            channel_->serve([this, token = alive_.token()] {
                ui_.post([this, token] {
                    if (Liveness::alive(token) && raiseWindow_) raiseWindow_();
                });
            });
            return true;
        }
        case platform::InstanceChannel::Claim::Unavailable:
            return true;
        case platform::InstanceChannel::Claim::Another:
            break;
    }
    if (showMessage && messageBox_) {
        messageBox_(message.value_or(kInstanceDefaultMessage), kInstanceMessageCaption,
                    messageStyle.value_or(0));
    }
    if (bringForward) channel_->requestRaise(kRaiseAckMs);
    return false;
}

bool SingleInstanceGuard::checkAtLoginWindow() {
    std::string name = kInstanceEventName;
    return Check(name, true, std::string(kInstanceRunningMessage), std::nullopt, true);
}

}  // namespace tarvo
