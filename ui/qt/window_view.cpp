/*
 * Turns one window model into a frameless top-level widget with one child widget per control, and
 * keeps the two in step in both directions. Each control gets a Binding holding its widget and a
 * sync closure that copies the model's state onto the widget. That closure runs once at build and
 * again through the control's observer after each change. Widget signals and filtered events call
 * into the models only while window_ is set. detach clears every observer and stops the timers, so
 * afterwards the view never touches the models. Window-level changes arrive through syncWindow.
 */
#include "ui/qt/window_view.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTableView>
#include <QTimer>
#include <QWindow>

#include "ui/qt/look.h"
#include "ui/qt/renderer.h"
#include "ui/qt/report_table_model.h"

namespace tarvo::qt {
namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

std::string u(const QString& s) {
    return s.toStdString();
}

QRect rectOf(const model::Rect& r) {
    return QRect(r.x, r.y, r.width, r.height);
}

// The key codes the models take; 0 for keys they do not name.
int keyCode(const QKeyEvent& e) {
    // Tab and Backtab both give the tab code, and Return and keypad Enter the enter code. Any
    // other key that types exactly one UTF-16 unit gives that unit, so a plain a gives 97. Keys
    // with no text, or with longer text such as a surrogate pair, give 0.
    switch (e.key()) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return model::kKeyTab;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return model::kKeyEnter;
        default:
            break;
    }
    QString t = e.text();
    return t.size() == 1 ? t.at(0).unicode() : 0;
}

// A table view with the page area and the tab bar of a tab control model.
class TabView final : public QWidget {
public:
    explicit TabView(const model::TabControl& tab, QWidget* parent) : QWidget(parent) {
        frame = new QFrame(this);
        frame->setProperty("tarvoPage", true);
        // The tab bar exists only when the model shows tabs; otherwise bar stays null, and the
        // layout and the window's tab-click wiring both check for that.
        if (tab.tabsShown()) {
            bar = new QTabBar(this);
            for (const auto& p : tab.pages()) bar->addTab(q(p));
        }
    }
    void resizeEvent(QResizeEvent*) override {
        // The bar takes its preferred height at the top and the frame fills the rest: a 300 by 200
        // view with a 28-pixel bar puts the frame at y 28, 172 high.
        int top = bar ? bar->sizeHint().height() : 0;
        if (bar) bar->setGeometry(0, 0, width(), top);
        frame->setGeometry(0, top, width(), height() - top);
    }
    QFrame* frame = nullptr;
    QTabBar* bar = nullptr;
};

}  // namespace

WindowView::WindowView(model::Window& window, Renderer& renderer, QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::FramelessWindowHint), window_(&window), renderer_(renderer) {
    setAttribute(Qt::WA_StyledBackground, true);
    setProperty("tarvoWindow", true);
    setWindowTitle(q(window.title()));
    setWindowIcon(QIcon(programImage(QStringLiteral("avatar"))));
    // The skinned border, drawn under every control.
    auto* border = new QFrame(this);
    border->setProperty("tarvoFrame", true);
    border->setGeometry(0, 0, window.geometry().width, window.geometry().height);
    border->lower();

    for (model::Control* c : window.controls()) buildControl(*c);
    // Re-applies every control's shown state once all bindings exist, including controls built
    // after a tab control whose sync ran earlier.
    syncAllVisibility();
    // Modality is applied while the widget is still hidden, as syncWindow requires. The observer
    // is installed last, so changes arrive only once the view is complete.
    syncWindow(model::WindowChange::Geometry);
    syncWindow(model::WindowChange::Modality);
    window.setObserver([this](const model::Window&, model::WindowChange c) { syncWindow(c); });
}

WindowView::~WindowView() {
    // detach does nothing the second time, so a view the renderer already detached is simply
    // deleted.
    detach();
}

void WindowView::detach() {
    if (!window_) return;
    window_->setObserver(nullptr);
    for (auto& b : bindings_) b.control->setObserver(nullptr);
    // Stopping the child timers keeps pending timeouts from firing after detach.
    for (QTimer* t : findChildren<QTimer*>()) t->stop();
    // A null window_ is the detached state that every handler and the event filter check.
    window_ = nullptr;
}

QWidget* WindowView::widget(const model::Control& control) const {
    auto it = index_.find(&control);
    // index_ holds positions into bindings_; menus and timers are bound with no widget, so they
    // give null.
    return it == index_.end() ? nullptr : bindings_[it->second].widget;
}

model::Control* WindowView::controlOf(QObject* widget) const {
    // A linear scan; menus and timers have no widget, so they never match.
    for (const auto& b : bindings_)
        if (b.widget == widget) return b.control;
    return nullptr;
}

