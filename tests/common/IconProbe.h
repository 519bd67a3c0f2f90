#pragma once
// Whether a control shows a given picture: the two icons draw the same pixels
// at the small size the controls use.
#include <QIcon>
#include <QImage>
#include <QPixmap>

namespace testutil {

inline bool SameIcon(const QIcon& shown, const QIcon& expected)
{
    if (shown.isNull() || expected.isNull())
        return false;
    return shown.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32) ==
           expected.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace testutil
