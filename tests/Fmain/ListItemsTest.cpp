// The rows of a list view keep every text as given: texts of one byte per
// character and wider ones, empty ones, a text larger than the blocks they
// are packed in, a caption set after the sub-items, many rows.
#include <gtest/gtest.h>

#include <QString>

#include "support/Printers.h"
#include "vcl/ComCtrls.h"

namespace {

TEST(ListItems, RowsKeepTheirTexts) {
    TListItems items(nullptr);
    for (int column = 0; column < 4; ++column) items.AddColumn(QStringLiteral("c%1").arg(column));
    const QString large(300 * 1024, u'x');  // larger than a block of the store
    const struct {
        const char* Name;
        QString Caption;
        QStringList SubItems;
        bool CaptionLast;  // the caption set after the sub-items
    } kRows[] = {
        {"empty texts", "", {"", "", ""}, false},
        {"one byte each",
         "",
         {"Anna Berg", QString::fromUtf8("J\xc3\xb6rg \xc3\x96hman"), "WS-1"},
         false},
        {"wider",
         "",
         {QString::fromUtf8("\xc5\xa0\x61rlota \xc5\xbd\xc3\xa1k"), "x", "\xe2\x82\xac"},
         false},
        {"large", "c", {large, "after", large}, false},
        {"caption afterwards", QString::fromUtf8("\xc3\xa4\xe2\x82\xac"), {"a", "b"}, true},
        {"no sub-items", "only", {}, false},
    };
    for (int pass = 0; pass < 2; ++pass) {  // also after Clear
        for (const auto& row : kRows) {
            TListItem* item = items.Add();
            if (!row.CaptionLast) item->SetCaption(row.Caption);
            for (const QString& text : row.SubItems) item->SubItems->Add(text);
            if (row.CaptionLast) item->SetCaption(row.Caption);
        }
        // Many rows in between, so that the store moves on to further blocks.
        for (int i = 0; i < 20000; ++i) {
            TListItem* item = items.Add();
            item->SubItems->Add(QString::number(i));
            item->SubItems->Add(QStringLiteral("%1 \u20ac").arg(i));
        }
        for (int r = 0; r < static_cast<int>(std::size(kRows)); ++r) {
            SCOPED_TRACE(kRows[r].Name);
            const TListItem* item = items.Item(r);
            EXPECT_EQ(item->Caption(), kRows[r].Caption);
            ASSERT_EQ(item->SubItems->Count(), kRows[r].SubItems.size());
            for (int s = 0; s < item->SubItems->Count(); ++s) {
                EXPECT_EQ(item->SubItems->Strings(s), kRows[r].SubItems[s]);
                EXPECT_EQ(items.data(items.index(r, s + 1), Qt::DisplayRole).toString(),
                          kRows[r].SubItems[s]);
            }
            EXPECT_EQ(item->SubItems->Strings(item->SubItems->Count()), QString());
        }
        const TListItem* last = items.Item(items.Count() - 1);
        EXPECT_EQ(last->SubItems->Strings(0), "19999");
        EXPECT_EQ(last->SubItems->Strings(1), QStringLiteral("19999 \u20ac"));
        items.Clear();
        EXPECT_EQ(items.Count(), 0);
    }
}

}  // namespace