void WindowView::syncCommon(model::Control& c, QWidget* w) {
    w->setGeometry(rectOf(c.geometry()));
    w->setEnabled(c.enabled());
    w->setVisible(c.shown());
}

void WindowView::syncAllVisibility() {
    // Skips bindings without a widget, that is, menus and timers.
    for (auto& b : bindings_)
        if (b.widget) b.widget->setVisible(b.control->shown());
}

template <class Model, class Button>
void WindowView::bindCheckable(Binding& b, Model& m, Button* w) {
    // The click goes to the model, which owns the checked state.
    connect(w, &Button::clicked, this, [this, &m] {
        if (window_) m.click();
    });
    b.widget = w;
    // The model is held by reference, so it must outlive the binding; detach removes the observer
    // that runs this closure.
    b.sync = [this, &m, w] {
        w->setText(q(m.caption()));
        QSignalBlocker block(w);
        // Signals are blocked so that writing the model's state back emits nothing into the
        // handlers.
        w->setChecked(m.checked());
        syncCommon(m, w);
    };
}

void WindowView::buildControl(model::Control& c) {
    // Starts with no widget; the menu and timer cases keep it that way.
    Binding b{&c, nullptr, {}};
    switch (c.kind()) {
        case model::ControlKind::Label: {
            auto& m = static_cast<model::Label&>(c);
            auto* w = new QLabel(this);
            w->setTextFormat(Qt::PlainText);  // texts from the service are never markup
            b.widget = w;
            b.sync = [this, &m, w] {
                w->setText(q(m.text()));
                syncCommon(m, w);
            };
            break;
        }
        case model::ControlKind::Button: {
            auto& m = static_cast<model::Button&>(c);
            auto* w = new QPushButton(this);
            w->setCursor(Qt::PointingHandCursor);
            // Buttons at most 24 pixels wide count as window chrome: they get a chrome role
            // property and never take focus.
            if (m.geometry().width <= 24) {
                w->setProperty("tarvoRole", "chrome");
                w->setFocusPolicy(Qt::NoFocus);
            }
            connect(w, &QPushButton::clicked, this, [this, &m] {
                if (window_) m.click();
            });
            b.widget = w;
            b.sync = [this, &m, w] {
                w->setText(q(m.caption()));
                syncCommon(m, w);
            };
            break;
        }
        case model::ControlKind::EditBox: {
            auto& m = static_cast<model::EditBox&>(c);
            auto* w = new QLineEdit(this);
            // textEdited fires only for user edits, not for setText from sync, so the model's own
            // updates do not echo back.
            connect(w, &QLineEdit::textEdited, this, [this, &m](const QString& t) {
                if (window_) m.userEdit(u(t));
            });
            b.widget = w;
            b.sync = [this, &m, w] {
                w->setEchoMode(m.masked() ? QLineEdit::Password : QLineEdit::Normal);
                // Resetting only on a difference keeps the cursor where the user is typing.
                if (u(w->text()) != m.text()) w->setText(q(m.text()));
                syncCommon(m, w);
            };
            break;
        }
        case model::ControlKind::CheckBox: {
            bindCheckable(b, static_cast<model::CheckBox&>(c), new QCheckBox(this));
            break;
        }
        case model::ControlKind::RadioButton: {
            auto* w = new QRadioButton(this);
            w->setAutoExclusive(false);  // the model keeps its groups
            bindCheckable(b, static_cast<model::RadioButton&>(c), w);
            break;
        }
        case model::ControlKind::ComboBox: {
            auto& m = static_cast<model::ComboBox&>(c);
            auto* w = new QComboBox(this);
            // activated fires only on a user's choice, so setCurrentIndex in sync does not echo
            // back to the model.
            connect(w, &QComboBox::activated, this, [this, &m](int i) {
                if (window_) m.userSelect(i);
            });
            b.widget = w;
            b.sync = [this, &m, w] {
                QSignalBlocker block(w);
                const auto& items = m.items();
                // The item list is rebuilt only when the count or any text differs: the same three
                // items with a new current index only move the selection.
                bool same = w->count() == static_cast<int>(items.size());
                for (int i = 0; same && i < w->count(); ++i)
                    same = u(w->itemText(i)) == items[i].text;
                if (!same) {
                    w->clear();
                    for (const auto& it : items) w->addItem(q(it.text));
                }
                w->setCurrentIndex(m.currentIndex());
                syncCommon(m, w);
            };
            break;
        }
        case model::ControlKind::ReportList: {
            auto& m = static_cast<model::ReportList&>(c);
            auto* w = new QTableView(this);
            auto* tm = new ReportTableModel(
                m, [this](int32_t h) { return renderer_.icon(h); }, w);
            w->setModel(tm);
            w->verticalHeader()->hide();
            w->setSelectionBehavior(QAbstractItemView::SelectRows);
            w->setSelectionMode(QAbstractItemView::SingleSelection);
            w->setEditTriggers(QAbstractItemView::NoEditTriggers);
            w->setShowGrid(false);
            w->setWordWrap(false);
            w->horizontalHeader()->setHighlightSections(false);
            w->setContextMenuPolicy(Qt::CustomContextMenu);
            QFont f(uiFontFamily());
            f.setPointSize(11);
            w->setFont(f);
            connect(w, &QTableView::clicked, this, [this, &m](const QModelIndex& i) {
                if (window_) m.rowClicked(i.row());
            });
            connect(w, &QTableView::customContextMenuRequested, this, [this, &m, w](QPoint p) {
                // indexAt gives an invalid index, row -1, for a click below the last row.
                if (window_) m.rowRightClicked(w->indexAt(p).row());
            });
            b.widget = w;
            b.sync = [this, &m, w, tm] {
                const auto& change = m.lastChange();
                // The table model catches its counts up first. Column widths and row height are
                // reapplied only after a column change or reset, with a height of 0 or less
                // falling back to 24.
                tm->apply(change);
                if (change.kind == model::ListChange::Columns ||
                    change.kind == model::ListChange::Reset) {
                    for (size_t i = 0; i < m.columns().size(); ++i)
                        w->setColumnWidth(static_cast<int>(i), m.columns()[i].width);
                    w->verticalHeader()->setDefaultSectionSize(m.rowHeight() > 0 ? m.rowHeight()
                                                                                 : 24);
                }
                int sel = m.selectedRow();
                int cur = w->currentIndex().isValid() ? w->currentIndex().row() : -1;
                // The selection is pushed only when the model's row differs from the view's
                // current row, and a negative row clears it.
                if (sel != cur) {
                    if (sel < 0)
                        w->clearSelection();
                    else
                        w->selectRow(sel);
                }
                syncCommon(m, w);
            };
            break;
        }
        case model::ControlKind::TabControl: {
            auto& m = static_cast<model::TabControl&>(c);
            auto* w = new TabView(m, this);
            if (w->bar)
                connect(w->bar, &QTabBar::tabBarClicked, this, [this, &m](int i) {
                    if (window_) m.userSelect(i);
                });
            b.widget = w;
            b.sync = [this, &m, w] {
                if (w->bar) {
                    QSignalBlocker block(w->bar);
                    w->bar->setCurrentIndex(m.currentPage());
                }
                syncCommon(m, w);
                // Lowered beneath its siblings so the other controls stay above the page, and
                // every control's shown state is re-applied on each tab sync.
                w->lower();
                syncAllVisibility();
            };
            break;
        }
        case model::ControlKind::PictureBox: {
            auto& m = static_cast<model::PictureBox&>(c);
            auto* w = new QLabel(this);
            // The picture is stretched to the label's model geometry.
            w->setScaledContents(true);
            b.widget = w;
            b.sync = [this, &m, w] {
                w->setPixmap(programImage(q(m.image())));
                syncCommon(m, w);
            };
            break;
        }
        case model::ControlKind::Menu: {
            auto& m = static_cast<model::Menu&>(c);
            // Records the popup count at build time, so requests made before the view existed open
            // nothing. Each later sync opens one menu when the count has grown, once even if it
            // jumped from 2 to 4.
            menuPopups_[&m] = m.popupRequests();
            b.sync = [this, &m] {
                int& seen = menuPopups_[&m];
                if (m.popupRequests() > seen) {
                    seen = m.popupRequests();
                    popupMenu(m);
                }
            };
            break;
        }
        case model::ControlKind::Timer: {
            auto& m = static_cast<model::Timer&>(c);
            auto* t = new QTimer(this);
            connect(t, &QTimer::timeout, this, [this, &m] {
                if (window_) m.tick();
            });
            b.sync = [&m, t] {
                // A period of zero or less stops the timer; a running timer is restarted only when
                // its interval differs, so syncs for other reasons keep its countdown.
                if (m.period() <= 0)
                    t->stop();
                else if (!t->isActive() || t->interval() != m.period())
                    t->start(m.period());
            };
            break;
        }
    }
    if (b.widget) {
        // This view filters each widget's focus, key and mouse events and forwards some of them to
        // the models.
        b.widget->installEventFilter(this);
        b.widget->setProperty("tarvoName", q(c.name()));
    }
    // index_ stores a position, not a pointer, because push_back may move the vector's elements.
    index_[&c] = bindings_.size();
    bindings_.push_back(b);
    // The observer keeps its own copy of the closure, so it never points into bindings_.
    auto sync = b.sync;
    c.setObserver([sync](const model::Control&) { sync(); });
    // The first sync fills the widget from the model at once.
    sync();
}

