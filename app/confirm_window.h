#pragma once
// The small question window of exit and logout. Its OK button does what the question asks.
#include "app/model/window.h"

namespace tarvo {

struct AppContext;
class MainWindow;

class ConfirmWindow final : public model::Window {
public:
    ConfirmWindow(model::WindowRegistry& registry, AppContext& context, MainWindow& owner);

    model::Label 标签_温馨提示;
    model::Button 按钮_确定;
    model::Button 按钮_取消;
    model::Button 按钮_关闭;

    void confirmClicked();
    void cancelClicked();

protected:
    void onCreated() override;

private:
    AppContext& ctx_;
    MainWindow& main_;
};

}  // namespace tarvo
