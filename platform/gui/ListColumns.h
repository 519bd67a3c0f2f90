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

} // namespace plat
