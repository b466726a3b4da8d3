/*
 * Fetches the public IP and its location from apiBase's /ipinfohtml/ path and cuts the <ip> and
 * <pos> fields out of the reply. startIpLookup runs up to three attempts on a detached thread and
 * posts label texts to the UI dispatcher. They are shown only while the target is still alive. A
 * global counter tracks how many lookup threads are running.
 */
#include "vpn/ip_lookup.h"

#include <atomic>
#include <system_error>
#include <thread>

#include "net/http_request.h"
#include "support/text_codec.h"

namespace tarvo {
namespace {

// Raised before each lookup thread starts; lowered when the thread ends or fails to start.
std::atomic<int> gRunning{0};

void eraseAll(std::string& text, std::string_view what) {
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    // Copies the text between matches; e.g. erasing "-" from "a-b-c" appends a, then b, then the
    // tail c.
    for (size_t at; (at = text.find(what, from)) != std::string::npos; from = at + what.size())
        out.append(text, from, at - from);
    out.append(text, from, std::string::npos);
    text.swap(out);
}

std::string between(const std::string& text, std::string_view open, std::string_view close) {
    size_t a = text.find(open);
    if (a == std::string::npos) return {};
    a += open.size();
    size_t b = text.find(close, a);
    if (b == std::string::npos) return {};
    return text.substr(a, b - a);
}

}  // namespace

IpReply parseIpReply(std::string_view body) {
    // The labels hold code-page texts: what that code page cannot show is lost here, as on screen.
    std::string text = text::gbkToUtf8(text::utf8ToGbk(body));
    // The longer pattern goes first: erasing "-" first would leave "中国" in front of the location.
    eraseAll(text, "中国-");
    eraseAll(text, "-");
    // A missing or unclosed tag yields an empty field rather than an error.
    return {between(text, "<ip>", "</ip>"), between(text, "<pos>", "</pos>")};
}

bool lookupPublicIp(const std::string& apiBase, IpReply& out) {
    HttpParams p;
    p.url = apiBase + "/ipinfohtml/";
    p.method = 0;
    p.timeoutSeconds = 2;
    std::string body = httpRequest(p);
    // Any status but 200 counts as a failure, and the body is not parsed.
    if (p.status != 200) return false;
    out = parseIpReply(body);
    return true;
}

bool startIpLookup(const std::string& apiBase, IpLabelTarget target) {
    auto post = [](const IpLabelTarget& t, std::string ip, std::string loc) {
        auto alive = t.alive;
        auto show = t.show;
        t.ui->post([alive, show, ip = std::move(ip), loc = std::move(loc)] {
            if (Liveness::alive(alive) && show) show(ip, loc);
        });
    };
    ++gRunning;
    try {
        std::thread([apiBase, target, post] {
            for (int attempt = 1; attempt <= 3; ++attempt) {
                IpReply r;
                if (lookupPublicIp(apiBase, r)) {
                    post(target, "当前IP：" + r.ip, "归属地：" + r.location);
                    break;
                }
                // Only the first failure posts the placeholder texts; after three failures the
                // labels keep them.
                if (attempt == 1) post(target, "当前IP：查询中...", "归属地：查询中...");
            }
            --gRunning;
        }).detach();
    } catch (const std::system_error&) {
        // A thread that could not be created undoes the count, and the caller gets false.
        --gRunning;
        return false;
    }
    return true;
}

int runningIpLookups() {
    return gRunning.load();
}

}  // namespace tarvo
