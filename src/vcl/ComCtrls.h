// Page control and list view of the platform stand-in. GUI thread only; owned by
// the form that holds them.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <QTreeView>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "vcl/Controls.h"

class QTabBar;
class TTabSheet;

// Pages with a row of tabs. The page area is the control less 4 pixels at the
// left, right and bottom and 24 at the top (the tab row), so a page's size
// follows from the control's. Anywhere in its window, Ctrl+Tab and Ctrl+PgDn
// show the next page, Ctrl+Shift+Tab and Ctrl+PgUp the previous one, wrapping
// around at either end.
class TPageControl : public QWidget, public TControl {
  public:
    explicit TPageControl(QWidget* parent);

    void AddPage(TTabSheet* page);
    int PageCount() const { return static_cast<int>(pages_.size()); }
    TTabSheet* Pages(int index) const { return pages_.at(static_cast<std::size_t>(index)); }

    TTabSheet* ActivePage() const;
    void SetActivePage(TTabSheet* page);

    // The tab row, which takes the focus for the control.
    QTabBar* TabBar() const { return tabs_; }
    // Where pages go for a control of `size`.
    static QRect PageRect(const QSize& size);

    // currentIndex (the active page) and the common properties; the names for
    // assistive technology are the tab row's, which takes the focus.
    bool SetResourceProperty(const QString& name, const QVariant& value) override;
    void Loaded() override;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void ShowPage(int index);
    void StepPage(int step);

    QTabBar* tabs_;
    std::vector<TTabSheet*> pages_;
    int resourceIndex_ = 0;  // the active page the resource names
};

// One page of a TPageControl; its caption is the tab's text.
class TTabSheet : public QWidget, public TControl {
  public:
    explicit TTabSheet(QWidget* parent);

    // The text the tab shows, without the access key's marker.
    UnicodeString Caption() const { return WithoutAccessKey(caption_); }
    // `caption` may mark its access key with '&' (Alt with it shows the page).
    void SetCaption(const UnicodeString& caption);

    bool SetResourceProperty(const QString& name, const QVariant& value) override;

  private:
    friend class TPageControl;  // shows caption_ on the tab, its access key marked
    UnicodeString caption_;
};

class TListItems;
class TListItem;

// The texts of a row's further columns, in column order. A part of its row:
// `item->SubItems->Add(text)` appends to that row.
class TListSubItems {
  public:
    explicit TListSubItems(TListItem* item) : item_(item) {}
    TListSubItems(const TListSubItems&) = delete;
    TListSubItems& operator=(const TListSubItems&) = delete;

    TListSubItems* operator->() { return this; }
    const TListSubItems* operator->() const { return this; }

    // Appends `text` as the next column's text; answers its index.
    int Add(const UnicodeString& text);
    int Count() const;
    UnicodeString Strings(int index) const;

  private:
    TListItem* item_;
};

// The texts of the rows of one TListItems, packed: each row's caption and
// sub-items one after the other in large blocks, a text of characters below
// 256 one byte per character, any other two. A list keeps no
// allocation of its own per text (a list of a million rows would otherwise
// spend most of its memory on them).
class TRowTexts {
  public:
    // Where a row's texts begin; kNone: the row has none yet.
    using TPlace = std::uint64_t;
    static constexpr TPlace kNone = ~TPlace{0};

    // Appends `text` to the `count` texts of the row at `place`, which then
    // moves when the row's texts do not end the store; answers the new place.
    TPlace Append(TPlace place, int count, const UnicodeString& text);
    // Replaces text `index` of the `count` texts at `place` (index < count).
    TPlace Replace(TPlace place, int count, int index, const UnicodeString& text);
    // Text `index` of the row's texts at `place`.
    UnicodeString Text(TPlace place, int index) const;
    void Clear();

  private:
    const char* At(TPlace place) const;
    // The bytes of `count` texts at `at`, one after the other.
    static std::size_t Length(const char* at, int count);
    // Room for `bytes` bytes at the end of the store: where they go.
    TPlace Reserve(std::size_t bytes);
    static std::size_t EncodedLength(const UnicodeString& text, std::size_t offset);
    static std::size_t Encode(const UnicodeString& text, char* to, std::size_t offset);

    std::vector<std::unique_ptr<char[]>> blocks_;
    std::vector<std::size_t> sizes_;  // the size of each block
    std::size_t used_ = 0;            // bytes used in the last block
    TPlace last_ = kNone;             // the row whose texts end the store
};

