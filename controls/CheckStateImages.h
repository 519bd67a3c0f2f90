#pragma once
// Lists whose check boxes are the program's own check images rather than the
// style's boxes, so that every list with check boxes looks the same.
#include <QImage>
#include <QPixmap>
#include <vector>

class QAbstractItemView;

// Makes the view draw the check box of each of its items with the image of
// the item's check state: 0 clear, 1 ticked, 2 mixed. The box takes the
// images' size, and a click or a key toggles it where its image is drawn,
// as it toggled the style's box. FALSE without a view or with fewer than
// three images.
bool SetCheckStateImages(QAbstractItemView* view, const std::vector<QPixmap>& images);
// The images a view draws its check boxes with; null when it draws the style's.
const std::vector<QPixmap>* GetCheckStateImages(const QAbstractItemView* view);

// The check images of the program's lists (15 x 14, made by
// CSettingsDlg::CreateCheckImageLists) given to the view; the small images of
// the check column's header, when asked for, the first of them a tick.
bool SetListCheckImages(QAbstractItemView* view, std::vector<QPixmap>* smallImages = nullptr);

// The strip of small images (7 pixels wide, magenta transparent) of the check
// columns' headers: a tick.
QImage CheckColumnStrip();

// Check images of the given height whose boxes stand at the given top: the
// style's boxes, or without visual styles the classic ones.
bool CreateCheckStateImages(int height, int top, std::vector<QPixmap>* images);
