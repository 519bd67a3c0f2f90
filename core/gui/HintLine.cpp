/*
 * Keeps dialog layouts steady through a widget's size policy or a label's minimum width; null is
 * ignored.
 */
#include "core/gui/HintLine.h"

#include <QFontMetrics>
#include <QLabel>
#include <QSizePolicy>
#include <QString>
#include <QWidget>
#include <algorithm>

void ReserveHintLine(QWidget* hint)
{
    if (!hint)
        return;
    // This is a copy, so it must be set back.
    QSizePolicy policy = hint->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    hint->setSizePolicy(policy);
}

void FitLabelToTexts(QLabel* label, const std::vector<std::string>& texts)
{
    if (!label)
        return;
    int width = 0;
    for (const std::string& text : texts)
        width = std::max(width, label->fontMetrics().horizontalAdvance(QString::fromStdString(text)));
    // Margin and frame count on both sides: widest text 80, margin 1, no frame gives 84.
    label->setMinimumWidth(width + 2 * label->margin() + 2 * label->frameWidth() + 2);
}
