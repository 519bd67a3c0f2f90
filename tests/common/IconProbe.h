#pragma once
// Whether a control shows a given picture: the two icons draw the same pixels
// at the small size the controls use.
#include "controls/ResourceIcons.h"

#include <QAbstractButton>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QWidget>

namespace testutil {

inline bool SameIcon(const QIcon& shown, const QIcon& expected)
{
    if (shown.isNull() || expected.isNull())
        return false;
    return shown.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32) ==
           expected.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
}

// The window's zoom buttons, known by their tool tips, show the zoom pictures
// and no text.
inline bool ShowsZoomPictures(const QWidget* window)
{
    const struct {
        const char* tip;
        int icon;
    } zooms[] = {{"Zoom out", kIconZoomOut}, {"Zoom in", kIconZoomIn}};
    for (const auto& zoom : zooms) {
        int found = 0;
        for (const QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
            if (b->toolTip() != zoom.tip)
                continue;
            ++found;
            if (!b->text().isEmpty() || !SameIcon(b->icon(), ResourceIcon(zoom.icon, b)))
                return false;
        }
        if (found != 1)
            return false;
    }
    return true;
}

} // namespace testutil
