// Column widths measured on what the columns show: a column is widened to its
// texts, never narrowed, and a flexible column takes what the others leave.
#include "platform/gui/ListColumns.h"

#include "platform_gui/WindowTestApp.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>
#include <QTreeWidget>
#include <cmath>
#include <gtest/gtest.h>

namespace {
namespace list_columns_test {

// The width a text needs in a cell of the list: its advance and the style's
// margin either side (the focus frame's, plus one).
int TextNeeds(const QTreeWidget& list, const QString& text)
{
    const int margin = list.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &list) + 1;
    return int(std::ceil(QFontMetricsF(list.font()).horizontalAdvance(text))) + 2 * margin;
}

TEST(ListColumns, ColumnsWidenToTheirTextsAndAWideColumnStaysAsItIs)
{
    guitest::App();
    QTreeWidget list;
    list.setColumnCount(2);
    list.setHeaderLabels({"A", "B"});
    list.setRootIsDecorated(false);
    const QString text = "Mon, Dec 14, 2026 and a good deal more text";
    auto* item = new QTreeWidgetItem(&list);
    item->setText(0, text);
    item->setText(1, text);
    const int needs = TextNeeds(list, text);
    struct Case {
        const char* name;
        int width;
        int expected; // -1: at least what the text needs
    } cases[] = {
        {"narrow", 40, -1},
        // A column the dialog made wide (the room a list leaves it) keeps that width.
        {"wide", needs + 160, needs + 160},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list.setColumnWidth(0, c.width);
        plat::FitColumnToContents(&list, 0);
        if (c.expected < 0)
            EXPECT_GE(list.columnWidth(0), needs);
        else
            EXPECT_EQ(list.columnWidth(0), c.expected);
    }
}

TEST(ListColumns, TheFlexibleColumnTakesTheRestButNeverLessThanItsText)
{
    guitest::App();
    QTreeWidget list;
    list.setColumnCount(3);
    list.setHeaderLabels({"", "Name", "Time"});
    list.setRootIsDecorated(false);
    list.header()->setStretchLastSection(false);
    auto* item = new QTreeWidgetItem(&list);
    item->setText(1, "noaa19_pass.dat");
    item->setText(2, "12:00:00");
    list.setColumnWidth(0, 40);
    list.setColumnWidth(2, 125);
    list.ensurePolished();
    const int scrollBar = list.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &list);
    const int frame = list.width() - list.contentsRect().width();
    const int needs = TextNeeds(list, "noaa19_pass.dat");
    // Room to spare: "Name" fills the list less its scroll bar's room, 460 pixels.
    list.resize(frame + scrollBar + 40 + 125 + 460, 200);
    plat::FillColumn(&list, 1);
    EXPECT_EQ(list.columnWidth(1), 460);
    EXPECT_EQ(list.columnWidth(2), 125);
    // Too little room: "Name" keeps what its text needs; the list scrolls sideways.
    list.resize(frame + scrollBar + 40 + 125 + 20, 200);
    plat::FillColumn(&list, 1);
    EXPECT_GE(list.columnWidth(1), needs);
    EXPECT_GE(plat::WidthForColumns(&list, 1), frame + scrollBar + 40 + 125 + needs);
}

} // namespace list_columns_test
} // namespace
