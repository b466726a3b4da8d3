// Icon pictures come from files: no byte sequence may read outside the data or crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "desktop/tray_icon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (int index = 0; index < 4; ++index) {
        auto image = tarvo::TrayIcon::iconFromIco(bytes, index);
        if (image && image->png.empty() &&
            image->argb.size() != static_cast<size_t>(image->width) * image->height) {
            __builtin_trap();
        }
    }
    tarvo::TrayIcon tray;
    tray.setIconFromIco(bytes);
    return 0;
}