void WindowView::popupMenu(model::Menu& m) {
    auto* menu = new QMenu(this);
    // Each popup makes a new menu that frees itself once closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const auto& items = m.items();
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].separator()) {
            menu->addSeparator();
            continue;
        }
        QAction* a = menu->addAction(q(items[i].caption));
        a->setEnabled(items[i].enabled);
        // i counts separators too, so the index passed to trigger matches the model's item list.
        connect(a, &QAction::triggered, this, [this, &m, i] {
            if (window_) m.trigger(static_cast<int>(i));
        });
    }
    // Right-aligned, a little left of and above the pointer, as a notification-area menu opens.
    QPoint at = QCursor::pos() - QPoint(5, 5);
    menu->adjustSize();
    // adjustSize runs first so sizeHint covers the items; the right edge then sits at the offset
    // point: a pointer at (500,400) and a 120-pixel menu open at (375,395).
    menu->popup(at - QPoint(menu->sizeHint().width(), 0));
}

void WindowView::syncWindow(model::WindowChange change) {
    if (!window_) return;
    switch (change) {
        case model::WindowChange::Geometry: {
            auto g = window_->geometry();
            // A fixed size, since the controls sit at absolute pixel positions.
            setFixedSize(g.width, g.height);
            move(g.x, g.y);
            break;
        }
        case model::WindowChange::Visibility:
            setVisible(window_->visible());
            if (window_->visible()) activateWindow();
            break;
        case model::WindowChange::Focus:
            if (model::Control* c = window_->focused())
                if (QWidget* w = widget(*c); w && !w->hasFocus()) w->setFocus(Qt::OtherFocusReason);
            break;
        case model::WindowChange::Modality:
            // Skipped while visible: Qt takes a modality change only on a later show.
            if (!isVisible())
                setWindowModality(window_->modal() ? Qt::ApplicationModal : Qt::NonModal);
            break;
        case model::WindowChange::Raise:
            // A minimised window is restored first, as raising alone does not bring it back.
            if (isMinimized()) showNormal();
            raise();
            activateWindow();
            break;
        case model::WindowChange::Minimise:
            showMinimized();
            break;
    }
}

