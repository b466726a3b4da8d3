#pragma once
// Control models: the state of each control of a window, and nothing else. A front end renders
// them and forwards the user's actions to the event methods (click, userEdit, ...); the window
// that owns a control fills its handlers. Every change notifies the one observer, the renderer.
// Models live on the user-interface thread only.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarvo::model {

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
};

// Key codes the windows look at (the values the desktop uses for them).
constexpr int kKeyTab = 9;
constexpr int kKeyEnter = 13;

enum class ControlKind {
    Label,
    Button,
    EditBox,
    CheckBox,
    RadioButton,
    ComboBox,
    ReportList,
    TabControl,
    PictureBox,
    Menu,
    Timer,
};

class Window;
class TabControl;

class Control {
public:
    using Observer = std::function<void(const Control&)>;

    Control(Window& owner, ControlKind kind, std::string name, Rect geometry);
    virtual ~Control() = default;
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    ControlKind kind() const { return kind_; }
    const std::string& name() const { return name_; }
    Window& window() const { return owner_; }

    Rect geometry() const { return geometry_; }
    void setGeometry(Rect r);
    bool visible() const { return visible_; }
    void setVisible(bool v);
    bool enabled() const { return enabled_; }
    void setEnabled(bool e);

    // A control that sits on one page of a tab control; the geometry stays window-relative.
    void placeOnPage(const TabControl& tab, int page);
    const TabControl* tab() const { return tab_; }
    int tabPage() const { return tabPage_; }
    // Visible and, when on a tab page, that page is the current one.
    bool shown() const;

    // The one observer (the renderer); replaces any earlier one.
    void setObserver(Observer o) { observer_ = std::move(o); }

protected:
    void changed() const;

private:
    Window& owner_;
    ControlKind kind_;
    std::string name_;
    Rect geometry_;
    bool visible_ = true;
    bool enabled_ = true;
    const TabControl* tab_ = nullptr;
    int tabPage_ = 0;
    Observer observer_;
};

class Label final : public Control {
public:
    Label(Window& owner, std::string name, Rect geometry, std::string text = {});
    const std::string& text() const { return text_; }
    void setText(std::string text);

private:
    std::string text_;
};

class Button final : public Control {
public:
    Button(Window& owner, std::string name, Rect geometry, std::string caption = {});
    const std::string& caption() const { return caption_; }
    void setCaption(std::string caption);
    // The user clicked it. A disabled button ignores clicks.
    void click();

    std::function<void()> onClick;

private:
    std::string caption_;
};

class EditBox final : public Control {
public:
    EditBox(Window& owner, std::string name, Rect geometry, std::string text = {});
    const std::string& text() const { return text_; }
    // A write by the program: fires onChanged like the user's typing does, so that variables
    // mirroring the box stay equal to its content whoever wrote it.
    void setText(std::string text);
    // The user changed the content.
    void userEdit(std::string text) { setText(std::move(text)); }
    bool masked() const { return masked_; }
    void setMasked(bool masked);

    // Focus events arrive through the window (Window::setFocus).
    void focusGained();
    void focusLost();
    // A key pressed while the box has the focus; true when the handler took it.
    bool keyPressed(int key);

    std::function<void()> onChanged;
    std::function<void()> onFocusGained;
    std::function<void()> onFocusLost;
    std::function<bool(int key)> onKey;

private:
    std::string text_;
    bool masked_ = false;
};

class CheckBox final : public Control {
public:
    CheckBox(Window& owner, std::string name, Rect geometry, std::string caption = {});
    const std::string& caption() const { return caption_; }
    bool checked() const { return checked_; }
    // A write by the program; runs no handler.
    void setChecked(bool checked);
    // The user clicked it: toggles, then runs onClick.
    void click();

    std::function<void()> onClick;

private:
    std::string caption_;
    bool checked_ = false;
};

class RadioButton final : public Control {
public:
    RadioButton(Window& owner, std::string name, Rect geometry, std::string caption,
                std::string tag, int group = 0);
    const std::string& caption() const { return caption_; }
    const std::string& tag() const { return tag_; }
    int group() const { return group_; }
    bool checked() const { return checked_; }
    // A write by the program; checking one clears the others of its group. Runs no handler.
    void setChecked(bool checked);
    // The user clicked it: checks it, then runs onClick.
    void click();

    std::function<void()> onClick;

private:
    std::string caption_;
    std::string tag_;
    int group_;
    bool checked_ = false;
};

struct ComboItem {
    std::string text;
    int32_t data = 0;
};

class ComboBox final : public Control {
public:
    ComboBox(Window& owner, std::string name, Rect geometry);
    const std::vector<ComboItem>& items() const { return items_; }
    void clear();
    void addItem(std::string text, int32_t data);
    int currentIndex() const { return current_; }
    // A write by the program; runs no handler. Out of range selects nothing (-1).
    void setCurrentIndex(int index);
    int32_t itemData(int index) const;

