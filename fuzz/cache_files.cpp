// Cache files as they may be found on disk: whatever is read back, writing it and reading the
// written text again must give the same text, and no account name leaves the data folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "nodes/node_cache.h"
#include "nodes/node_list.h"
#include "support/text_codec.h"

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarvo;
    std::string_view raw(reinterpret_cast<const char*>(data), size);
    std::string text = text::gbkToUtf8(raw);  // the files are GBK on disk

    // Current-connection file.
    VpnState vpn;
    if (applyCurrentFileText(text, vpn)) {
        std::string written = buildCurrentFileText(vpn);
        VpnState back;
        check(applyCurrentFileText(written, back));
        check(buildCurrentFileText(back) == written);
        check(back.MuoShi != 0);
    }

    // Node cache.
    NodeCatalogue catalogue;
    parseNodeList(text, catalogue.groups, true);
    std::string cache = buildNodeCacheText(catalogue);
    NodeCatalogue reread;
    parseNodeList(cache, reread.groups, true);
    check(buildNodeCacheText(reread) == cache);

    // File names.
    std::string stem = accountFileStem(raw);
    check(stem.find('/') == std::string::npos && stem.find('\0') == std::string::npos);
    check(stem.size() + kNodeCacheSuffix.size() <= 255);
    check(stem == raw || (!stem.empty() && stem[0] == '%'));
    return 0;
}
