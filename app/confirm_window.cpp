/*
 * A modal question window owned by the main window. The constructor wires its buttons, onCreated
 * places it next to the owner and shows the question stored in the state, and confirmClicked
 * compares that same stored text with the exit and logout questions to choose an action. Cancel
 * and close only destroy this window.
 */
#include "app/confirm_window.h"

#include "app/entry.h"
#include "app/login_window.h"
#include "app/main_window.h"

namespace tarvo {

ConfirmWindow::ConfirmWindow(model::WindowRegistry& registry, AppContext& context,
                             MainWindow& owner)
    : model::Window(registry, "温馨提示", {0, 0, 241, 209}),
      标签_温馨提示(*this, "标签_温馨提示", {24, 119, 192, 24}),
      按钮_确定(*this, "按钮_确定", {35, 155, 76, 30}, "确定"),
      按钮_取消(*this, "按钮_取消", {134, 155, 76, 30}, "取消"),
      按钮_关闭(*this, "按钮_关闭", {208, 16, 16, 16}, "×"),
      ctx_(context),
      main_(owner) {
    setModal(true, &owner);
    按钮_确定.onClick = [this] { confirmClicked(); };
    按钮_取消.onClick = [this] { cancelClicked(); };
    按钮_关闭.onClick = [this] { cancelClicked(); };
}

void ConfirmWindow::onCreated() {
    model::Rect owner = main_.geometry();
    // The offset is taken from the owner's position at opening time, so the question appears over
    // wherever the main window currently is.
    move(owner.x + 330, owner.y + 150);
    标签_温馨提示.setText(ctx_.state.confirmQuestion);
}

void ConfirmWindow::cancelClicked() {
    destroy();
}

void ConfirmWindow::confirmClicked() {
    const std::string& q = ctx_.state.confirmQuestion;
    // The main window may have gone while the question was open.
    MainWindow* main = ctx_.windows.find<MainWindow>();
    // Only the owner itself counts; if no main window or another one is registered, main stays
    // null and the steps below leave it alone.
    if (main != &main_) main = nullptr;
    if (q == kExitQuestion) {
        ctx_.hangUp();
        if (main) main->hide();
        hide();
        if (main) main->destroy();
        destroy();
    } else if (q == kLogoutQuestion) {
        ctx_.hangUp();
        ctx_.state.loggedOut = true;
        auto& login = ctx_.windows.load<LoginWindow>(ctx_);
        login.show();
        if (main) main->hide();
        if (main) main->destroy();
        destroy();
    }
}

}  // namespace tarvo
