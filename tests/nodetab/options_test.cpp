/*
 * Tests the options page against a temporary data folder. Settings load from and save to pz.ini in
 * GBK text, and the three reconnect boxes exclude each other while updating the shared
 * ReconnectPolicy. The interval box is held within bounds, and the protocol, minimise and page
 * buttons write into the app state. OptionsTest shares a Tab's state and screen and builds an
 * OptionsPage whose services are lambdas that count picker openings and record autostart calls, so
 * those tests never touch the system. AutostartTest points XDG_CONFIG_HOME at the temp folder so
 * the real platform functions write and remove an actual entry file there.
 */
#include "desktop/options.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "../support/temp_folder.h"
#include "platform/autostart.h"
#include "platform/files.h"
#include "screen.h"
#include "support/profile.h"
#include "support/text_codec.h"

using namespace tarvo;
using namespace tarvo::nodetab;

namespace {

// Member order is construction order: temp, tab and every field the service lambdas read come
// before options, which is built from them.
struct OptionsTest : ::testing::Test {
    // wireEvents runs here so every click in the tests reaches the page's handlers; loadSettings
    // is not called, so the boxes start as the Screen made them.
    OptionsTest() {
        // The trailing slash matters because ini() appends the file name by plain concatenation.
        tab.state.dataFolder = temp.path() + "/";
        options.wireEvents();
    }
    std::string ini() const { return tab.state.dataFolder + "pz.ini"; }
    OptionsServices services() {
        OptionsServices s;
        // The answer is read at call time, so a test can set pickerAnswer after construction;
        // pickerOpened shows whether the page asked at all.
        s.openAdapterPicker = [this] {
            ++pickerOpened;
            return pickerAnswer;
        };
        s.programFile = [this] { return programFile; };
        // Install and remove only record their call and report success, so OptionsTest never
        // writes a real entry.
        s.installAutostart = [this](const std::string& f) {
            autostartCalls.push_back("install " + f);
            return true;
        };
        s.removeAutostart = [this](const std::string& f) {
            autostartCalls.push_back("remove " + f);
            return true;
        };
        return s;
    }

