#pragma once
// The pictures of the dialogs' icon buttons, status tabs and notes, under the
// numbers the dialogs know them by, so that one button looks the same wherever
// it appears. Pictures the style offers come from the style; the rest are drawn
// here.
// The strips of these icons for tree image lists (IconStrip) come with the image list.
#include "core/gui/TCImageList.h"

#include <QIcon>
#include <QImage>
#include <vector>

class QLabel;
class QWidget;

enum : int {
    kIconRemove = 267,
    kIconSave = 294,
    kIconBold = 360,
    kIconItalic = 361,
    kIconUnderline = 362,
    kIconMapOptionRemove = 1814,
    kIconMapOptionSave = 1815,
    kIconZoomOut = 1816,
    kIconZoomIn = 1817,
};

// The icon of that number in the widget's style; a null icon for a number not
// listed above.
QIcon ResourceIcon(int id, const QWidget* widget);

// The status images of a tab of a colour plane: 0 not usable (invalid or
// incompatible), 1 not judged yet, 2 usable. A null icon for other images.
enum : int { kTabStatusBad = 0, kTabStatusUnknown = 1, kTabStatusGood = 2 };
QIcon TabStatusIcon(int image);

// Puts the system's information icon on the picture beside a note.
void SetInformationIcon(QLabel* picture);