bool WindowView::eventFilter(QObject* watched, QEvent* event) {
    // After detach, events go straight to Qt with no model calls.
    if (!window_) return QWidget::eventFilter(watched, event);
    model::Control* c = nullptr;
    switch (event->type()) {
        case QEvent::FocusIn:
            // Also when the window is activated: the box with the cursor is the focused one.
            if ((c = controlOf(watched))) window_->setFocus(c);
            break;
        case QEvent::KeyPress: {
            c = controlOf(watched);
            if (c && c->kind() == model::ControlKind::EditBox) {
                int code = keyCode(*static_cast<QKeyEvent*>(event));
                // A key the edit box takes is swallowed before the line edit sees it; a code of 0
                // and keys the model declines go on to Qt.
                if (code && static_cast<model::EditBox*>(c)->keyPressed(code)) return true;
            }
            break;
        }
        case QEvent::MouseButtonPress: {
            c = controlOf(watched);
            // The model hears of the press before Qt opens the drop-down, and the event is not
            // consumed.
            if (c && c->kind() == model::ControlKind::ComboBox)
                static_cast<model::ComboBox*>(c)->click();
            break;
        }
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

void WindowView::closeEvent(QCloseEvent* event) {
    if (!window_) {
        // Once detached, a close goes ahead as usual.
        event->accept();
        return;
    }
    // The model decides: a skinned window closes the way its own close button does.
    event->ignore();
    // The close is always ignored here; the widget goes only when the registry drops its window.
    window_->closeRequested();
}

void WindowView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowStateChange && window_ && isMinimized()) {
        // A minimise from the task bar: the model may hide the window instead.
        if (window_->minimiseRequested()) setWindowState(windowState() & ~Qt::WindowMinimized);
    }
    QWidget::changeEvent(event);
}

void WindowView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        dragging_ = true;
        // Stores the pointer's offset from the frame's top-left: a pointer at (300,200) over a
        // window at (250,180) stores (50,20).
        dragFrom_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
    }
    QWidget::mousePressEvent(event);
}

void WindowView::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_ && (event->buttons() & Qt::LeftButton)) {
        // Each move keeps that offset, and the model is told the new position so its geometry
        // follows.
        QPoint to = event->globalPosition().toPoint() - dragFrom_;
        move(to);
        if (window_) window_->userMoved(to.x(), to.y());
    }
    QWidget::mouseMoveEvent(event);
}

void WindowView::mouseReleaseEvent(QMouseEvent* event) {
    // Any button release ends the drag.
    dragging_ = false;
    QWidget::mouseReleaseEvent(event);
}

}  // namespace tarvo::qt
