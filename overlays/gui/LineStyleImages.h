#pragma once
// Pictures of the three line styles and widths for the style and width
// choosers of the overlay, feature and range-ring editors, and the fillers of
// those choosers ("Solid", "Dash", "Dot"; "Thin", "Medium", "Thick").
#include <QIcon>

class QComboBox;

QIcon LineStyleIcon(int style);
QIcon LineWidthIcon(int width);
void FillLineStyleCombo(QComboBox* combo);
void FillLineWidthCombo(QComboBox* combo);
