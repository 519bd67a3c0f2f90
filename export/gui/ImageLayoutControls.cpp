/*
 * Builds the shared widgets and moves a CPrintExportSettings into and out of them. Both build
 * methods must run before StartPreview, which fills the edits and sets the navigation flag and
 * image size that TakeShownLayout, ShowLayout and UpdateStates depend on. After that, clicks and
 * preview reports go through the dialog's TransferFromControls, with m_controlsReady holding back
 * reports that come too early. The area is kept as edges in the settings but shown as left, top,
 * width and height, so ShowArea and AreaFromEdits convert between the two.
 */
#include "export/gui/ImageLayoutControls.h"

#include "core/gui/ScriptableDialog.h"
#include "documents/ImageDoc.h"
#include "export/PrintExportSettings.h"
#include "navigation/Navigation.h"
#include "platform/base/Format.h"
#include "shell/AppSettings.h"
#include "shell/OstrelApp.h"
#include "views/ImageView.h"
#include "views/OstrelImageControl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <cstdlib>

namespace {

// The degree sign is spelled as its UTF-8 bytes. ShowLayout finds an entry by building the same
// text from the number, and ReadLayout reads the leading digits back, so entries must stay whole
// numbers followed directly by the sign.
const char* const kFrequencies[] = {"1\xC2\xB0",  "2\xC2\xB0",  "5\xC2\xB0",
                                    "10\xC2\xB0", "15\xC2\xB0", "20\xC2\xB0"};

} // namespace

int CImageLayoutControls::TextToInt(const QLineEdit* edit)
{
    // atoi stops at the first character that is not a digit, so "12 px" gives 12, and an empty
    // edit cannot be told from one holding 0.
    return std::atoi(edit->text().toUtf8().constData());
}

CImageLayoutControls::TColumns CImageLayoutControls::BuildColumns()
{
    // Giving the dialog as parent installs this as its layout, and a widget takes only one, so
    // this is to be called once per dialog.
    auto* top = new QHBoxLayout(m_dialog);
    TColumns columns{new QVBoxLayout, new QVBoxLayout};
    top->addLayout(columns.choices, 0);
    top->addLayout(columns.preview, 1);
    return columns;
}

void CImageLayoutControls::BuildChoices(QVBoxLayout* column)
{
    QWidget* owner = m_dialog;
    auto* areaBox = new QGroupBox("Area", owner);
    auto* areaGrid = new QGridLayout(areaBox);
    m_wholeImage = new QCheckBox("Whole image", areaBox);
    areaGrid->addWidget(m_wholeImage, 0, 0, 1, 4);
    const char* areaNames[4] = {"Left:", "Top:", "Width:", "Height:"};
    // Two pairs to a row: for i = 3 the label goes to row 2, column 2, and the edit to column 3.
    // The order left, top, width, height is relied on wherever m_area is indexed.
    for (int i = 0; i < 4; ++i) {
        m_areaLabels[i] = new QLabel(areaNames[i], areaBox);
        m_area[i] = new QLineEdit(areaBox);
        m_area[i]->setMaximumWidth(70);
        areaGrid->addWidget(m_areaLabels[i], 1 + i / 2, (i % 2) * 2);
        areaGrid->addWidget(m_area[i], 1 + i / 2, (i % 2) * 2 + 1);
    }
    column->addWidget(areaBox);

    auto* includeBox = new QGroupBox("Include", owner);
    auto* includeGrid = new QGridLayout(includeBox);
    m_title = new QCheckBox("Title", includeBox);
    m_information = new QCheckBox("Information", includeBox);
    includeGrid->addWidget(m_title, 0, 0);
    includeGrid->addWidget(m_information, 0, 1);
    // Same order as the Decoration enum and the arrays in ShowLayout and ReadLayout; a change in
    // one place must be made in all.
    const char* decorationNames[kDecorations] = {"Map overlays",   "Station position", "Points features",
                                                 "Track features", "Range rings",      "Lightning"};
    for (int i = 0; i < kDecorations; ++i) {
        m_decorations[i] = new QCheckBox(decorationNames[i], includeBox);
        includeGrid->addWidget(m_decorations[i], 1 + i / 2, i % 2);
    }
    m_legends = new QCheckBox("Lat/lon legends", includeBox);
    m_frequencyLabel = new QLabel("Frequency:", includeBox);
    m_frequency = new QComboBox(includeBox);
    for (const char* f : kFrequencies)
        m_frequency->addItem(QString::fromUtf8(f));
    // Row 4 is the first free one: the six decorations take rows 1 to 3 in pairs.
    includeGrid->addWidget(m_legends, 4, 0);
    auto* frequencyRow = new QHBoxLayout;
    frequencyRow->addWidget(m_frequencyLabel);
    frequencyRow->addWidget(m_frequency);
    includeGrid->addLayout(frequencyRow, 4, 1);
    column->addWidget(includeBox);

    // The clicked signal comes from the user only, so the setChecked calls in ShowLayout do not
    // run the handler.
    QObject::connect(m_wholeImage, &QCheckBox::clicked, m_dialog, [this] { OnWholeImage(); });
    // Only the height edit is connected, so a preview report that rewrites all four edits causes
    // at most one read-back. With the whole image chosen the edits just display its size and
    // nothing is read.
    QObject::connect(m_area[3], &QLineEdit::textChanged, m_dialog, [this] {
        if (m_controlsReady && !m_wholeImage->isChecked()) {
            m_dialog->TransferFromControls();
            m_dialog->UpdateControlStates();
        }
    });
    QObject::connect(m_legends, &QCheckBox::clicked, m_dialog, [this] {
        m_dialog->TransferFromControls();
        m_dialog->UpdateControlStates();
    });
}