// One row of a list view: a caption (the first column), sub-items for the further
// columns, a check box and a data pointer the row never reads. Owned by its
// TListItems; its address holds until the items are cleared.
class TListItem {
  public:
    TListItem(TListItems* owner, int index)
        : owner_(owner), index_(static_cast<std::uint32_t>(index)), checked_(0) {}
    TListItem(const TListItem&) = delete;
    TListItem& operator=(const TListItem&) = delete;

    int Index() const { return static_cast<int>(index_); }

    UnicodeString Caption() const;
    void SetCaption(const UnicodeString& caption);

    bool Checked() const { return checked_ != 0; }
    void SetChecked(bool checked);

    void* Data() const { return data_; }
    void SetData(void* data) { data_ = data; }

    TListSubItems SubItems{this};

  private:
    friend class TListSubItems;
    friend class TListItems;  // ticks every row at once
    void Changed(int column);

    TListItems* owner_;
    void* data_ = nullptr;
    TRowTexts::TPlace texts_ = TRowTexts::kNone;  // the caption, then the sub-items
    std::uint32_t index_ : 31;
    std::uint32_t checked_ : 1;
    std::uint16_t count_ = 0;  // texts stored: 0, or 1 + the sub-items
};

// The rows of a list view and the model the view shows. Between BeginUpdate and
// EndUpdate (which nest) the view is not told of single changes and is redrawn
// once at the end, so filling many rows costs one redraw.
class TListItems : public QAbstractTableModel {
  public:
    explicit TListItems(QObject* parent);

    TListItem* Add();
    void Clear();
    int Count() const { return static_cast<int>(rows_.size()); }
    TListItem* Item(int index) { return &rows_.at(static_cast<std::size_t>(index)); }

    void BeginUpdate();
    void EndUpdate();

    // Ticks (or unticks) every row; the view is told once, not once per row.
    void SetAllChecked(bool checked);

    // Column captions; the first column holds the caption and, with check boxes,
    // the row's check box.
    void AddColumn(const UnicodeString& caption);
    bool Checkboxes = false;
    // What assistive technology reads for the header of `column` when its
    // caption is empty (a column of check boxes).
    void SetColumnAccessibleName(int column, const UnicodeString& name);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    friend class TListItem;
    friend class TListSubItems;
    void RowChanged(int row, int column);

    std::deque<TListItem> rows_;
    TRowTexts texts_;
    QStringList columns_;
    QStringList columnNames_;  // for assistive technology; empty: the caption
    int updateCount_ = 0;
};

// A list in report style: a header with column captions, one line per item,
// check boxes in the first column, whole rows selected. Rows are held by a model
// (Items), not by widgets, so a list of 100,000 rows fills and scrolls quickly.
//
// A click on a column's header shows the rows sorted by that column, a second
// click in reverse. Sorting changes only the order shown: Items keep their
// order, indices, ticks and data, and a list filled again is shown in the same
// sort. Until a header is clicked the rows are shown in Items' order.
class TListView : public QTreeView, public TControl {
  public:
    explicit TListView(QWidget* parent);

    TListItems* const Items;

    void AddColumn(const UnicodeString& caption, int width);

    // How two rows compare when sorted by `column`: negative when `a` goes
    // first, positive when `b` does, zero when equal (their order is kept).
    // Unset: CompareTexts.
    using TCompareEvent = std::function<int(const TListItem& a, const TListItem& b, int column)>;
    TCompareEvent OnCompare;
    // By the column's text in the user's locale; the first column by tick
    // (unticked first), then by caption.
    static int CompareTexts(const TListItem& a, const TListItem& b, int column);

    // The name assistive technology reads for a row's cell in `column`, for
    // cells whose text does not say it (a tick cell shows none: "Remove the
    // lock of ..."). Unset, or answering an empty text: the cell's text.
    using TCellNameEvent = std::function<UnicodeString(const TListItem& item, int column)>;
    TCellNameEvent OnAccessibleName;

    // True when a row is ticked.
    bool AnyChecked() const;

    // The height at which the list shows its header and `rows` whole rows, also
    // with a horizontal scroll bar.
    int MinimumHeightForRows(int rows) const;

    // ViewStyle ("vsReport" only), Checkboxes, RowSelect and the common properties.
    bool SetResourceProperty(const QString& name, const QVariant& value) override;
};
