#pragma once
// Widths of a list's columns measured on what they show. The widths the
// dialogs give their columns were measured for another system's font: a
// column takes at least what its texts need in the font it has here.
class QAbstractItemView;

namespace plat {

// The least width the column of a tree or table view needs to show whole its
// header's text and each cell's text, image and check box as the view draws
// them, and the control placed in a cell at its size hint plus cellMargin
// (the room the list leaves round its cell controls).
int ColumnContentWidth(const QAbstractItemView* view, int column, int cellMargin = 0);
// Widens the column to ColumnContentWidth where it is narrower; a column wide
// enough keeps its width. Answers by how much it widened.
int FitColumnToContents(QAbstractItemView* view, int column, int cellMargin = 0);

// The width the view needs to show every column whole: the others as wide as
// they are, the flexible column as wide as its content, and room kept for a
// vertical scroll bar, so that a long list needs no horizontal one.
int WidthForColumns(const QAbstractItemView* view, int flexibleColumn, int cellMargin = 0);
// Gives the flexible column what the other columns leave of the view's room
// (its client width less a vertical scroll bar's), never less than its content.
void FillColumn(QAbstractItemView* view, int flexibleColumn, int cellMargin = 0);
// Widens the view's window, once it has its size, by what the view lacks of
// WidthForColumns, as far as the work area of its monitor lets it, and lays the
// window out again. A window not sized yet is left to its size hint. Answers by
// how much the window grew.
int GrowWindowForColumns(QAbstractItemView* view, int flexibleColumn, int cellMargin = 0);

} // namespace plat
