#pragma once
// The main window's connection controls on a bare window, for driving the connection controller
// without the rest of the main window (tests and the connection-cycle benchmark).
#include "app/model/window.h"
#include "vpn/connection_controller.h"

namespace tarvo::testing {

struct ConnectionScreen : model::Window {
    explicit ConnectionScreen(model::WindowRegistry& r)
        : model::Window(r, "connection", {50, 50, 900, 550}) {}
    model::Button 按钮_连接{*this, "按钮_连接", {}, "连  接"};
    model::Button 按钮_切换IP{*this, "按钮_切换IP", {}, "切换IP"};
    model::Label 标签_状态0{*this, "标签_状态0", {}, "状态：未连接"};
    model::Label 标签_状态1{*this, "标签_状态1", {}, " | 信息"};
    model::Label 标签_状态2{*this, "标签_状态2", {}, " | 信息"};
    model::Label 标签_当前IP{*this, "标签_当前IP", {}, "当前IP：查询中..."};
    model::Label 标签_归属地{*this, "标签_归属地", {}, "归属地：查询中..."};
    model::RadioButton 单选框_PPTP{*this, "单选框_PPTP", {}, "PPTP", "1", 1};
    model::RadioButton 单选框_L2TP{*this, "单选框_L2TP", {}, "L2TP", "3", 1};
    model::RadioButton 单选框_SSTP{*this, "单选框_SSTP", {}, "SSTP", "5", 1};
    model::CheckBox 选择框_自动最小化{*this, "选择框_自动最小化", {}, "连接成功后，自动最小化"};
    model::Timer 时钟_连接后执行{*this, "时钟_连接后执行"};
    model::Timer 时钟_一键切换启动{*this, "时钟_一键切换启动"};
    model::Button 按钮_恢复网卡{*this, "按钮_恢复网卡", {}, "恢复网卡"};

    ConnectionControls controls() {
        return {按钮_连接,         按钮_切换IP,     标签_状态0,        标签_状态1,   标签_状态2,
                标签_当前IP,       标签_归属地,     单选框_PPTP,       单选框_L2TP,  单选框_SSTP,
                选择框_自动最小化, 时钟_连接后执行, 时钟_一键切换启动, 按钮_恢复网卡};
    }
};

}  // namespace tarvo::testing