void CImageLayoutControls::BuildPreview(QVBoxLayout* column)
{
    QWidget* owner = m_dialog;
    m_preview = new COSTRELImageControl(owner);
    m_preview->setMinimumSize(320, 280);
    column->addWidget(m_preview, 1);
    auto* below = new QHBoxLayout;
    m_showOverlays = new QCheckBox("Show overlays", owner);
    m_position = new QLabel(owner);
    m_position->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    below->addWidget(m_showOverlays);
    below->addWidget(m_position, 1);
    column->addLayout(below);
    // The preview reports its cursor into these; they stay hidden.
    m_cursorX = new QLineEdit(owner);
    m_cursorY = new QLineEdit(owner);
    m_cursorX->hide();
    m_cursorY->hide();
}

void CImageLayoutControls::StartPreview(const COstrelApp* app, CImageDoc* doc, CImageView* view,
                                        bool displayOverlays)
{
    m_preview->CreateControl(app ? app->m_temporaryPath : std::string(), nullptr, nullptr);
    m_preview->SetBackgroundColour(plat::RGB(64, 64, 64), false);

    // Fixed here for the life of the preview: it later decides which boxes may be ticked and
    // whether Navigation may be dereferenced.
    m_navigated = doc && doc->Definition.Navigation && doc->Definition.Navigation->IsValid();
    COSTRELImageControl* source = view ? view->GetControl() : nullptr;
    if (source && source->GetTiledImage()) {
        m_preview->SetTiledImage(source->GetTiledImage(), false, true, false, false);
        // The size that counts as the whole image in ShowLayout and OnWholeImage. Without an image
        // it stays 0 x 0.
        m_imageWidth = source->GetImageWidth();
        m_imageHeight = source->GetImageHeight();
        m_preview->ZoomToFit(false);
    }
    if (m_navigated && source) {
        if (source->GetMetafileOverlay())
            m_preview->SetMetafileOverlay(source->GetMetafileOverlay(), false, displayOverlays, false);
        m_preview->SetOverlayOffset(-doc->NavigationOffsetX, -doc->NavigationOffsetY, false);
        m_preview->SetReport(m_cursorX, 9, "%d", false);
        m_preview->SetReport(m_cursorY, 10, "%d", false);
    }
    // Items 4 to 7 go to left, top, width and height in turn, whether or not the image is
    // navigated.
    for (int i = 0; i < 4; ++i)
        m_preview->SetReport(m_area[i], 4 + i, "%d", true);
}

