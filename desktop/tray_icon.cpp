/*
 * Keeps one notification-area icon on a TrayHost and turns the host's events into TrayCode values.
 * TrayIcon stores the tip, balloon text and icon in data_, cut to fixed GBK byte limits before
 * they reach the host. add must come first: without a host, the setters only update data_ and
 * return false. iconFromIco reads an .ico directory entry and hands the picture to decodePng,
 * which checks the header and keeps the bytes, or to decodeDib, which expands it into top-down
 * ARGB pixels. attachEvents sends host events through deliver to the routine, behind a weak token
 * on alive_.
 */
#include "desktop/tray_icon.h"

#include <algorithm>

#include "support/text_codec.h"

namespace tarvo {
namespace {

constexpr uint32_t kNotifyFlags = 0x17;  // message, icon, tip, info
constexpr uint32_t kCallbackMessage = 11685;
constexpr uint32_t kAddedTimeout = 10000;
constexpr uint32_t kBalloonDefaultTimeout = 3000;
constexpr size_t kTipBytes = 127;
constexpr size_t kInfoTitleBytes = 63;
constexpr size_t kInfoBytes = 255;
constexpr int64_t kMaxSide = 256;  // the largest icon picture the format describes

// Little-endian reads with no bounds check; each caller checks the length first.
uint32_t u16(std::string_view d, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(d[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(d[at + 1])) << 8;
}
uint32_t u32(std::string_view d, size_t at) {
    return u16(d, at) | u16(d, at + 2) << 16;
}
// Big-endian, as PNG stores its header fields.
uint32_t be32(std::string_view d, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(d[at + i]);
    return v;
}
uint8_t byteAt(std::string_view d, size_t at) {
    return static_cast<unsigned char>(d[at]);
}

// The longest head of `utf8` whose GBK form fits `limit` bytes, cut between characters: the
// notification area keeps that many bytes, and half a character would show as garbage.
std::string fitToGbkBytes(const std::string& utf8, size_t limit) {
    // Example, limit 5 with "ab中文": a and b take 1 byte each and 中 takes 2 (4 used). 文 would make
    // 6, so "ab中" is returned.
    size_t used = 0;
    size_t pos = 0;
    while (pos < utf8.size()) {
        const unsigned char lead = static_cast<unsigned char>(utf8[pos]);
        // A stray continuation byte counts as a one-byte character, and a sequence cut short at
        // the end is clamped to the bytes left.
        size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        len = std::min(len, utf8.size() - pos);
        // A character that GBK cannot hold is stored as one '?'.
        auto stored = text::utf8ToGbkStrict(std::string_view(utf8).substr(pos, len));
        // Single bytes count as 1 without conversion.
        const size_t gbk = len == 1 || !stored ? 1 : stored->size();
        if (used + gbk > limit) break;
        used += gbk;
        pos += len;
    }
    return utf8.substr(0, pos);
}

// Only the IHDR width and height are read, and each must be 1..256. The whole PNG is kept in png
// for the host to decode, and argb stays empty.
std::optional<TrayImage> decodePng(std::string_view img) {
    // Signature, then the IHDR chunk: length, type, width, height.
    static const char kSignature[] = "\x89PNG\r\n\x1a\n";
    if (img.size() < 24 || img.compare(0, 8, std::string_view(kSignature, 8)) != 0 ||
        img.compare(12, 4, "IHDR") != 0) {
        return std::nullopt;
    }
    const uint32_t w = be32(img, 16), h = be32(img, 20);
    if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide) return std::nullopt;
    TrayImage out;
    out.width = static_cast<int>(w);
    out.height = static_cast<int>(h);
    out.png = std::string(img);
    return out;
}

// A device-independent bitmap as icons store it: the header, a palette for 8 bits or fewer,
// the colour rows and the 1-bit transparency mask, both bottom-up, rows padded to 4 bytes.
std::optional<TrayImage> decodeDib(std::string_view img) {
    if (img.size() < 40) return std::nullopt;
    const uint32_t headerSize = u32(img, 0);
    const int64_t width = static_cast<int32_t>(u32(img, 4));
    const int64_t doubleHeight = static_cast<int32_t>(u32(img, 8));
    const uint32_t bits = u16(img, 14);
    const uint32_t compression = u32(img, 16);
    const uint32_t coloursUsed = u32(img, 32);
    // The header height covers both the colour rows and the mask, so a 32-pixel-high picture
    // stores 64.
    const int64_t height = doubleHeight / 2;
    if (headerSize < 40 || headerSize > img.size() || width < 1 || width > kMaxSide || height < 1 ||
        height > kMaxSide || compression != 0) {
        return std::nullopt;
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return std::nullopt;

    uint64_t paletteSize = 0;
    if (bits <= 8) {
        const uint32_t most = 1u << bits;
        if (coloursUsed > most) return std::nullopt;
        // A colours-used count of 0 means the full 2^bits palette.
        paletteSize = coloursUsed ? coloursUsed : most;
    }
    // Rows are padded to 4 bytes. Width 16 at 24 bits gives (384 + 31) / 32 * 4 = 48 bytes; its
    // mask row is (16 + 31) / 32 * 4 = 4 bytes.
    const uint64_t colourStride = ((static_cast<uint64_t>(width) * bits + 31) / 32) * 4;
    const uint64_t maskStride = ((static_cast<uint64_t>(width) + 31) / 32) * 4;
    const uint64_t paletteAt = headerSize;
    const uint64_t colourAt = paletteAt + paletteSize * 4;
    const uint64_t maskAt = colourAt + colourStride * static_cast<uint64_t>(height);
    const uint64_t end = maskAt + maskStride * static_cast<uint64_t>(height);
    // The colour rows must fit; only the mask may be missing, and then only for 32-bit pictures.
    if (maskAt > img.size()) return std::nullopt;
    // 32-bit pictures carry their own alpha; a missing mask is only tolerated for them.
    const bool hasMask = end <= img.size();
    if (!hasMask && bits != 32) return std::nullopt;

    TrayImage out;
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.argb.assign(static_cast<size_t>(width * height), 0);
    bool anyAlpha = false;
    for (int64_t row = 0; row < height; ++row) {
        // Stored rows run bottom-up, so output row 0 comes from the last stored row.
        const uint64_t src = colourAt + colourStride * static_cast<uint64_t>(height - 1 - row);
        uint32_t* dst = out.argb.data() + row * width;
        for (int64_t x = 0; x < width; ++x) {
            uint32_t pixel = 0;
            if (bits == 32) {
                const size_t at = static_cast<size_t>(src + x * 4);
                pixel = u32(img, at);  // B, G, R, A in memory
                anyAlpha = anyAlpha || (pixel >> 24) != 0;
            } else if (bits == 24) {
                const size_t at = static_cast<size_t>(src + x * 3);
                // u16 gives G << 8 | B, and the third byte is R, shifted into bits 16..23.
                pixel =
                    0xFF000000u | u16(img, at) | static_cast<uint32_t>(byteAt(img, at + 2)) << 16;
            } else {
                const uint64_t bitPos = static_cast<uint64_t>(x) * bits;
                const uint8_t b = byteAt(img, static_cast<size_t>(src + bitPos / 8));
                // Pixels are packed from the high bits first: at 4 bits, x = 0 shifts by 4 (high
                // nibble) and x = 1 shifts by 0 (low nibble).
                const uint32_t index = (b >> (8 - bits - bitPos % 8)) & ((1u << bits) - 1);
                // An index beyond a short palette reads as black rather than outside the data.
                const uint32_t bgr =
                    index < paletteSize ? u32(img, static_cast<size_t>(paletteAt + index * 4)) : 0;
                pixel = 0xFF000000u | (bgr & 0x00FFFFFFu);
            }
            dst[x] = pixel;
        }
    }
    // A 32-bit picture with any nonzero alpha keeps its own alpha and ignores the mask. All-zero
    // alpha counts as none, so the mask or full opacity applies instead.
    if (bits == 32 && anyAlpha) return out;
    if (!hasMask) {
        for (auto& p : out.argb) p |= 0xFF000000u;
        return out;
    }
    for (int64_t row = 0; row < height; ++row) {
        const uint64_t src = maskAt + maskStride * static_cast<uint64_t>(height - 1 - row);
        uint32_t* dst = out.argb.data() + row * width;
        for (int64_t x = 0; x < width; ++x) {
            const uint8_t b = byteAt(img, static_cast<size_t>(src + x / 8));
            const bool transparent = (b >> (7 - x % 8)) & 1;
            // A mask bit of 1 makes the pixel fully transparent black; 0 forces it opaque.
            dst[x] = transparent ? 0 : (dst[x] | 0xFF000000u);
        }
    }
    return out;
}

}  // namespace

int trayEventCode(TrayHostEvent event) {
    switch (event) {
        case TrayHostEvent::LeftClick:
            return TrayCode::LeftButtonUp;
        case TrayHostEvent::DoubleClick:
            return TrayCode::LeftDoubleClick;
        case TrayHostEvent::RightClick:
            return TrayCode::RightButtonUp;
        case TrayHostEvent::MiddleClick:
            return TrayCode::MiddleButtonUp;
        case TrayHostEvent::TrayRecreated:
            return TrayCode::TaskbarCreated;
    }
    // Reached only for a value outside the enumerators.
    return 0;
}

MinimiseAction minimiseAction(const TrayIcon& tray) {
    return tray.isAvailable() ? MinimiseAction::HideInTray : MinimiseAction::Minimise;
}

// The separator has id 0 and is disabled, so it can never be reported as chosen.
TrayMenu trayMenu() {
    return {
        {TrayMenuId::Toggle, "隐藏/显示", false, true},
        {0, "", true, false},
        {TrayMenuId::Exit, "退出", false, true},
    };
}

// The host may already be gone at process end, so the destructor leaves it alone; events it
// still reports find the token expired.
TrayIcon::~TrayIcon() = default;

bool TrayIcon::add(TrayHost* owner, int iconIndex, bool useIconData, const std::string& tip,
                   std::string_view icoData) {
    if (!owner) return false;
    // Moving to another host first hides the icon there and detaches its handler, so attachEvents
    // is needed again afterwards. Re-adding to the same host skips this.
    if (host_ && host_ != owner) remove();
    host_ = owner;
    // A missing or undecodable entry leaves the icon empty, and the host then shows the owner
    // window's icon.
    data_.icon = useIconData ? iconFromIco(icoData, iconIndex) : std::nullopt;
    data_.flags = kNotifyFlags;
    data_.callbackMessage = kCallbackMessage;
    data_.timeout = kAddedTimeout;
    data_.tip = fitToGbkBytes(tip, kTipBytes);
    return host_->show(data_.tip, data_.icon ? &*data_.icon : nullptr);
}

bool TrayIcon::remove() {
    // The tip and icon stay in data_ and only the balloon text is cleared. False when there was no
    // host.
    TrayHost* host = host_;
    if (host && attached_) host->setEventHandler({});
    attached_ = false;
    routine_ = nullptr;
    host_ = nullptr;
    data_.info.clear();
    data_.infoTitle.clear();
    return host ? host->hide() : false;
}

bool TrayIcon::setTip(const std::string& tip) {
    data_.tip = fitToGbkBytes(tip, kTipBytes);
    return host_ ? host_->setTip(data_.tip) : false;
}

bool TrayIcon::showBalloon(const std::string& title, const std::string& text, uint32_t infoFlags,
                           uint32_t timeoutMs) {
    data_.infoFlags = infoFlags;
    data_.infoTitle = fitToGbkBytes(title, kInfoTitleBytes);
    data_.info = fitToGbkBytes(text, kInfoBytes);
    // A timeout of 0 means the 3000 ms default.
    data_.timeout = timeoutMs ? timeoutMs : kBalloonDefaultTimeout;
    return host_ ? host_->showMessage(data_.infoTitle, data_.info, infoFlags, data_.timeout)
                 : false;
}

bool TrayIcon::setIconFromIco(std::string_view ico) {
    // Always the first directory entry. On a decoding failure, the previous icon is kept.
    auto image = iconFromIco(ico, 0);
    if (!image) return false;
    data_.icon = std::move(image);
    data_.flags = kNotifyFlags;
    return host_ ? host_->setIcon(*data_.icon) : false;
}

std::optional<TrayImage> TrayIcon::iconFromIco(std::string_view ico, int index) {
    // Directory: reserved, type, count (2 bytes each), then 16-byte entries.
    if (index < 0 || ico.size() < 6 || static_cast<uint32_t>(index) >= u16(ico, 4)) {
        return std::nullopt;
    }
    const uint64_t entry = 6 + 16 * static_cast<uint64_t>(index);
    if (entry + 16 > ico.size()) return std::nullopt;
    const uint64_t size = u32(ico, static_cast<size_t>(entry + 8));
    const uint64_t offset = u32(ico, static_cast<size_t>(entry + 12));
    // offset is checked first, so ico.size() - offset cannot underflow and offset + size cannot
    // pass the end.
    if (offset > ico.size() || size > ico.size() - offset) return std::nullopt;
    const std::string_view image =
        ico.substr(static_cast<size_t>(offset), static_cast<size_t>(size));
    // The first four bytes choose the format; everything else is treated as a bitmap.
    if (image.size() >= 8 && image.compare(0, 4, "\x89PNG") == 0) return decodePng(image);
    return decodeDib(image);
}

bool TrayIcon::attachEvents(EventRoutine routine, bool install) {
    if (!host_) return false;
    // With install false, the routine is cleared but the handler is still attached, so events
    // reach deliver and are dropped there.
    routine_ = install ? std::move(routine) : nullptr;
    attached_ = true;
    // Once alive_ is gone, lock fails and the handler never touches this.
    host_->setEventHandler([this, token = std::weak_ptr<bool>(alive_)](TrayHostEvent e) {
        if (token.lock()) deliver(trayEventCode(e));
    });
    return true;
}

void TrayIcon::ownerDestroyed() {
    // Sent only after attachEvents, through the same routine as host events.
    if (attached_) deliver(TrayCode::OwnerDestroyed);
}

bool TrayIcon::popupMenu(const TrayMenu& menu, std::function<void(int id)> chosen) {
    if (!host_) return false;
    host_->popupMenu(menu, std::move(chosen));
    return true;
}

bool TrayIcon::isAvailable() const {
    return host_ && host_->available();
}

void TrayIcon::deliver(int code) {
    // A copy: the routine may remove the icon (exit from the menu) while it runs.
    if (auto routine = routine_) routine(code);
}

}  // namespace tarvo
