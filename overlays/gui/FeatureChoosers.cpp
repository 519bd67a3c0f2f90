/*
 * Fills combo boxes and list views with stored features, feature types and marker symbols.
 * Features are inserted one at a time: the widget's present rows are read back as name and
 * picture, SortedFeatureRow picks the place, and the new row gets its own picture number so that
 * the next insertion can compare against it. The widgets themselves are thus the only state, and a
 * row without a picture number would be sorted wrongly.
 */
#include "overlays/gui/FeatureChoosers.h"

#include "overlays/gui/ChooserImages.h"

#include <QComboBox>
#include <QListWidget>
#include <algorithm>

namespace {

template <typename RowAt>
int InsertionRow(const CFeatureOverlaySummary& summary, int count, int firstRow, bool sorted, RowAt rowAt)
{
    if (!sorted)
        return count;
    // The rows are gathered afresh for each insertion, and those from firstRow on must already be
    // in order. A negative firstRow counts as 0; unsorted insertion skips all this and appends.
    std::vector<TFeatureRow> rows;
    rows.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        rows.push_back(rowAt(i));
    return int(SortedFeatureRow(rows, size_t(std::max(firstRow, 0)), summary));
}

} // namespace

int InsertIntoComboBox(const CFeatureOverlaySummary& summary, QComboBox* box, int firstRow, bool sorted, int data)
{
    if (!box)
        return -1;
    const int at = InsertionRow(summary, box->count(), firstRow, sorted, [box](int i) {
        return TFeatureRow{box->itemText(i).toStdString(), box->itemData(i, kPictureRole).toInt()};
    });
    const int picture = summary.GetPicture();
    // The last argument lands under Qt::UserRole; the picture number needs its own call because it
    // lives under another role.
    box->insertItem(at, FeaturePictureIcon(picture), QString::fromStdString(summary.m_name), data);
    box->setItemData(at, picture, kPictureRole);
    return at;
}

int InsertIntoList(const CFeatureOverlaySummary& summary, QListWidget* list, bool sorted, int data)
{
    if (!list)
        return -1;
    const int at = InsertionRow(summary, list->count(), 0, sorted, [list](int i) {
        const QListWidgetItem* item = list->item(i);
        return TFeatureRow{item->text().toStdString(), item->data(kPictureRole).toInt()};
    });
    auto* item = new QListWidgetItem(QString::fromStdString(summary.m_name));
    // Picture and data are set before the item enters the list, which owns it from then on.
    SetFeaturePicture(item, summary.GetPicture());
    item->setData(Qt::UserRole, data);
    list->insertItem(at, item);
    return at;
}

bool FillFeatureComboBox(QComboBox* box, const std::string& baseFolder, bool create, bool withNew)
{
    if (!box)
        return false;
    box->clear();
    std::vector<CFeatureOverlaySummary> list;
    if (!ListStoredFeatures(&list, baseFolder, create))
        return false;
    for (const CFeatureOverlaySummary& summary : list)
        InsertIntoComboBox(summary, box, 0, true, 0);
    // Added last, so that the sorted insertions above, which start at row 0, never compare with
    // it. A later insertion into such a box must pass 1 as firstRow to stay below it.
    if (withNew) {
        box->insertItem(0, FeaturePictureIcon(0), "(new)");
        box->setItemData(0, 0, kPictureRole);
    }
    return true;
}

bool FillFeatureList(QListWidget* list, const std::string& baseFolder, bool create)
{
    if (!list)
        return false;
    list->clear();
    std::vector<CFeatureOverlaySummary> stored;
    if (!ListStoredFeatures(&stored, baseFolder, create))
        return false;
    for (const CFeatureOverlaySummary& summary : stored)
        InsertIntoList(summary, list, true, 0);
    return true;
}

int FillFeatureTypeComboBox(QComboBox* box)
{
    if (!box)
        return 0;
    box->clear();
    const char* const types[] = {"Points", "Track"};
    for (int type = 0; type < 2; ++type) {
        // The picture is the type plus 1, since picture 0 belongs to "(new)": Track, type 1, shows
        // picture 2.
        box->addItem(FeaturePictureIcon(type + 1), types[type]);
        box->setItemData(type, type + 1, kPictureRole);
    }
    return 0;
}

bool FillMarkerSymbolComboBox(QComboBox* box, TComboRowValues* rowValues, bool lightning)
{
    if (!box)
        return false;
    box->clear();
    if (rowValues)
        rowValues->clear();
    bool all = true;
    for (const TChooserRow& row : MarkerSymbolRows(lightning)) {
        const int at = box->count();
        box->addItem(MarkerSymbolIcon(row.value), row.text);
        // A row that was not added is skipped, so the map's keys stay equal to the real row
        // indices.
        if (box->count() != at + 1) {
            all = false;
            continue;
        }
        box->setItemData(at, at, kPictureRole);
        if (rowValues)
            (*rowValues)[at] = row.value;
    }
    box->setIconSize(QSize(kPictureSize, kPictureSize));
    return all;
}