void CImageLayoutControls::FitPreview()
{
    // A resize may arrive before the preview is built or started, hence both tests.
    if (m_preview && m_preview->IsActive())
        m_preview->ZoomToFit(true);
}

void CImageLayoutControls::TakeShownLayout(const COstrelApp* app, const CImageDoc* doc, CImageView* view,
                                           CPrintExportSettings& l) const
{
    // Without the application object the decoration flags keep the values they came with. Area,
    // title and information are not touched in either case.
    if (app) {
        l.m_mapOverlays = app->m_autoOverlay != 0;
        l.m_stationPosition = app->m_autoStation != 0;
        l.m_pointFeatures = app->m_pointsFeaturesVisible != 0;
        l.m_trackFeatures = app->m_trackFeaturesVisible != 0;
        l.m_rangeRings = app->m_rangeRingsVisible != 0;
        l.m_lightning = app->m_lightningVisible != 0;
        l.m_latLonLegends = app->m_latLonLegendsVisible != 0;
    }
    const COSTRELImageControl* source = view ? view->GetControl() : nullptr;
    if (m_navigated && doc && source) {
        // Whether overlay bytes are held says nothing of whose grid they were drawn with.
        const double spacing =
            doc->Definition.OwnOverlays ? doc->Definition.Overlays.m_majorSpacing : source->GetLegendSpacing();
        // The fraction is cut off: 10.0 becomes 10 and selects its entry, while 2.5 becomes 2.
        l.m_legendsFrequency = int(spacing);
    }
}

void CImageLayoutControls::ShowArea(const plat::WinRect& area)
{
    const int values[4] = {area.left, area.top, area.Width(), area.Height()};
    for (int i = 0; i < 4; ++i) {
        // Keeps setText on the height from firing its textChanged handler, which would read the
        // controls back in the middle of an update.
        const QSignalBlocker block(m_area[i]);
        m_area[i]->setText(QString::number(values[i]));
    }
}

plat::WinRect CImageLayoutControls::AreaFromEdits() const
{
    const int left = TextToInt(m_area[0]), top = TextToInt(m_area[1]);
    // The inverse of ShowArea: 100, 50, 200, 150 in the edits give the edges 100, 50, 300, 200.
    return {left, top, left + TextToInt(m_area[2]), top + TextToInt(m_area[3])};
}

void CImageLayoutControls::ShowLayout(const CPrintExportSettings& l)
{
    const plat::WinRect area{l.m_left, l.m_top, l.m_right, l.m_bottom};
    const plat::WinRect whole{0, 0, m_imageWidth, m_imageHeight};
    // A stored rectangle that happens to cover the full image is shown as whole even if its flag
    // is off.
    const bool isWhole = l.m_wholeImage || area == whole;
    m_wholeImage->setChecked(isWhole);
    ShowArea(isWhole ? whole : area);
    // Keeps the stored rectangle, not the displayed one, so that unticking "Whole image" can bring
    // it back.
    m_lastArea = area;
    m_title->setChecked(l.m_title);
    m_information->setChecked(l.m_information);
    const bool values[kDecorations] = {l.m_mapOverlays,   l.m_stationPosition, l.m_pointFeatures,
                                       l.m_trackFeatures, l.m_rangeRings,      l.m_lightning};
    // Without navigation the boxes are cleared whatever the settings say, and the next ReadLayout
    // stores them as off.
    for (int i = 0; i < kDecorations; ++i)
        m_decorations[i]->setChecked(m_navigated && values[i]);
    m_legends->setChecked(m_navigated && l.m_latLonLegends);
    // A number that is not in the list gives index -1 and so no selection: 10 finds the fourth
    // entry, 7 finds none and is read back as 0.
    m_frequency->setCurrentIndex(
        m_frequency->findText(QString::fromUtf8(plat::Format("%d\xC2\xB0", l.m_legendsFrequency).c_str()),
                              Qt::MatchExactly | Qt::MatchCaseSensitive));
}