    tarvo::testing::TempFolder temp;
    Tab tab;
    int pickerOpened = 0;
    bool pickerAnswer = true;
    std::string programFile = "/opt/tarvoip/tarvoip";
    std::vector<std::string> autostartCalls;
    // services() captures this, so its lambdas see later changes to pickerAnswer and programFile.
    OptionsPage options{tab.state, tab.screen.optionsControls(), services()};
    Screen& s = tab.screen;
    // Aliases into tab, bound after tab is constructed, so tests read the same policy the page
    // writes.
    ReconnectPolicy& policy = tab.state.vpnState.policy;
};

TEST_F(OptionsTest, OnlyTheExactTextOneTicksABox) {
    struct Case {
        std::string line;  // as stored in the file
        bool ticked;
    } cases[] = {{"1", true},       {"0", false}, {"true", false},
                 {"\" 1\"", false}, {"1 ", true},  // spaces around a value are not part of it
                 {"01", false},     {"", false}};
    for (const auto& c : cases) {
        // The file is truncated on every pass and written as GBK with CRLF line ends, so each case
        // loads alone; "01" and "true" stay unticked because the value is compared as text, not
        // parsed as a number.
        std::ofstream(ini(), std::ios::binary | std::ios::trunc) << text::utf8ToGbk(
            "[软件设置]\r\n自启动=" + c.line + "\r\n掉线自动重连=" + c.line + "\r\n");
        options.loadSettings();
        EXPECT_EQ(s.选择框_自启动.checked(), c.ticked) << c.line;
        EXPECT_EQ(s.选择框_掉线自动重连.checked(), c.ticked) << c.line;
    }
    // Ticked from the file: no handler runs, so neither the entry nor the policy changes.
    EXPECT_TRUE(autostartCalls.empty());
    EXPECT_FALSE(policy.GengHuan);
}

TEST_F(OptionsTest, WithoutAFileEveryBoxIsUntickedAndTheIntervalEmpty) {
    // Both are set before the load so the test shows that a missing file overwrites them rather
    // than leaving them as they were.
    s.选择框_定时重连.setChecked(true);
    s.编辑框_重连.setText("60");
    options.loadSettings();
    for (model::CheckBox* b : {&s.选择框_自启动, &s.选择框_定时重连, &s.选择框_自动最小化,
                               &s.选择框_掉线自动重连, &s.选择框_异常掉线禁止网卡})
        EXPECT_FALSE(b->checked()) << b->name();
    EXPECT_EQ(s.编辑框_重连.text(), "");
}

TEST_F(OptionsTest, SaveAndLoadRoundTripThroughTheFile) {
    s.选择框_自启动.setChecked(true);
    s.选择框_定时重连.setChecked(false);
    s.选择框_自动最小化.setChecked(true);
    s.选择框_掉线自动重连.setChecked(true);
    s.选择框_异常掉线禁止网卡.setChecked(false);
    s.编辑框_重连.setText("5 秒");
    // Boxes are stored as "1" or "0" and the edit text verbatim, so "5 秒" is saved as typed;
    // nothing is bounded on save.
    options.saveSettings();
    EXPECT_EQ(readProfileString(ini(), "软件设置", "自动最小化"), "1");
    EXPECT_EQ(readProfileString(ini(), "软件设置", "定时重连"), "0");
    EXPECT_EQ(readProfileString(ini(), "软件设置", "重连"), "5 秒");

    // The ticked boxes and the text are cleared first, so the values checked next can only have
    // come from the file.
    for (model::CheckBox* b : {&s.选择框_自启动, &s.选择框_自动最小化, &s.选择框_掉线自动重连})
        b->setChecked(false);
    s.编辑框_重连.setText("");
    options.loadSettings();
    EXPECT_TRUE(s.选择框_自启动.checked());
    EXPECT_FALSE(s.选择框_定时重连.checked());
    EXPECT_TRUE(s.选择框_自动最小化.checked());
    EXPECT_TRUE(s.选择框_掉线自动重连.checked());
    EXPECT_FALSE(s.选择框_异常掉线禁止网卡.checked());
    EXPECT_EQ(s.编辑框_重连.text(), "5 秒");

    // The selection section beside it is left alone.
    writeProfileString(ini(), "当前选中节点", "城市", "深圳");
    // The second save rewrites only its own keys, so the 当前选中节点 entry written beside them still
    // loads through loadSelectedNode.
    options.saveSettings();
    EXPECT_EQ(loadSelectedNode(ini()).city, "深圳");
}

TEST_F(OptionsTest, ReconnectOptionsExcludeEachOther) {
    // The interval is typed before any tick because ticking 选择框_定时重连 reads this text into
    // CL_JianGe, giving 120.
    s.编辑框_重连.setText("120");
    s.选择框_掉线自动重连.click();
    EXPECT_TRUE(policy.GengHuan);

    // In this chain each tick clears the box and the policy flag of the option ticked before it:
    // 定时重连 clears 掉线自动重连, 异常掉线禁止网卡 clears 定时重连, and 掉线自动重连 clears 异常掉线禁止网卡.
    s.选择框_定时重连.click();
    EXPECT_TRUE(policy.ChongLian);
    EXPECT_EQ(policy.CL_JianGe, 120);
    EXPECT_FALSE(s.选择框_掉线自动重连.checked());
    EXPECT_FALSE(policy.GengHuan);

    pickerAnswer = true;
    s.选择框_异常掉线禁止网卡.click();
    EXPECT_EQ(pickerOpened, 1);
    EXPECT_TRUE(policy.HuiFu);
    EXPECT_FALSE(s.选择框_定时重连.checked());
    EXPECT_FALSE(policy.ChongLian);

    s.选择框_掉线自动重连.click();
    EXPECT_TRUE(policy.GengHuan);
    EXPECT_FALSE(s.选择框_异常掉线禁止网卡.checked());
    EXPECT_FALSE(policy.HuiFu);

    // Unticking touches only its own option.
    s.选择框_掉线自动重连.click();
    EXPECT_FALSE(policy.GengHuan);
    s.选择框_定时重连.click();
    s.选择框_定时重连.click();
    EXPECT_FALSE(policy.ChongLian);
    // Ticking and then unticking 定时重连 clears ChongLian but leaves CL_JianGe at the 120 it last
    // read.
    EXPECT_EQ(policy.CL_JianGe, 120);
}

TEST_F(OptionsTest, CancelledPickerLeavesTheGuardAsItWas) {
    policy.GengHuan = true;
    s.选择框_掉线自动重连.setChecked(true);
    // With the picker answering false, the tick is taken back and nothing else moves: HuiFu stays
    // false, and the option already on keeps its box and GengHuan.
    pickerAnswer = false;
    s.选择框_异常掉线禁止网卡.click();
    EXPECT_EQ(pickerOpened, 1);
    EXPECT_FALSE(s.选择框_异常掉线禁止网卡.checked());
    EXPECT_FALSE(policy.HuiFu);
    EXPECT_TRUE(policy.GengHuan);
    EXPECT_TRUE(s.选择框_掉线自动重连.checked());

    // Turning it off asks nothing.
    policy.HuiFu = true;
    // Ticked directly, with HuiFu set by hand, so the following click is an untick; pickerOpened
    // stays at 1.
    s.选择框_异常掉线禁止网卡.setChecked(true);
    s.选择框_异常掉线禁止网卡.click();
    EXPECT_EQ(pickerOpened, 1);
    EXPECT_FALSE(policy.HuiFu);

    // Without a picker the box cannot be ticked.
    OptionsPage bare(tab.state, s.optionsControls(), {});
    bare.wireEvents();
    s.选择框_异常掉线禁止网卡.click();
    EXPECT_FALSE(s.选择框_异常掉线禁止网卡.checked());
}

TEST_F(OptionsTest, IntervalIsBoundedWhenTheBoxLosesTheFocus) {
    struct Case {
        std::string typed, shown;
        int32_t value;
    } cases[] = {
        {"5", "30", 30},      {"12000", "9999", 9999},      {"", "30", 30},   {"45", "45", 45},
        {"30", "30", 30},     {"9999", "9999", 9999},       {"-1", "30", 30}, {"abc", "30", 30},
        {"60秒", "60秒", 60}, {"99999999999", "9999", 9999}};
    for (const auto& c : cases) {
        // Focus is given and then taken away because the bound is applied on focus loss; userEdit
        // by itself leaves the text as typed.
        s.setFocus(&s.编辑框_重连);
        s.编辑框_重连.userEdit(c.typed);
        s.setFocus(nullptr);
        EXPECT_EQ(s.编辑框_重连.text(), c.shown) << c.typed;
        EXPECT_EQ(policy.CL_JianGe, c.value) << c.typed;
    }
}

TEST_F(OptionsTest, TickingTimedReconnectNeverTakesAnIntervalBelowTheBound) {
    // An empty box would read 0 seconds: a reconnect at every watchdog tick.
    s.编辑框_重连.setText("");
    // The policy takes the lower bound 30 at once, while the empty text in the box stays as it is.
    s.选择框_定时重连.click();
    EXPECT_EQ(policy.CL_JianGe, 30);
    EXPECT_EQ(s.编辑框_重连.text(), "");  // the box itself is corrected on focus loss only
    // Unticked first, so the click after the new text is a tick again and reads 20000, which is
    // capped to 9999.
    s.选择框_定时重连.click();
    s.编辑框_重连.setText("20000");
    s.选择框_定时重连.click();
    EXPECT_EQ(policy.CL_JianGe, 9999);
}

TEST_F(OptionsTest, ProtocolButtonsStoreTheirTagsAndPagesSwitch) {
    // Each radio button stores the tag string it was built with into MuoShi as an integer, so
    // PPTP, L2TP and SSTP give 1, 3 and 5.
    s.单选框_L2TP.click();
    EXPECT_EQ(tab.state.vpnState.MuoShi, 3);
    s.单选框_SSTP.click();
    EXPECT_EQ(tab.state.vpnState.MuoShi, 5);
    s.单选框_PPTP.click();
    EXPECT_EQ(tab.state.vpnState.MuoShi, 1);
    // A button built here with tag "7" is passed straight to protocolClicked, showing that the tag
    // is stored even when it is none of the three screen buttons.
    model::RadioButton odd(s, "odd", {}, "X", "7", 1);
    options.protocolClicked(odd);
    EXPECT_EQ(tab.state.vpnState.MuoShi, 7);

    s.选择框_自动最小化.click();
    EXPECT_TRUE(tab.state.vpnState.YinChang);
    s.选择框_自动最小化.click();
    EXPECT_FALSE(tab.state.vpnState.YinChang);

    // The two buttons switch 选择夹EX1 to the page index named in their captions: 软件设置 is page 1 and
    // 线路列表 is page 0.
    s.按钮_软件设置.click();
    EXPECT_EQ(s.选择夹EX1.currentPage(), 1);
    s.按钮_全局代理.click();
    EXPECT_EQ(s.选择夹EX1.currentPage(), 0);
}

TEST_F(OptionsTest, StartAtLoginBoxWritesAndRemovesTheEntry) {
    s.选择框_自启动.click();
    s.选择框_自启动.click();
    programFile.clear();  // the program file cannot be found: nothing to do
    s.选择框_自启动.click();
    // Only the first two clicks produce calls, and each names the path programFile returned at
    // that moment.
    EXPECT_EQ(autostartCalls, (std::vector<std::string>{"install /opt/tarvoip/tarvoip",
                                                        "remove /opt/tarvoip/tarvoip"}));
}

// The real entry, in a home of the test's own.
struct AutostartTest : ::testing::Test {
    // Both the old value and whether one existed are kept, so the destructor can unset a variable
    // that was absent instead of setting it to an empty string.
    AutostartTest() {
        const char* old = getenv("XDG_CONFIG_HOME");
        if (old) saved = old;
        hadOld = old != nullptr;
        // The overwrite flag replaces any existing value, so the autostart folder resolves under
        // temp/config for the rest of the test.
        setenv("XDG_CONFIG_HOME", (temp.path() + "/config").c_str(), 1);
    }
    ~AutostartTest() override {
        if (hadOld)
            setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
    // Writes a small shell script so the path exists; installAutostartEntry refuses a path that
    // does not.
    std::string program(const std::string& name) {
        std::string path = temp.path() + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n";
        return path;
    }
    tarvo::testing::TempFolder temp;
    std::string saved;
    bool hadOld = false;
};

TEST_F(AutostartTest, EntryIsWrittenForAnExistingProgramAndRemovedAgain) {
    std::string exe = program("tarvoip");
    std::string entry = temp.path() + "/config/autostart/tarvoip.desktop";
    // The entry is named after the program's base name, inside the autostart folder of
    // XDG_CONFIG_HOME.
    EXPECT_EQ(platform::autostartEntryPath(exe), entry);
    ASSERT_TRUE(platform::installAutostartEntry(exe));
    auto text = platform::readWholeFile(entry);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text->find("Type=Application\n"), std::string::npos);
    // Exec holds the program path in double quotes, followed by a newline.
    EXPECT_NE(text->find("Exec=\"" + exe + "\"\n"), std::string::npos);
    EXPECT_TRUE(platform::removeAutostartEntry(exe));
    EXPECT_FALSE(platform::fileExists(entry));
    EXPECT_TRUE(platform::removeAutostartEntry(exe));  // nothing left to remove

