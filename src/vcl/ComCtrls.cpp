/*
 * Provides a tabbed page container and a checkable, sortable list on top of Qt widgets. The page
 * container pairs each tab with the sheet at the same index, and a change of the current tab
 * decides which sheet is visible. In the list, a row holds only a place in its model's packed text
 * store. An edit writes to that store, saves the place it gets back and reports the changed cell,
 * which reaches the view through a sorting proxy. BeginUpdate and EndUpdate bracket bulk changes,
 * replacing the signals for single rows and cells with one model reset.
 */
#include "vcl/ComCtrls.h"

#include <QAction>
#include <QHeaderView>
#include <QKeySequence>
#include <QPainter>
#include <QSortFilterProxyModel>
#include <QStyle>
#include <QStyleOptionTabWidgetFrame>
#include <QStyleOptionViewItem>
#include <QTabBar>

#include <algorithm>
#include <cstring>

// ---- TPageControl ----------------------------------------------------------

namespace {
// The tab row's height is shared by PageRect, resizeEvent and paintEvent, so sheets, tab bar and
// frame stay in line when it changes.
constexpr int kTabRowHeight = 24;
constexpr int kPageBorder = 4;
}  // namespace

TPageControl::TPageControl(QWidget* parent)
    : QWidget(parent), TControl(this), tabs_(new QTabBar(this)) {
    // The bar draws no base line of its own, because paintEvent draws the frame that the tabs
    // stand on.
    tabs_->setDrawBase(false);
    tabs_->setExpanding(false);
    tabs_->setFocusPolicy(Qt::TabFocus);
    // Focus given to the page control lands on the tab bar, which takes it by Tab key only, not by
    // a click.
    setFocusProxy(tabs_);
    // Every switch goes through this signal: a click on a tab, StepPage, SetActivePage and Loaded
    // change only the bar's current index, and ShowPage follows.
    connect(tabs_, &QTabBar::currentChanged, this, [this](int index) { ShowPage(index); });
    // Shift+Tab may arrive as Key_Backtab or as Key_Tab with Shift, depending on the platform, so
    // the backward step is listed under both.
    const struct {
        QKeySequence Keys;
        int Step;
    } kPageKeys[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_Tab), 1},
        {QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), -1},
        {QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1},
    };
    for (const auto& pageKey : kPageKeys) {
        auto* action = new QAction(this);
        action->setShortcut(pageKey.Keys);
        // Window scope lets the keys work while the focus is in a control on a sheet or elsewhere
        // in the same window.
        action->setShortcutContext(Qt::WindowShortcut);
        // The step is copied out and captured by value, since the handler runs long after the key
        // table has gone out of scope.
        const int step = pageKey.Step;
        connect(action, &QAction::triggered, this, [this, step] { StepPage(step); });
        addAction(action);
    }
}

// Wraps at both ends. The second "+ count" is needed because % keeps the sign in C++: with 3
// pages, stepping -1 from page 0 gives -1 % 3 = -1, then -1 + 3 = 2, the last page; stepping 1
// from page 2 gives 3 % 3 = 0.
void TPageControl::StepPage(int step) {
    const int count = PageCount();
    if (count == 0 || !isEnabled()) return;
    tabs_->setCurrentIndex(((tabs_->currentIndex() + step) % count + count) % count);
}

// The area of a sheet inside a control of the given size: below the tab row, with a border at the
// left, right and bottom. A size of 200 by 100 gives x 4, y 24, width 192 and height 72; a control
// too small for its borders gives 0 rather than a negative extent.
QRect TPageControl::PageRect(const QSize& size) {
    return QRect(kPageBorder, kTabRowHeight, std::max(0, size.width() - 2 * kPageBorder),
                 std::max(0, size.height() - kTabRowHeight - kPageBorder));
}

void TPageControl::AddPage(TTabSheet* page) {
    page->setParent(this);
    page->setGeometry(PageRect(size()));
    // The sheet has to be in pages_ before its tab is added: the first tab becomes current at
    // once, and the signal runs ShowPage over pages_ from inside addTab.
    pages_.push_back(page);
    tabs_->addTab(page->caption_);
    // Adding a later tab leaves the current index alone and sends no signal, so visibility is set
    // here to keep the new sheet hidden behind the active one.
    ShowPage(tabs_->currentIndex());
}