void CImageLayoutControls::ReadLayout(CPrintExportSettings& l) const
{
    l.m_wholeImage = m_wholeImage->isChecked();
    // With the whole image chosen the edits hold its full size, so the stored edges then cover the
    // full image too.
    const plat::WinRect area = AreaFromEdits();
    l.m_left = area.left;
    l.m_top = area.top;
    l.m_right = area.right;
    l.m_bottom = area.bottom;
    l.m_title = m_title->isChecked();
    l.m_information = m_information->isChecked();
    // Pointers, so the loop writes straight into the settings; the order must match that of the
    // check boxes.
    bool* flags[kDecorations] = {&l.m_mapOverlays,   &l.m_stationPosition, &l.m_pointFeatures,
                                 &l.m_trackFeatures, &l.m_rangeRings,      &l.m_lightning};
    for (int i = 0; i < kDecorations; ++i)
        *flags[i] = m_decorations[i]->isChecked();
    l.m_latLonLegends = m_legends->isChecked();
    l.m_legendsFrequency =
        m_frequency->currentIndex() >= 0 ? std::atoi(m_frequency->currentText().toUtf8().constData()) : 0;
}

void CImageLayoutControls::UpdateStates()
{
    const bool whole = m_wholeImage->isChecked();
    for (int i = 0; i < 4; ++i) {
        m_areaLabels[i]->setEnabled(!whole);
        m_area[i]->setEnabled(!whole);
    }
    for (QCheckBox* b : m_decorations)
        b->setEnabled(m_navigated);
    m_legends->setEnabled(m_navigated);
    m_frequencyLabel->setEnabled(m_navigated && m_legends->isChecked());
    m_frequency->setEnabled(m_navigated && m_legends->isChecked());
}

bool CImageLayoutControls::AreaChosen() const
{
    // Left and top are not tested. The whole image counts as chosen whatever its size.
    return m_wholeImage->isChecked() || (TextToInt(m_area[2]) > 0 && TextToInt(m_area[3]) > 0);
}

// Runs after the box has changed, so isChecked gives the new state while the edits still hold the
// old area. The rectangle is saved when the box is ticked and restored when it is unticked.
void CImageLayoutControls::OnWholeImage()
{
    m_dialog->TransferFromControls();
    if (m_wholeImage->isChecked()) {
        // Must be taken before the preview's selection is cleared and ShowArea overwrites the
        // edits. ShowArea comes last in both branches because the preview reports its selection
        // into the same edits.
        m_lastArea = AreaFromEdits();
        m_preview->SetMode(0);
        m_preview->ClearSelection(true);
        ShowArea({0, 0, m_imageWidth, m_imageHeight});
    } else {
        m_preview->SetSelectionRect(m_lastArea, true);
        m_preview->SetMode(1);
        ShowArea(m_lastArea);
    }
    // The first transfer saw the old area; this one stores the new one before the control states
    // are worked out.
    m_dialog->TransferFromControls();
    m_dialog->UpdateControlStates();
}

void CImageLayoutControls::OnCursorPosition(CImageDoc* doc)
{
    if (!m_controlsReady)
        return;
    m_dialog->TransferFromControls();
    // Cleared up front, so every early return below leaves the read-out blank instead of showing
    // an old position.
    m_position->clear();
    // Empty edits are tested as text because TextToInt would turn them into pixel 0. m_navigated
    // guards the Navigation pointer used next, so doc must be the document StartPreview was given.
    if (m_cursorX->text().isEmpty() || m_cursorY->text().isEmpty() || !m_navigated || !doc)
        return;
    double lat = 0, lon = 0;
    // A pixel without a position on the earth leaves the read-out blank.
    if (!doc->Definition.Navigation->ImageToLatLon(TextToInt(m_cursorX), TextToInt(m_cursorY), &lat, &lon))
        return;
    const COstrelApp* app = GetOstrelApp();
    const int style = app ? app->m_positionFormat : 1;
    m_position->setText(QString::fromUtf8(plat::Format("Lat: %s, Lon: %s", FormatLatitude(lat, style).c_str(),
                                                       FormatLongitude(lon, style).c_str())
                                              .c_str()));
}
