/*
 * Implements the control models. Most setters store a value and call the one observer through
 * changed() only when the value really differs. User-event methods such as click, userSelect and
 * rowClicked first check enabled(), then update state, then run the owner's handler. Each
 * constructor registers the control with its window, and radio buttons later search that list for
 * their group. Report lists hold notifications back between beginUpdate and endUpdate and send one
 * Reset at the end; menus and timers have empty geometry and start hidden.
 */
#include "app/model/controls.h"

#include <algorithm>

#include "app/model/window.h"

namespace tarvo::model {

// Adoption happens during construction, so the window's controls() list already holds the control;
// RadioButton::setChecked relies on that list to find its group.
Control::Control(Window& owner, ControlKind kind, std::string name, Rect geometry)
    : owner_(owner), kind_(kind), name_(std::move(name)), geometry_(geometry) {
    owner.adopt(this);
}

void Control::setGeometry(Rect r) {
    if (r == geometry_) return;
    geometry_ = r;
    changed();
}

void Control::setVisible(bool v) {
    if (v == visible_) return;
    visible_ = v;
    changed();
}

void Control::setEnabled(bool e) {
    if (e == enabled_) return;
    enabled_ = e;
    changed();
}

// Unlike the other setters this always notifies, because moving a control to another tab or page
// can change shown() even when nothing else differs.
void Control::placeOnPage(const TabControl& tab, int page) {
    tab_ = &tab;
    tabPage_ = page;
    changed();
}

// A control on page 1 is not shown while its tab control is on page 0, even with visible_ true.
// Because the tab control's own shown() is checked too, hiding the tab control hides every control
// placed on its pages.
bool Control::shown() const {
    return visible_ && (!tab_ || (tab_->shown() && tab_->currentPage() == tabPage_));
}

void Control::changed() const {
    if (observer_) observer_(*this);
}

Label::Label(Window& owner, std::string name, Rect geometry, std::string text)
    : Control(owner, ControlKind::Label, std::move(name), geometry), text_(std::move(text)) {}

void Label::setText(std::string text) {
    if (text == text_) return;
    text_ = std::move(text);
    changed();
}

Button::Button(Window& owner, std::string name, Rect geometry, std::string caption)
    : Control(owner, ControlKind::Button, std::move(name), geometry),
      caption_(std::move(caption)) {}

void Button::setCaption(std::string caption) {
    if (caption == caption_) return;
    caption_ = std::move(caption);
    changed();
}

void Button::click() {
    if (enabled() && onClick) onClick();
}

EditBox::EditBox(Window& owner, std::string name, Rect geometry, std::string text)
    : Control(owner, ControlKind::EditBox, std::move(name), geometry), text_(std::move(text)) {}

// Writing the same text fires neither the observer nor onChanged. Otherwise the observer runs
// first, so a handler that reads the renderer's state sees the new text.
void EditBox::setText(std::string text) {
    if (text == text_) return;
    text_ = std::move(text);
    changed();
    if (onChanged) onChanged();
}

void EditBox::setMasked(bool masked) {
    if (masked == masked_) return;
    masked_ = masked;
    changed();
}

void EditBox::focusGained() {
    if (onFocusGained) onFocusGained();
}

void EditBox::focusLost() {
    if (onFocusLost) onFocusLost();
}

bool EditBox::keyPressed(int key) {
    return onKey ? onKey(key) : false;
}

CheckBox::CheckBox(Window& owner, std::string name, Rect geometry, std::string caption)
    : Control(owner, ControlKind::CheckBox, std::move(name), geometry),
      caption_(std::move(caption)) {}

void CheckBox::setChecked(bool checked) {
    if (checked == checked_) return;
    checked_ = checked;
    changed();
}

// Toggles through setChecked before onClick, so the handler already reads the flipped checked()
// value.
void CheckBox::click() {
    if (!enabled()) return;
    setChecked(!checked_);
    if (onClick) onClick();
}

RadioButton::RadioButton(Window& owner, std::string name, Rect geometry, std::string caption,
                         std::string tag, int group)
    : Control(owner, ControlKind::RadioButton, std::move(name), geometry),
      caption_(std::move(caption)),
      tag_(std::move(tag)),
      group_(group) {}

// A peer that is already unchecked returns at the first test without notifying. A peer being
// cleared returns at the !checked test, so this walk never recurses beyond one level. Groups only
// span the controls of the same window.
void RadioButton::setChecked(bool checked) {
    if (checked == checked_) return;
    checked_ = checked;
    changed();
    if (!checked) return;
    for (Control* c : window().controls()) {
        if (c == this || c->kind() != ControlKind::RadioButton) continue;
        auto* other = static_cast<RadioButton*>(c);
        if (other->group_ == group_) other->setChecked(false);
    }
}

// onClick runs even when the button was already checked and setChecked changed nothing.
void RadioButton::click() {
    if (!enabled()) return;
    setChecked(true);
    if (onClick) onClick();
}

ComboBox::ComboBox(Window& owner, std::string name, Rect geometry)
    : Control(owner, ControlKind::ComboBox, std::move(name), geometry) {}

void ComboBox::clear() {
    items_.clear();
    current_ = -1;
    changed();
}

void ComboBox::addItem(std::string text, int32_t data) {
    items_.push_back({std::move(text), data});
    changed();
}

// Any index outside the items becomes -1; with 3 items, index 5 selects nothing, and it notifies
// only if something was selected before.
void ComboBox::setCurrentIndex(int index) {
    if (index < 0 || index >= static_cast<int>(items_.size())) index = -1;
    if (index == current_) return;
    current_ = index;
    changed();
}

// Yields 0 for -1 and any other out-of-range index, which cannot be told apart from an item whose
// data is 0.
int32_t ComboBox::itemData(int index) const {
    return index >= 0 && index < static_cast<int>(items_.size()) ? items_[index].data : 0;
}

// The handler receives current_, not the requested index, so an out-of-range pick reports -1. It
// also runs when the selection did not change.
void ComboBox::userSelect(int index) {
    if (!enabled()) return;
    setCurrentIndex(index);
    if (onSelectionChanged) onSelectionChanged(current_);
}

void ComboBox::click() {
    if (enabled() && onClick) onClick();
}

ReportList::ReportList(Window& owner, std::string name, Rect geometry)
    : Control(owner, ControlKind::ReportList, std::move(name), geometry) {}

// While a batch is open, only the dirty flag is set and lastChange() keeps its previous value.
void ReportList::notify(ListChange c) {
    if (batch_ > 0) {
        batchDirty_ = true;
        return;
    }
    change_ = c;
    changed();
}

// With two nested beginUpdate calls, the first endUpdate only drops batch_ to 1. The second
// reaches 0 and, if anything was written, sends one Reset over all rows. batch_ is decremented
// before notify, so that Reset is not absorbed; an unmatched endUpdate does nothing.
void ReportList::endUpdate() {
    if (batch_ > 0 && --batch_ == 0 && batchDirty_) {
        batchDirty_ = false;
        notify({ListChange::Reset, 0, static_cast<int>(rows_.size())});
    }
}

void ReportList::addColumn(std::string title, int width) {
    columns_.push_back({std::move(title), width});
    notify({ListChange::Columns, 0, static_cast<int>(columns_.size())});
}

void ReportList::clearColumns() {
    columns_.clear();
    notify({ListChange::Columns, 0, 0});
}

// The static empty string lets a reference be returned for a row or column that does not exist.
const std::string& ReportList::cell(size_t row, size_t column) const {
    static const std::string kEmpty;
    if (row >= rows_.size() || column >= rows_[row].cells.size()) return kEmpty;
    return rows_[row].cells[column];
}

// The current selection is kept, since appending does not move existing rows.
int ReportList::addRow(ListRow row) {
    rows_.push_back(std::move(row));
    int at = static_cast<int>(rows_.size()) - 1;
    notify({ListChange::RowsInserted, at, 1});
    return at;
}

// The selection resets to -1 because the old index may now name a different row or none at all.
void ReportList::setRows(std::vector<ListRow> rows) {
    rows_ = std::move(rows);
    selected_ = -1;
    notify({ListChange::Reset, 0, static_cast<int>(rows_.size())});
}

void ReportList::clearRows() {
    rows_.clear();
    selected_ = -1;
    notify({ListChange::Reset, 0, 0});
}

// Short rows grow with empty cells: a 2-cell row written at column 3 becomes 4 cells. The growth
// stays even when the new text is empty and no notification follows.
void ReportList::setCell(size_t row, size_t column, std::string text) {
    if (row >= rows_.size()) return;
    auto& cells = rows_[row].cells;
    if (cells.size() <= column) cells.resize(column + 1);
    if (cells[column] == text) return;
    cells[column] = std::move(text);
    notify({ListChange::RowChanged, static_cast<int>(row), 1});
}

void ReportList::setRowIcon(size_t row, int32_t icon) {
    if (row >= rows_.size() || rows_[row].icon == icon) return;
    rows_[row].icon = icon;
    notify({ListChange::RowChanged, static_cast<int>(row), 1});
}

void ReportList::setRowColor(size_t row, uint32_t color) {
    if (row >= rows_.size() || rows_[row].color == color) return;
    rows_[row].color = color;
    notify({ListChange::RowChanged, static_cast<int>(row), 1});
}

void ReportList::setRowHeight(int h) {
    if (h == rowHeight_) return;
    rowHeight_ = h;
    notify({ListChange::Reset, 0, static_cast<int>(rows_.size())});
}

// Clearing the selection sends a Selection change whose first is -1.
void ReportList::setSelectedRow(int row) {
    if (row < 0 || row >= static_cast<int>(rows_.size())) row = -1;
    if (row == selected_) return;
    selected_ = row;
    notify({ListChange::Selection, row, 1});
}

void ReportList::rowClicked(int row) {
    if (!enabled()) return;
    if (onRowClicked) onRowClicked(row);
}

void ReportList::rowRightClicked(int row) {
    if (!enabled()) return;
    if (onRowRightClicked) onRowRightClicked(row);
}

TabControl::TabControl(Window& owner, std::string name, Rect geometry,
                       std::vector<std::string> pages, bool tabsShown)
    : Control(owner, ControlKind::TabControl, std::move(name), geometry),
      pages_(std::move(pages)),
      tabsShown_(tabsShown) {}

// An out-of-range page is ignored and the current page stays, unlike ComboBox, which maps it to
// -1.
void TabControl::setCurrentPage(int page) {
    if (page < 0 || page >= static_cast<int>(pages_.size()) || page == current_) return;
    current_ = page;
    changed();
}

// onPageChanged runs with current_ even when the page was invalid or already shown.
void TabControl::userSelect(int page) {
    if (!enabled()) return;
    setCurrentPage(page);
    if (onPageChanged) onPageChanged(current_);
}

PictureBox::PictureBox(Window& owner, std::string name, Rect geometry, std::string image)
    : Control(owner, ControlKind::PictureBox, std::move(name), geometry),
      image_(std::move(image)) {}

void PictureBox::setImage(std::string image) {
    if (image == image_) return;
    image_ = std::move(image);
    changed();
}

// Each caption becomes an enabled item with no handler, and an empty caption becomes a separator.
// No observer can be set yet, so hiding the menu here notifies nobody.
Menu::Menu(Window& owner, std::string name, std::vector<std::string> captions)
    : Control(owner, ControlKind::Menu, std::move(name), Rect{}) {
    for (auto& c : captions) items_.push_back({std::move(c), true, {}});
    setVisible(false);
}

// Separators are skipped, so indexOf("") is -1; with duplicate captions the first match wins.
int Menu::indexOf(const std::string& caption) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (!items_[i].separator() && items_[i].caption == caption) return static_cast<int>(i);
    return -1;
}