// Null while there are no tabs, when the bar's index is -1. Otherwise the index is valid for
// pages_ too, as AddPage extends both together.
TTabSheet* TPageControl::ActivePage() const {
    const int index = tabs_->currentIndex();
    return index < 0 ? nullptr : pages_.at(static_cast<std::size_t>(index));
}

// A sheet that is not one of this control's pages leaves the active page as it is.
void TPageControl::SetActivePage(TTabSheet* page) {
    for (std::size_t i = 0; i < pages_.size(); ++i) {
        if (pages_[i] == page) tabs_->setCurrentIndex(static_cast<int>(i));
    }
}

void TPageControl::ShowPage(int index) {
    for (std::size_t i = 0; i < pages_.size(); ++i)
        pages_[i]->setVisible(static_cast<int>(i) == index);
}

bool TPageControl::SetResourceProperty(const QString& name, const QVariant& value) {
    if (name == u"currentIndex") {
        // Pages follow in the resource; the index is applied once they exist.
        resourceIndex_ = value.toInt();
        return true;
    }
    // The tab bar is what receives the focus, so it gets the accessible texts as well; the
    // property still goes on to TControl below.
    if (name == u"accessibleName") tabs_->setAccessibleName(value.toString());
    if (name == u"accessibleDescription") tabs_->setAccessibleDescription(value.toString());
    return TControl::SetResourceProperty(name, value);
}

// Applies the index that SetResourceProperty stored, so it must run after the sheets have been
// added. An index outside the pages is ignored and the current tab stays.
void TPageControl::Loaded() {
    if (resourceIndex_ >= 0 && resourceIndex_ < PageCount()) tabs_->setCurrentIndex(resourceIndex_);
}

void TPageControl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The bar starts 2 pixels down and is 22 high, so it ends exactly at kTabRowHeight, where the
    // sheets begin.
    tabs_->setGeometry(2, 2, std::max(0, width() - 4), kTabRowHeight - 2);
    for (TTabSheet* page : pages_) {
        page->setGeometry(PageRect(size()));
        ArrangeHidden(page);
    }
}

void TPageControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionTabWidgetFrame frame;
    frame.initFrom(this);
    // The frame starts 2 pixels above the end of the tab row, at y 22, so that the tabs overlap
    // its top edge and the active one joins it.
    frame.rect = QRect(0, kTabRowHeight - 2, width(), height() - kTabRowHeight + 2);
    frame.tabBarSize = tabs_->sizeHint();
    frame.tabBarRect = tabs_->geometry();
    frame.shape = QTabBar::RoundedNorth;
    style()->drawPrimitive(QStyle::PE_FrameTabWidget, &frame, &painter, this);
}

// ---- TTabSheet -------------------------------------------------------------

TTabSheet::TTabSheet(QWidget* parent) : QWidget(parent), TControl(this) {}

// The caption is kept in the sheet as well as on the tab: a sheet captioned before AddPage matches
// no page here, and AddPage then reads caption_ for the new tab.
void TTabSheet::SetCaption(const UnicodeString& caption) {
    caption_ = caption;
    if (auto* control = dynamic_cast<TPageControl*>(parentWidget())) {
        for (int i = 0; i < control->PageCount(); ++i) {
            if (control->Pages(i) == this) control->TabBar()->setTabText(i, caption);
        }
    }
}

bool TTabSheet::SetResourceProperty(const QString& name, const QVariant& value) {
    if (name == u"title") {
        SetCaption(value.toString());
        return true;
    }
    return TControl::SetResourceProperty(name, value);
}

// ---- TRowTexts -------------------------------------------------------------

