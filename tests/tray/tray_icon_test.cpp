/*
 * Checks TrayIcon against a RecordingHost that records each call instead of showing anything, and
 * checks the static .ico decoder on files built byte by byte with icoOf and dibHeader. Decoder
 * cases cover the program's own icon, each supported colour depth with its mask, PNG pictures
 * handed on whole, and malformed data that must be refused. Tray cases follow the main window's
 * order of calls (add, setTip, setIconFromIco, attachEvents, then balloons, menus and remove) and
 * check byte limits on texts, the numeric codes host events become, and that either object may be
 * destroyed first.
 */
#include "desktop/tray_icon.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "desktop/icons/program_icon.h"

namespace tarvo {
namespace {

std::string le16(uint32_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
std::string le32(uint32_t v) {
    return le16(v & 0xFFFF) + le16(v >> 16);
}

// An .ico file holding `images`; `count` overrides the declared number of images.
std::string icoOf(const std::vector<std::string>& images, int count = -1) {
    // The declared count may differ from the images given, so a directory can claim none; the
    // directory takes 6 bytes plus 16 per entry.
    std::string dir = le16(0) + le16(1) + le16(count < 0 ? images.size() : count);
    // Pictures follow the directory back to back: with two images the first starts at 6 + 32 = 38.
    uint32_t offset = 6 + 16 * images.size();
    std::string body;
    for (const auto& img : images) {
        // Each entry declares 16 by 16 pixels whatever the picture holds; the cases expect sizes
        // such as 2 by 2, taken from the picture's own header.
        dir += std::string("\x10\x10\x00\x00", 4) + le16(1) + le16(32) + le32(img.size()) +
               le32(offset);
        offset += img.size();
        body += img;
    }
    return dir + body;
}

// A bitmap header as icons store it: the height counts the colour rows and the mask rows.
std::string dibHeader(int32_t width, int32_t height, uint16_t bits, uint32_t compression = 0,
                      uint32_t coloursUsed = 0) {
    // A 40-byte header: dibHeader(2, 2, 32) declares height 4, then one plane, the depth, the
    // compression, three zero fields, the palette count and a final zero.
    return le32(40) + le32(width) + le32(2 * height) + le16(1) + le16(bits) + le32(compression) +
           le32(0) + le32(0) + le32(0) + le32(coloursUsed) + le32(0);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

const std::string kIcoPath = std::string(TARVO_SOURCE_DIR) + "/desktop/icons/tarvoip.ico";

// The program icon holds three images, of 32, 16 and 48 pixels in that order; index 3 or a
// negative index gives no image.
TEST(IconFromIco, TheProgramIcon) {
    const std::string ico = readFile(kIcoPath);
    ASSERT_FALSE(ico.empty());
    EXPECT_EQ(programIconIco(), ico);  // the embedded copy is the file
    const int sides[] = {32, 16, 48};
    for (int i = 0; i < 3; ++i) {
        auto image = TrayIcon::iconFromIco(ico, i);
        ASSERT_TRUE(image) << i;
        EXPECT_EQ(image->width, sides[i]);
        EXPECT_EQ(image->height, sides[i]);
        ASSERT_EQ(image->argb.size(), static_cast<size_t>(sides[i] * sides[i]));
        EXPECT_EQ(image->argb.front() >> 24, 0u) << "rounded corner is transparent";
        const uint32_t middle = image->argb[(sides[i] / 2) * sides[i] + sides[i] / 2];
        EXPECT_EQ(middle >> 24, 0xFFu) << "the letter is opaque";
        EXPECT_GT(middle & 0xFF, 0xC0u) << "and light";
    }
    EXPECT_FALSE(TrayIcon::iconFromIco(ico, 3));
    EXPECT_FALSE(TrayIcon::iconFromIco(ico, -1));
    // The program's own 32 × 32 picture, alone, is the 4286-byte file the tray is given.
    const std::string alone = icoOf({ico.substr(54, 4264)});
    // The first picture starts at 54, after the 6-byte header and three 16-byte entries, and spans
    // 4264 bytes: 40 of header, 32 × 32 × 4 of colour and 32 mask rows of 4 bytes; one 16-byte
    // entry and a 6-byte header make 4286.
    EXPECT_EQ(alone.size(), 4286u);
    EXPECT_TRUE(TrayIcon::iconFromIco(alone, 0));
}

// Each 2 by 2 picture stores colour rows then mask rows, bottom row first, every row padded to
// four bytes; a set mask bit makes that pixel 0, fully transparent.
TEST(IconFromIco, DecodesEveryDepth) {
    struct Case {
        const char* what;
        std::string image;
        std::vector<uint32_t> pixels;  // 2 wide, 2 high, top row first
    };
    // Mask rows (bottom-up): bottom row all opaque, top row's right pixel transparent.
    const std::string mask = le32(0) + std::string("\x40\0\0\0", 4);
    // Entries are stored as blue, green, red, unused, so le32(0xFF0000) is red: index 0 black, 1
    // red, 2 green, 3 blue.
    const std::string palette = le32(0x000000) + le32(0xFF0000) + le32(0x00FF00) + le32(0x0000FF);
    // In the 4-bit case the bottom byte 0x23 gives indices 2 and 3, green then blue, and the top
    // byte 0x12 gives red and a pixel the mask blanks. An index past the palette comes out black.
    // In 32-bit data any nonzero alpha makes the mask ignored and every alpha kept, even 0; with
    // all alpha zero the mask decides, and with no mask rows every pixel is opaque.
    const Case cases[] = {
        {"1 bit",
         dibHeader(2, 2, 1, 0, 2) + palette.substr(0, 8) + std::string("\x40\0\0\0\x80\0\0\0", 8) +
             mask,
         {0xFFFF0000, 0, 0xFF000000, 0xFFFF0000}},
        {"4 bit",
         dibHeader(2, 2, 4, 0, 4) + palette + std::string("\x23\0\0\0\x12\0\0\0", 8) + mask,
         {0xFFFF0000, 0, 0xFF00FF00, 0xFF0000FF}},
        // index 9 lies beyond a 4-colour palette: black, not a read past the data
        {"8 bit, short palette",
         dibHeader(2, 2, 8, 0, 4) + palette + std::string("\x09\x01\0\0\x02\x03\0\0", 8) + mask,
         {0xFF00FF00, 0, 0xFF000000, 0xFFFF0000}},
        {"24 bit",
         dibHeader(2, 2, 24) + std::string("\x01\x02\x03\x04\x05\x06\0\0", 8) +
             std::string("\x0a\x0b\x0c\x0d\x0e\x0f\0\0", 8) + mask,
         {0xFF0C0B0A, 0, 0xFF030201, 0xFF060504}},
        {"32 bit with alpha, mask ignored",
         dibHeader(2, 2, 32) + le32(0x80112233) + le32(0x00445566) + le32(0xFF778899) +
             le32(0x10AABBCC) + mask,
         {0xFF778899, 0x10AABBCC, 0x80112233, 0x00445566}},
        {"32 bit without alpha takes the mask",
         dibHeader(2, 2, 32) + le32(0x112233) + le32(0x445566) + le32(0x778899) + le32(0xAABBCC) +
             mask,
         {0xFF778899, 0, 0xFF112233, 0xFF445566}},
        {"32 bit without mask is opaque",
         dibHeader(2, 2, 32) + le32(0x112233) + le32(0x445566) + le32(0x778899) + le32(0xAABBCC),
         {0xFF778899, 0xFFAABBCC, 0xFF112233, 0xFF445566}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The doubled height in the header is halved back to 2.
        auto image = TrayIcon::iconFromIco(icoOf({c.image}), 0);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, 2);
        EXPECT_EQ(image->height, 2);
        EXPECT_EQ(image->argb, c.pixels);
    }
}

// The IHDR bytes give width 0x100 = 256 and height 0x40 = 64; the picture at index 1 comes back
// with those sizes, its bytes unchanged and no pixels decoded.
TEST(IconFromIco, PngPictureIsHandedOnWhole) {
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\x0dIHDR", 8) +
                            std::string("\0\0\1\0\0\0\0\x40", 8) + "rest of the picture";
    auto image = TrayIcon::iconFromIco(icoOf({dibHeader(1, 1, 32) + le32(0) + le32(0), png}), 1);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 256);
    EXPECT_EQ(image->height, 64);
    EXPECT_EQ(image->png, png);
    EXPECT_TRUE(image->argb.empty());
}

TEST(IconFromIco, RefusesDataThatDoesNotHoldThePicture) {
    const std::string good = dibHeader(2, 2, 32) + std::string(16, '\x7f') + std::string(8, 0);
    const std::string full = icoOf({good});
    // The single entry starts at byte 6, so its size field sits at 14 and its offset at 18.
    std::string hugeSize = full, wrapping = full, pastEnd = full;
    hugeSize.replace(14, 4, le32(0xFFFFFFFF));
    // 0x20 + 0xFFFFFFF0 wraps to 0x10 in 32 bits, which would point back inside the data.
    wrapping.replace(14, 4, le32(0x20)).replace(18, 4, le32(0xFFFFFFF0));
    pastEnd.replace(18, 4, le32(full.size() + 1));
    std::string badHeaderSize = good;
    badHeaderSize.replace(0, 4, le32(0x7FFFFFFF));
    // Among the cases: a 1-bit picture may hold at most 2 palette colours, not 3; a 2 by 2 24-bit
    // picture is refused without mask rows, unlike 32 bits; 32-bit colour rows need 16 bytes and
    // get 15.
    const struct {
        const char* what;
        std::string ico;
    } cases[] = {
        {"empty", ""},
        {"directory cut short", full.substr(0, 5)},
        {"no images declared", icoOf({good}, 0)},
        {"entry cut short", full.substr(0, 20)},
        {"picture cut short", full.substr(0, full.size() - 1)},
        {"size beyond the data", hugeSize},
        {"offset and size wrap around", wrapping},
        {"offset beyond the data", pastEnd},
        {"header cut short", icoOf({good.substr(0, 39)})},
        {"header size beyond the picture", icoOf({badHeaderSize})},
        {"zero width", icoOf({dibHeader(0, 2, 32) + std::string(24, 0)})},
        {"negative width", icoOf({dibHeader(-2, 2, 32) + std::string(24, 0)})},
        {"zero height", icoOf({dibHeader(2, 0, 32) + std::string(24, 0)})},
        {"negative height", icoOf({dibHeader(2, -2, 32) + std::string(24, 0)})},
        {"absurd width", icoOf({dibHeader(100000, 1, 32) + std::string(64, 0)})},
        {"absurd height", icoOf({dibHeader(1, 0x3FFFFFFF, 32) + std::string(64, 0)})},
        {"16 bits per pixel", icoOf({dibHeader(2, 2, 16) + std::string(32, 0)})},
        {"compressed", icoOf({dibHeader(2, 2, 32, 1) + std::string(32, 0)})},
        {"palette larger than the depth allows",
         icoOf({dibHeader(2, 2, 1, 0, 3) + std::string(64, 0)})},
        {"24 bit without mask", icoOf({dibHeader(2, 2, 24) + std::string(16, 0)})},
        {"colour rows cut short", icoOf({dibHeader(2, 2, 32) + std::string(15, 0)})},
        {"png header cut short", icoOf({std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16)})},
        {"png of zero width",
         icoOf({std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\0\0\0\0\x10", 24)})},
    };
    // The unmodified file decodes, so each refusal comes from the one change its case makes.
    EXPECT_TRUE(TrayIcon::iconFromIco(full, 0));
    for (const auto& c : cases) {
        EXPECT_FALSE(TrayIcon::iconFromIco(c.ico, 0)) << c.what;
    }
}

// A host that records what it is told and lets the test click.
class RecordingHost : public TrayHost {
public:
    // Decides both available() and the result of show(), so a test can take the notification area
    // away and bring it back.
    bool hasTray = true;
    bool shown = false;
    std::string tip;
    const TrayImage* shownIcon = nullptr;
    int iconChanges = 0;
    std::vector<std::string> balloons;
    std::function<void(TrayHostEvent)> handler;
    std::function<void(int)> menuChosen;
    TrayMenu menu;

    bool available() const override { return hasTray; }
    bool show(const std::string& t, const TrayImage* icon) override {
        shown = true;
        tip = t;
        shownIcon = icon;
        return hasTray;
    }
    bool hide() override {
        shown = false;
        return true;
    }
    bool setTip(const std::string& t) override {
        tip = t;
        return true;
    }
    bool setIcon(const TrayImage&) override {
        ++iconChanges;
        return true;
    }
    bool showMessage(const std::string& title, const std::string& text, uint32_t flags,
                     uint32_t ms) override {
        // Recorded as title|text|flags|ms, so one string comparison checks the timeout passed on.
        balloons.push_back(title + "|" + text + "|" + std::to_string(flags) + "|" +
                           std::to_string(ms));
        return true;
    }
    void setEventHandler(std::function<void(TrayHostEvent)> h) override { handler = std::move(h); }
    // Keeps the menu and callback instead of showing them; a test later calls menuChosen as a
    // user's choice would.
    void popupMenu(const TrayMenu& m, std::function<void(int)> chosen) override {
        menu = m;
        menuChosen = std::move(chosen);
    }
    void click(TrayHostEvent e) {
        if (handler) handler(e);
    }
};

// add refuses a null host, and attachEvents fails while nothing is added; the stored fields are
// then compared with fixed values.
TEST(TrayIcon, AddAsTheMainWindowDoes) {
    RecordingHost host;
    TrayIcon tray;
    EXPECT_FALSE(tray.add(nullptr, 0, false, ""));
    EXPECT_FALSE(tray.isAdded());
    EXPECT_FALSE(tray.attachEvents([](int) {}, true));

    EXPECT_TRUE(tray.add(&host, 0, false, ""));
    EXPECT_TRUE(host.shown);
    EXPECT_EQ(host.shownIcon, nullptr);  // the owner's own icon until the program's is set
    EXPECT_EQ(tray.data().flags, 0x17u);
    EXPECT_EQ(tray.data().callbackMessage, 11685u);
    EXPECT_EQ(tray.data().timeout, 10000u);
    EXPECT_TRUE(tray.setTip("TarvoIP"));
    EXPECT_EQ(host.tip, "TarvoIP");
    EXPECT_TRUE(tray.setIconFromIco(programIconIco()));
    EXPECT_EQ(host.iconChanges, 1);
    ASSERT_TRUE(tray.data().icon);
    EXPECT_EQ(tray.data().icon->width, 32);
    // a broken picture keeps the previous one
    EXPECT_FALSE(tray.setIconFromIco(programIconIco().substr(0, 100)));
    EXPECT_EQ(host.iconChanges, 1);
    EXPECT_EQ(tray.data().icon->width, 32);

    TrayIcon withData;
    RecordingHost other;
    // The fifth argument supplies the picture at add, and index 1 picks the program icon's
    // 16-pixel image.
    EXPECT_TRUE(withData.add(&other, 1, true, "", programIconIco()));
    ASSERT_NE(other.shownIcon, nullptr);
    EXPECT_EQ(other.shownIcon->width, 16);
}

// Tip limited to 127 bytes and balloon title to 63, counted in GBK and cut only between
// characters: 100 two-byte characters keep 63 (126 bytes) and 31; a leading 'a' lets 63 fit
// exactly into 127 and 31 into 63; emoji count one byte each, so 127 and 63 stay.
TEST(TrayIcon, TextsAreCutToTheirBytesBetweenCharacters) {
    const std::string ascii200(200, 'a');
    std::string han100;
    for (int i = 0; i < 100; ++i) han100 += "节";  // two bytes each in GBK
    std::string oddThenHan = "a" + han100;
    std::string emoji;  // not in GBK: one byte each once stored
    for (int i = 0; i < 130; ++i) emoji += "\xF0\x9F\x98\x80";
    struct Case {
        std::string text;
        size_t tipChars;    // characters kept in the tip (127 bytes)
        size_t titleChars;  // in the balloon title (63 bytes)
    };
    const Case cases[] = {
        {"TarvoIP", 7, 7},    {std::string(127, 'b'), 127, 63},
        {ascii200, 127, 63},  {han100, 63, 31},
        {oddThenHan, 64, 32},  // "a" and 63 characters: 127 bytes exactly
        {emoji, 127, 63},
    };
    // Counts UTF-8 characters by skipping continuation bytes (10xxxxxx).
    auto chars = [](const std::string& s) {
        size_t n = 0;
        for (unsigned char c : s) n += (c & 0xC0) != 0x80;
        return n;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 12));
        RecordingHost host;
        TrayIcon tray;
        tray.add(&host, 0, false, c.text);
        EXPECT_EQ(chars(host.tip), c.tipChars);
        // The host gets a prefix of the UTF-8 text, so the emoji kept by byte count arrive whole.
        EXPECT_EQ(c.text.compare(0, host.tip.size(), host.tip), 0);
        tray.setTip(c.text);
        EXPECT_EQ(chars(tray.data().tip), c.tipChars);
        tray.showBalloon(c.text, c.text, 1, 0);
        EXPECT_EQ(chars(tray.data().infoTitle), c.titleChars);
        EXPECT_LE(chars(tray.data().info), 255u);
    }
}

// A balloon before add fails; a timeout of 0 reaches the host as 3000 while 5000 passes unchanged.
// After remove the host is hidden, the balloon fields are cleared, neither clicks nor
// ownerDestroyed reach the routine, and a second remove reports false.
TEST(TrayIcon, BalloonAndRemove) {
    RecordingHost host;
    TrayIcon tray;
    EXPECT_FALSE(tray.showBalloon("t", "x", 1, 0));  // no owner yet
    tray.add(&host, 0, false, "");
    EXPECT_TRUE(tray.showBalloon("已连接", "节点 1", 1, 0));
    EXPECT_TRUE(tray.showBalloon("已断开", "", 2, 5000));
    EXPECT_EQ(host.balloons, (std::vector<std::string>{"已连接|节点 1|1|3000", "已断开||2|5000"}));
    int events = 0;
    tray.attachEvents([&](int) { ++events; }, true);
    EXPECT_TRUE(tray.remove());
    EXPECT_FALSE(host.shown);
    EXPECT_FALSE(tray.isAdded());
    EXPECT_TRUE(tray.data().info.empty());
    EXPECT_TRUE(tray.data().infoTitle.empty());
    host.click(TrayHostEvent::DoubleClick);
    tray.ownerDestroyed();
    EXPECT_EQ(events, 0);
    EXPECT_FALSE(tray.remove());
}

// Each host event maps through trayEventCode and reaches the routine in order, with ownerDestroyed
// adding 1130 last.
TEST(TrayIcon, EventsReachTheRoutineAsCodes) {
    const struct {
        TrayHostEvent event;
        int code;
    } cases[] = {
        {TrayHostEvent::LeftClick, 514},      {TrayHostEvent::DoubleClick, 515},
        {TrayHostEvent::RightClick, 517},     {TrayHostEvent::MiddleClick, 520},
        {TrayHostEvent::TrayRecreated, 1120},
    };
    RecordingHost host;
    TrayIcon tray;
    tray.add(&host, 0, false, "");
    std::vector<int> codes;
    ASSERT_TRUE(tray.attachEvents([&](int code) { codes.push_back(code); }, true));
    std::vector<int> expected;
    for (const auto& c : cases) {
        EXPECT_EQ(trayEventCode(c.event), c.code);
        host.click(c.event);
        expected.push_back(c.code);
    }
    tray.ownerDestroyed();
    expected.push_back(1130);
    EXPECT_EQ(codes, expected);

    // attached without the routine: the events go nowhere
    codes.clear();
    // With false as second argument, neither host events nor ownerDestroyed reach the routine.
    ASSERT_TRUE(tray.attachEvents([&](int code) { codes.push_back(code); }, false));
    host.click(TrayHostEvent::DoubleClick);
    tray.ownerDestroyed();
    EXPECT_TRUE(codes.empty());

    // Either side may go first at process end without the other reaching into it.
    RecordingHost lasting;
    {
        TrayIcon shortLived;
        shortLived.add(&lasting, 0, false, "");
        shortLived.attachEvents([&](int code) { codes.push_back(code); }, true);
    }
    lasting.click(TrayHostEvent::DoubleClick);
    EXPECT_TRUE(codes.empty());
    // The host dies first: lastingIcon outlives it and is destroyed at the end of the test.
    TrayIcon lastingIcon;
    {
        RecordingHost shortHost;
        lastingIcon.add(&shortHost, 0, false, "");
    }
}

// The main window's use: double click toggles, right click opens the menu whose "退出"
// removes the icon from inside the routine.
TEST(TrayIcon, MenuAndExitFromInsideTheRoutine) {
    RecordingHost host;
    TrayIcon tray;
    tray.add(&host, 0, false, "");
    bool visible = true;
    bool exited = false;
    tray.attachEvents(
        [&](int code) {
            if (code == TrayCode::LeftDoubleClick) visible = !visible;
            if (code == TrayCode::RightButtonUp) {
                // Opened from inside the routine; the recording host only stores the callback,
                // which runs when the test calls menuChosen.
                tray.popupMenu(trayMenu(), [&](int id) {
                    if (id == TrayMenuId::Toggle) visible = !visible;
                    if (id == TrayMenuId::Exit) {
                        visible = true;
                        // Teardown runs within the menu callback; remove must still succeed and
                        // hide the host.
                        tray.ownerDestroyed();
                        exited = tray.remove();
                    }
                });
            }
        },
        true);
    host.click(TrayHostEvent::DoubleClick);
    EXPECT_FALSE(visible);
    host.click(TrayHostEvent::DoubleClick);
    EXPECT_TRUE(visible);
    host.click(TrayHostEvent::RightClick);
    // Right click reaches the routine as RightButtonUp, and the menu reaches the host with its
    // three items.
    ASSERT_EQ(host.menu.size(), 3u);
    EXPECT_EQ(host.menu[0].caption, "隐藏/显示");
    EXPECT_TRUE(host.menu[1].separator);
    EXPECT_EQ(host.menu[2].caption, "退出");
    host.menuChosen(TrayMenuId::Toggle);
    EXPECT_FALSE(visible);
    host.menuChosen(TrayMenuId::Exit);
    EXPECT_TRUE(visible);
    EXPECT_TRUE(exited);
    EXPECT_FALSE(host.shown);
}

// isAvailable needs an added icon and a host with a notification area, read at each call: false
// before add, false while hasTray is false, true once it turns true, false after remove;
// minimiseAction follows it.
TEST(TrayIcon, HidingIsOnlyOfferedWithANotificationArea) {
    RecordingHost host;
    TrayIcon tray;
    EXPECT_FALSE(tray.isAvailable());
    host.hasTray = false;
    EXPECT_FALSE(tray.add(&host, 0, false, ""));
    EXPECT_TRUE(tray.isAdded());  // the icon waits for a notification area to appear
    EXPECT_FALSE(tray.isAvailable());
    EXPECT_EQ(minimiseAction(tray), MinimiseAction::Minimise);
    host.hasTray = true;
    EXPECT_TRUE(tray.isAvailable());
    EXPECT_EQ(minimiseAction(tray), MinimiseAction::HideInTray);
    tray.remove();
    EXPECT_FALSE(tray.isAvailable());
    EXPECT_EQ(minimiseAction(tray), MinimiseAction::Minimise);
}

}  // namespace
}  // namespace tarvo