void Menu::setItemEnabled(int index, bool enabled) {
    if (index < 0 || index >= static_cast<int>(items_.size())) return;
    if (items_[index].enabled == enabled) return;
    items_[index].enabled = enabled;
    changed();
}

// An empty caption is refused, so a command item cannot be turned into a separator.
void Menu::setItemCaption(int index, std::string caption) {
    if (index < 0 || index >= static_cast<int>(items_.size()) || caption.empty()) return;
    if (items_[index].caption == caption) return;
    items_[index].caption = std::move(caption);
    changed();
}

void Menu::setHandler(int index, std::function<void()> handler) {
    if (index >= 0 && index < static_cast<int>(items_.size()))
        items_[index].onTriggered = std::move(handler);
}

bool Menu::itemEnabled(int index) const {
    return index >= 0 && index < static_cast<int>(items_.size()) && items_[index].enabled;
}

// Only counts the request; a front end opens the menu once for each increase of popupRequests().
void Menu::popup() {
    ++popups_;
    changed();
}

void Menu::trigger(int index) {
    if (index < 0 || index >= static_cast<int>(items_.size())) return;
    // Copied: the handler may destroy the window and with it this menu.
    auto item = items_[index];
    if (item.separator() || !item.enabled || !item.onTriggered) return;
    item.onTriggered();
}

// A negative period is clamped to 0, which means the timer is stopped.
Timer::Timer(Window& owner, std::string name, int period)
    : Control(owner, ControlKind::Timer, std::move(name), Rect{}),
      period_(period < 0 ? 0 : period) {
    setVisible(false);
}

void Timer::setPeriod(int ms) {
    if (ms < 0) ms = 0;
    if (ms == period_) return;
    period_ = ms;
    changed();
}

// A period of 0 silences ticks without removing onTick, so setPeriod alone stops and restarts the
// timer.
void Timer::tick() {
    if (period_ > 0 && onTick) onTick();
}

}  // namespace tarvo::model