namespace {

// The store grows by blocks of this size (a row larger than that gets a
// block of its own).
constexpr std::size_t kTextBlock = 256 * 1024;

// True when all characters fit in Latin-1 and can be kept in one byte each. An empty text counts
// as narrow.
bool IsNarrow(const UnicodeString& text) {
    for (const QChar c : text) {
        if (c.unicode() > 0xff) return false;
    }
    return true;
}

// A text's header: its length and whether it is kept wide, in 7-bit groups.
std::size_t HeaderLength(std::uint64_t header) {
    // Each byte carries 7 bits, so a text of up to 63 characters has a one-byte header (63 * 2 + 1
    // = 127), and 64 characters need two.
    std::size_t bytes = 1;
    while (header >= 0x80) {
        header >>= 7;
        ++bytes;
    }
    return bytes;
}

// The lowest bit marks a wide text and the length sits above it: 5 narrow characters give 10, 5
// wide ones give 11.
std::uint64_t HeaderOf(const UnicodeString& text, bool narrow) {
    return (static_cast<std::uint64_t>(text.size()) << 1) | (narrow ? 0 : 1);
}

// Reads the header at `at` and moves `at` past it (and past the byte that
// aligns wide characters).
std::uint64_t ReadHeader(const char*& at) {
    // The groups come lowest first, and a set top bit means that another follows. The bytes 0xC8
    // 0x01 give 0x48 + (1 << 7) = 200: a narrow text of 100 characters.
    std::uint64_t header = 0;
    int shift = 0;
    for (;;) {
        const auto byte = static_cast<unsigned char>(*at++);
        header |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
        if (byte < 0x80) break;
        shift += 7;
    }
    // The writer pads by the offset in the block, while this tests the address. The two agree only
    // because each block starts at an even address.
    if ((header & 1) != 0 && (reinterpret_cast<std::uintptr_t>(at) & 1) != 0) ++at;
    return header;
}

// A place packs the block's index into the upper 32 bits and the byte offset into the lower 32,
// the form Reserve builds.
std::size_t BlockOf(TRowTexts::TPlace place) {
    return static_cast<std::size_t>(place >> 32);
}
std::size_t OffsetOf(TRowTexts::TPlace place) {
    return static_cast<std::size_t>(place & 0xffffffffu);
}

}  // namespace

// The bytes Encode would write for the text at this offset; the two must stay in step. The offset
// matters for wide texts only: 3 wide characters take 1 + 1 + 6 = 8 bytes at offset 0, but 7 at
// offset 1, where the header already ends on an even offset.
std::size_t TRowTexts::EncodedLength(const UnicodeString& text, std::size_t offset) {
    const bool narrow = IsNarrow(text);
    const std::size_t header = HeaderLength(HeaderOf(text, narrow));
    const auto size = static_cast<std::size_t>(text.size());
    if (narrow) return header + size;
    return header + ((offset + header) & 1) + 2 * size;
}

// Writes the header, the padding if needed and the characters, and returns the offset just past
// them. It checks no bounds: the caller must have made sure that EncodedLength bytes fit.
std::size_t TRowTexts::Encode(const UnicodeString& text, char* block, std::size_t offset) {
    const bool narrow = IsNarrow(text);
    std::uint64_t header = HeaderOf(text, narrow);
    while (header >= 0x80) {
        block[offset++] = static_cast<char>((header & 0x7f) | 0x80);
        header >>= 7;
    }
    block[offset++] = static_cast<char>(header);
    if (narrow) {
        for (const QChar c : text) block[offset++] = static_cast<char>(c.unicode());
        return offset;
    }
    offset += offset & 1;  // the blocks are aligned: so are the characters
    const std::size_t bytes = 2 * static_cast<std::size_t>(text.size());
    std::memcpy(block + offset, text.constData(), bytes);
    return offset + bytes;
}

const char* TRowTexts::At(TPlace place) const {
    return blocks_[BlockOf(place)].get() + OffsetOf(place);
}

// Finds room for the bytes in the last block or in a new one, and returns where they would start.
// It does not advance used_; the caller does so by encoding. used_ counts in the last block only,
// so the rest of an earlier block stays unused once a new one is added. Blocks never move, as the
// vector holds only pointers to them.
TRowTexts::TPlace TRowTexts::Reserve(std::size_t bytes) {
    if (blocks_.empty() || used_ + bytes > sizes_.back()) {
        const std::size_t size = std::max(kTextBlock, bytes);
        blocks_.push_back(std::make_unique<char[]>(size));
        sizes_.push_back(size);
        used_ = 0;
    }
    return (static_cast<TPlace>(blocks_.size() - 1) << 32) | used_;
}

// A row's texts lie one after another without an index, so this steps over the earlier ones, and
// the cost grows with the index. Nothing marks the end of a row: the caller must pass an index
// below the row's count.
UnicodeString TRowTexts::Text(TPlace place, int index) const {
    const char* at = At(place);
    for (int i = 0;; ++i) {
        const std::uint64_t header = ReadHeader(at);
        const auto length = static_cast<qsizetype>(header >> 1);
        const bool wide = (header & 1) != 0;
        if (i == index) {
            if (!wide) return QString::fromLatin1(at, length);
            UnicodeString text(length, Qt::Uninitialized);
            std::memcpy(text.data(), at, 2 * static_cast<std::size_t>(length));
            return text;
        }
        at += wide ? 2 * length : length;
    }
}