    // A missing program is refused, and no entry file named after it is created.
    EXPECT_FALSE(platform::installAutostartEntry(temp.path() + "/missing"));
    EXPECT_FALSE(platform::fileExists(temp.path() + "/config/autostart/missing.desktop"));
}

TEST_F(AutostartTest, ExecQuotesWhatTheShellWouldExpand) {
    struct Case {
        std::string path, exec;
    } cases[] = {
        {"/opt/my apps/tarvoip", "Exec=\"/opt/my apps/tarvoip\"\n"},
        {"/opt/$HOME/a\"b", "Exec=\"/opt/\\\\$HOME/a\\\\\"b\"\n"},
        {"/opt/100%/t", "Exec=\"/opt/100%%/t\"\n"},
        {"/opt/a\\b", "Exec=\"/opt/a\\\\\\\\b\"\n"},
    };
    for (const auto& c : cases)
        EXPECT_NE(platform::autostartEntryText(c.path).find(c.exec), std::string::npos) << c.path;
    // A path holding a line break yields an empty entry text, not a quoted one.
    EXPECT_EQ(platform::autostartEntryText("/opt/a\nExec=rm -rf ~/t"), "");
}

TEST_F(AutostartTest, TheBoxDrivesTheRealEntry) {
    // This fixture has no Tab of its own, so one is made here against the same temp folder.
    Tab tab;
    tab.state.dataFolder = temp.path() + "/";
    std::string exe = program("tarvoip");
    // The real platform services are used with only programFile replaced, so the clicks below
    // create and delete an actual entry file.
    OptionsServices services = platformOptionsServices({});
    services.programFile = [exe] { return exe; };
    OptionsPage page(tab.state, tab.screen.optionsControls(), services);
    page.wireEvents();
    std::string entry = temp.path() + "/config/autostart/tarvoip.desktop";
    tab.screen.选择框_自启动.click();
    EXPECT_TRUE(platform::fileExists(entry));
    tab.screen.选择框_自启动.click();
    EXPECT_FALSE(platform::fileExists(entry));
}

}  // namespace
