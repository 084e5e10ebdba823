// Page control and list view of the platform stand-in. GUI thread only; owned by
// the form that holds them.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <QTreeView>

#include <deque>
#include <functional>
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

    // currentIndex (the active page) and the common properties.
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

    UnicodeString Caption() const { return caption_; }
    void SetCaption(const UnicodeString& caption);

    bool SetResourceProperty(const QString& name, const QVariant& value) override;

  private:
    UnicodeString caption_;
};

class TListItems;
class TListItem;

// The texts of a row's further columns, in column order.
class TListSubItems {
  public:
    explicit TListSubItems(TListItem* item) : item_(item) {}
    TListSubItems(const TListSubItems&) = delete;
    TListSubItems& operator=(const TListSubItems&) = delete;

    // Appends `text` as the next column's text; answers its index.
    int Add(const UnicodeString& text);
    int Count() const { return static_cast<int>(texts_.size()); }
    const UnicodeString& Strings(int index) const { return texts_.at(index); }

  private:
    TListItem* item_;
    QStringList texts_;
};

// One row of a list view: a caption (the first column), sub-items for the further
// columns, a check box and a data pointer the row never reads. Owned by its
// TListItems; its address holds until the items are cleared.
class TListItem {
  public:
    TListItem(TListItems* owner, int index) : owner_(owner), index_(index) {}
    TListItem(const TListItem&) = delete;
    TListItem& operator=(const TListItem&) = delete;

    int Index() const { return index_; }

    const UnicodeString& Caption() const { return caption_; }
    void SetCaption(const UnicodeString& caption);

    bool Checked() const { return checked_; }
    void SetChecked(bool checked);

    void* Data() const { return data_; }
    void SetData(void* data) { data_ = data; }

    TListSubItems* const SubItems = &subItems_;

  private:
    friend class TListSubItems;
    friend class TListItems;  // ticks every row at once
    void Changed(int column);

    TListItems* owner_;
    int index_;
    bool checked_ = false;
    void* data_ = nullptr;
    UnicodeString caption_;
    TListSubItems subItems_{this};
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

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    friend class TListItem;
    void RowChanged(int row, int column);

    std::deque<TListItem> rows_;
    QStringList columns_;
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

    // The height at which the list shows its header and `rows` whole rows, also
    // with a horizontal scroll bar.
    int MinimumHeightForRows(int rows) const;

    // ViewStyle ("vsReport" only), Checkboxes, RowSelect and the common properties.
    bool SetResourceProperty(const QString& name, const QVariant& value) override;
};