// Adds a text to the row at `place`, which holds `count` texts so far, and returns the row's
// place, which the caller must store because it may have changed. A row without texts passes kNone
// and a count of 0.
TRowTexts::TPlace TRowTexts::Append(TPlace place, int count, const UnicodeString& text) {
    // The row written last ends exactly at used_, so its next text can go right behind it, as long
    // as the block has room. Filling rows one at a time therefore copies nothing.
    if (place != kNone && place == last_) {
        const std::size_t length = EncodedLength(text, used_);
        if (used_ + length <= sizes_.back()) {
            used_ = Encode(text, blocks_.back().get(), used_);
            return place;
        }
    }
    // The row's texts move to the end of the store (their old bytes stay
    // unused until the store is cleared).
    std::vector<UnicodeString> texts;
    for (int i = 0; i < count; ++i) texts.push_back(Text(place, i));
    texts.push_back(text);
    std::size_t bytes = 0;
    // The final offsets are not known yet, and a wide text may need a padding byte that it would
    // not need at offset 0: 64 wide characters take 130 bytes there, but 131 at an odd offset. The
    // extra byte for each text covers that.
    for (const UnicodeString& each : texts) bytes += EncodedLength(each, 0) + 1;  // + alignment
    const TPlace moved = Reserve(bytes);
    char* block = blocks_.back().get();
    for (const UnicodeString& each : texts) used_ = Encode(each, block, used_);
    last_ = moved;
    return moved;
}

// Writes the whole row anew at the end of the store, since a new text may differ in length from
// the old one. The first Append starts from kNone and makes the row the last one, so the others
// normally follow in place. Each call leaves the old bytes unused until Clear, so frequent
// replacing makes the store grow.
TRowTexts::TPlace TRowTexts::Replace(TPlace place, int count, int index,
                                     const UnicodeString& text) {
    std::vector<UnicodeString> texts;
    for (int i = 0; i < count; ++i) texts.push_back(i == index ? text : Text(place, i));
    TPlace moved = kNone;
    for (int i = 0; i < count; ++i) moved = Append(moved, i, texts[static_cast<std::size_t>(i)]);
    return moved;
}

// Every place handed out before is invalid afterwards, so the rows that hold places must be
// dropped along with the texts.
void TRowTexts::Clear() {
    blocks_.clear();
    sizes_.clear();
    used_ = 0;
    last_ = kNone;
}

// ---- TListItem -------------------------------------------------------------

int TListSubItems::Add(const UnicodeString& text) {
    TListItem& item = *item_;
    TRowTexts& texts = item.owner_->texts_;
    // Text 0 of a row is its caption and sub-item i is text i + 1, so a sub-item cannot be stored
    // before a caption exists.
    if (item.count_ == 0) {  // the caption first, empty
        item.texts_ = texts.Append(item.texts_, 0, UnicodeString());
        item.count_ = 1;
    }
    item.texts_ = texts.Append(item.texts_, item.count_, text);
    ++item.count_;
    item.Changed(item.count_ - 1);
    // The count includes the caption: after the first sub-item it is 2, and the index returned is
    // 0.
    return item.count_ - 2;
}

int TListSubItems::Count() const {
    // A row without any text has a count of 0, which would give -1 here.
    return std::max(0, item_->count_ - 1);
}

// An index out of range gives an empty text, so a row with fewer sub-items than the list has
// columns shows blank cells.
UnicodeString TListSubItems::Strings(int index) const {
    if (index < 0 || index >= Count()) return UnicodeString();
    return item_->owner_->texts_.Text(item_->texts_, index + 1);
}

UnicodeString TListItem::Caption() const {
    return count_ == 0 ? UnicodeString() : owner_->texts_.Text(texts_, 0);
}

// The first caption is simply appended; a later one rewrites all of the row's texts through
// Replace.
void TListItem::SetCaption(const UnicodeString& caption) {
    if (count_ == 0) {
        texts_ = owner_->texts_.Append(texts_, 0, caption);
        count_ = 1;
    } else {
        texts_ = owner_->texts_.Replace(texts_, count_, 0, caption);
    }
    Changed(0);
}

void TListItem::SetChecked(bool checked) {
    checked_ = checked ? 1 : 0;
    Changed(0);
}

void TListItem::Changed(int column) {
    owner_->RowChanged(Index(), column);
}