    // The user picked an item: selects it, then runs onSelectionChanged(index).
    void userSelect(int index);
    void click();

    std::function<void(int index)> onSelectionChanged;
    std::function<void()> onClick;

private:
    std::vector<ComboItem> items_;
    int current_ = -1;
};

struct ListColumn {
    std::string title;
    int width = 0;
};

// Icon handles of images kept in the program, for ListRow::icon.
inline constexpr int32_t kIconSelection = 1;  // the orange lightning bolt of the selected row

struct ListRow {
    std::vector<std::string> cells;  // one per column; missing cells read as empty
    int32_t data = 0;
    int32_t icon = 0;    // 0: no icon in column 0; else an icon handle of the window
    uint32_t color = 0;  // 0xAARRGGBB text colour; 0 keeps the list's own
};

// What the last notification of a report list changed, so a renderer can update only that.
struct ListChange {
    enum Kind { Reset, Columns, RowsInserted, RowChanged, Selection };
    Kind kind = Reset;
    int first = 0;
    int count = 0;
};

class ReportList final : public Control {
public:
    ReportList(Window& owner, std::string name, Rect geometry);

    const std::vector<ListColumn>& columns() const { return columns_; }
    void addColumn(std::string title, int width);
    void clearColumns();

    size_t rowCount() const { return rows_.size(); }
    const ListRow& row(size_t i) const { return rows_[i]; }
    const std::string& cell(size_t row, size_t column) const;
    int addRow(ListRow row);
    void setRows(std::vector<ListRow> rows);
    void clearRows();
    void setCell(size_t row, size_t column, std::string text);
    void setRowIcon(size_t row, int32_t icon);
    void setRowColor(size_t row, uint32_t color);
    int32_t rowData(size_t row) const { return row < rows_.size() ? rows_[row].data : 0; }
    int rowHeight() const { return rowHeight_; }
    void setRowHeight(int h);

    int selectedRow() const { return selected_; }
    void setSelectedRow(int row);

    // Many writes at once: one reset notification at the end instead of one per write.
    void beginUpdate() { ++batch_; }
    void endUpdate();

    const ListChange& lastChange() const { return change_; }

    // The user clicked a row (-1: below the rows) with the left or the right button.
    void rowClicked(int row);
    void rowRightClicked(int row);

    std::function<void(int row)> onRowClicked;
    std::function<void(int row)> onRowRightClicked;

private:
    void notify(ListChange c);

    std::vector<ListColumn> columns_;
    std::vector<ListRow> rows_;
    int rowHeight_ = 0;
    int selected_ = -1;
    int batch_ = 0;
    bool batchDirty_ = false;
    ListChange change_;
};

class TabControl final : public Control {
public:
    TabControl(Window& owner, std::string name, Rect geometry, std::vector<std::string> pages,
               bool tabsShown = true);
    const std::vector<std::string>& pages() const { return pages_; }
    bool tabsShown() const { return tabsShown_; }
    int currentPage() const { return current_; }
    // Shows the page; controls placed on pages show or hide with it.
    void setCurrentPage(int page);
    // The user picked a page tab.
    void userSelect(int page);

    std::function<void(int page)> onPageChanged;

private:
    std::vector<std::string> pages_;
    bool tabsShown_;
    int current_ = 0;
};

class PictureBox final : public Control {
public:
    PictureBox(Window& owner, std::string name, Rect geometry, std::string image = {});
    // Name of an image kept in the program.
    const std::string& image() const { return image_; }
    void setImage(std::string image);

private:
    std::string image_;
};

struct MenuItem {
    std::string caption;  // empty: a separator
    bool enabled = true;
    std::function<void()> onTriggered;
    bool separator() const { return caption.empty(); }
};

// A pop-up menu: not placed on the window; `popup` asks the front end to open it at the pointer.
class Menu final : public Control {
public:
    Menu(Window& owner, std::string name, std::vector<std::string> captions);
    const std::vector<MenuItem>& items() const { return items_; }
    int indexOf(const std::string& caption) const;
    void setItemEnabled(int index, bool enabled);
    void setItemCaption(int index, std::string caption);
    void setHandler(int index, std::function<void()> handler);
    bool itemEnabled(int index) const;

    // How many times the program asked to open it; the front end opens it once per request.
    int popupRequests() const { return popups_; }
    void popup();
    // The user chose an item; disabled items and separators do nothing.
    void trigger(int index);

private:
    std::vector<MenuItem> items_;
    int popups_ = 0;
};

// A window timer: ticks every `period` ms while the period is not 0.
class Timer final : public Control {
public:
    Timer(Window& owner, std::string name, int period = 0);
    int period() const { return period_; }
    void setPeriod(int ms);
    // One tick (from the front end's clock, or a test); nothing while stopped.
    void tick();

    std::function<void()> onTick;

private:
    int period_;
};

}  // namespace tarvo::model