namespace {

// The text a row shows in `column`: its caption, or a sub-item's text.
UnicodeString TextOf(const TListItem& item, int column) {
    return column == 0 ? item.Caption() : item.SubItems->Strings(column - 1);
}

}  // namespace

// ---- TListItems ------------------------------------------------------------

TListItems::TListItems(QObject* parent) : QAbstractTableModel(parent) {}

// The row is announced while still empty. Its caption and sub-items, set through the returned
// item, reach the view by RowChanged, or by the reset in EndUpdate during an update.
TListItem* TListItems::Add() {
    const int row = Count();
    if (updateCount_ == 0) beginInsertRows(QModelIndex(), row, row);
    TListItem& item = rows_.emplace_back(this, row);
    if (updateCount_ == 0) endInsertRows();
    return &item;
}

void TListItems::Clear() {
    if (updateCount_ == 0) beginResetModel();
    // Rows and texts go together, as the rows' places point into the store. Shrinking gives the
    // rows' memory back too, which clear() alone would keep.
    rows_.clear();
    rows_.shrink_to_fit();
    texts_.Clear();
    if (updateCount_ == 0) endResetModel();
}

// Calls nest: only the outermost pair begins and ends the reset. In between, adding, clearing and
// changing rows send no signals of their own.
void TListItems::BeginUpdate() {
    if (updateCount_++ == 0) beginResetModel();
}

void TListItems::EndUpdate() {
    // A call without a matching BeginUpdate is ignored, so the count cannot go below zero.
    if (updateCount_ > 0 && --updateCount_ == 0) endResetModel();
}

void TListItems::SetAllChecked(bool checked) {
    // Without rows there is no last index to name in the signal below.
    if (rows_.empty()) return;
    for (TListItem& item : rows_) item.checked_ = checked ? 1 : 0;
    if (updateCount_ == 0) {
        // One signal covers the whole column, where SetChecked on each row would send one per row.
        emit dataChanged(index(0, 0), index(Count() - 1, 0), {Qt::CheckStateRole});
    }
}

void TListItems::AddColumn(const UnicodeString& caption) {
    const int column = static_cast<int>(columns_.size());
    beginInsertColumns(QModelIndex(), column, column);
    columns_.append(caption);
    endInsertColumns();
}

// The name is for a column whose caption is empty; headerData gives it out only then. The list of
// names is extended with empty ones just up to this column, so it may be shorter than columns_.
void TListItems::SetColumnAccessibleName(int column, const UnicodeString& name) {
    if (column < 0 || column >= columns_.size()) return;
    while (columnNames_.size() <= column) columnNames_.append(UnicodeString());
    columnNames_[column] = name;
}

void TListItems::RowChanged(int row, int column) {
    // During an update the closing reset covers the change. A text beyond the last column is
    // stored all the same, but has no cell to report.
    if (updateCount_ > 0 || column >= columnCount()) return;
    const QModelIndex changed = index(row, column);
    emit dataChanged(changed, changed);
}

int TListItems::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Count();
}

int TListItems::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant TListItems::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= Count()) return {};
    const TListItem& item = rows_[static_cast<std::size_t>(index.row())];
    const int column = index.column();
    if (role == Qt::DisplayRole) {
        return TextOf(item, column);
    }
    if (role == Qt::CheckStateRole && column == 0 && Checkboxes) {
        return item.Checked() ? Qt::Checked : Qt::Unchecked;
    }
    return {};
}

bool TListItems::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Only the check box in column 0 can be edited through the model. Returning false tells the
    // view that nothing was changed.
    if (role != Qt::CheckStateRole || !Checkboxes || index.column() != 0 ||
        index.row() >= Count()) {
        return false;
    }
    // Anything other than Qt::Checked, a partial check included, clears the box. SetChecked sends
    // the dataChanged signal.
    Item(index.row())->SetChecked(value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags TListItems::flags(const QModelIndex& index) const {
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.column() == 0 && Checkboxes) flags |= Qt::ItemIsUserCheckable;
    return flags;
}

QVariant TListItems::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section >= columns_.size()) return {};
    if (role == Qt::InitialSortOrderRole) return Qt::AscendingOrder;  // a first click
    if (role == Qt::AccessibleTextRole && columns_.at(section).isEmpty() &&
        section < columnNames_.size()) {
        return columnNames_.at(section);
    }
    if (role != Qt::DisplayRole) return {};
    return columns_.at(section);
}

// ---- TListView -------------------------------------------------------------

namespace {

// The order a list view shows: Items sorted by the view's OnCompare. Stable,
// so equal rows keep Items' order.
class TListSortProxy : public QSortFilterProxyModel {
  public:
    explicit TListSortProxy(TListView* view) : QSortFilterProxyModel(view), view_(view) {}

    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::AccessibleTextRole && view_->OnAccessibleName && index.isValid()) {
            // The index counts rows in the order shown, so it is mapped back before it is used to
            // look up an item in Items.
            const QModelIndex source = mapToSource(index);
            if (source.row() < view_->Items->Count()) {
                const UnicodeString name =
                    view_->OnAccessibleName(*view_->Items->Item(source.row()), source.column());
                // An empty name falls through to the model's own answer.
                if (!name.isEmpty()) return name;
            }
        }
        return QSortFilterProxyModel::data(index, role);
    }

  protected:
    // Both indexes belong to the source model, so their rows can be used on Items directly. Only a
    // negative order counts as less; equal rows are less in neither direction, which the stable
    // sort relies on.
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override {
        const TListItem& a = *view_->Items->Item(left.row());
        const TListItem& b = *view_->Items->Item(right.row());
        const int column = left.column();
        const int order = view_->OnCompare ? view_->OnCompare(a, b, column)
                                           : TListView::CompareTexts(a, b, column);
        return order < 0;
    }

  private:
    TListView* view_;
};

}  // namespace

// In the first column the check state comes before the text: in ascending order an unchecked "b"
// stands before a checked "a". Texts compare by the user's locale, not by character codes.
int TListView::CompareTexts(const TListItem& a, const TListItem& b, int column) {
    if (column == 0 && a.Checked() != b.Checked()) return a.Checked() ? 1 : -1;
    return QString::localeAwareCompare(TextOf(a, column), TextOf(b, column));
}

bool TListView::AnyChecked() const {
    for (int i = 0; i < Items->Count(); ++i) {
        if (Items->Item(i)->Checked()) return true;
    }
    return false;
}

int TListView::MinimumHeightForRows(int rows) const {
    // A row's height as the view's delegate measures one: a line of text with
    // a check box, in the view's style.
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.features |= QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasCheckIndicator;
    option.text = QStringLiteral("Xg");
    const int row =
        style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this).height();
    // A narrow list scrolls its columns sideways: room for that scroll bar too.
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    // For example, a header of 24, 5 rows of 20, a scroll bar of 16 and a frame of 1 give 24 + 100
    // + 16 + 2 = 142 pixels.
    return header()->sizeHint().height() + rows * row + scrollBar + 2 * frameWidth();
}

TListView::TListView(QWidget* parent)
    : QTreeView(parent), TControl(this), Items(new TListItems(this)) {
    auto* sorted = new TListSortProxy(this);
    sorted->setSourceModel(Items);
    // Changed rows are sorted again at once, so checking a box can move its row while the list is
    // sorted by the first column.
    sorted->setDynamicSortFilter(true);
    setModel(sorted);
    // No sort until a header is clicked: the rows in Items' order.
    header()->setSortIndicator(-1, Qt::AscendingOrder);
    // Turning sorting on sorts at once by the header's current indicator, so the indicator has to
    // be cleared before this call.
    setSortingEnabled(true);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);  // keeps long lists fast: no per-row measuring
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    // This rules out text editors only; check boxes still react to clicks, through setData.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
    header()->setSectionResizeMode(QHeaderView::Interactive);
}

void TListView::AddColumn(const UnicodeString& caption, int width) {
    Items->AddColumn(caption);
    // The width can be set only once the column exists. The new column is the last one, and the
    // proxy keeps the columns in the model's order.
    setColumnWidth(Items->columnCount() - 1, width);
}

bool TListView::SetResourceProperty(const QString& name, const QVariant& value) {
    if (name == u"ViewStyle") {
        // The report style is the only one supported and needs no setup; another value raises an
        // exception rather than showing a different layout than the resource asks for.
        if (value.toString() != u"vsReport") {
            throw Exception(
                QStringLiteral("Unsupported list view style: %1").arg(value.toString()));
        }
    } else if (name == u"Checkboxes") {
        Items->Checkboxes = value.toBool();
    } else if (name == u"RowSelect") {
        setSelectionBehavior(value.toBool() ? QAbstractItemView::SelectRows
                                            : QAbstractItemView::SelectItems);
    } else {
        return TControl::SetResourceProperty(name, value);
    }
    return true;
}
