/*
 * Shows distance, bearing and pixel values along a line drawn on an image, together with a graph
 * of its raw, calibrated and product values. Binding a view and calling Rebuild turns the line
 * into graphs; UpdateGraphs then decides which are visible and works out the axes, and
 * ShowPointValues fills in the figures for one point. The current point travels through the
 * graph's slider, which writes its index to a hidden edit field whose change triggers the readout.
 * The graph pointers are good only until the next BuildGraphs or DestroyWindow. The user's choices
 * are read from the registry when the window is set up and written back when it is destroyed.
 */
#include "processing/gui/ProfilerDlg.h"

#include "calibration/CalibrationUtil.h"
#include "controls/CompassControl.h"
#include "controls/GraphControl.h"
#include "core/Registry.h"
#include "documents/ImageDoc.h"
#include "platform/base/Format.h"
#include "platform/gui/Message.h"
#include "platform/gui/Window.h"
#include "processing/FormulaPalette.h"
#include "processing/PixelInfo.h"
#include "processing/Profile.h"
#include "processing/gui/PlaneBitmaps.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "shell/PlacementMemory.h"
#include "views/ImageView.h"
#include "views/OstrelImageControl.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

// Holds both the settings and the remembered window position, so the two share one key and their
// value names must not collide.
const std::string kProfilerKey = std::string(kStickyThingsKey) + "\\Profiler";

const plat::COLORREF kGreyPlane = PlaneBitmapColour(kBitmapGreyPlane);
const plat::COLORREF kPlaneColours[3] = {PlaneBitmapColour(kBitmapRedPlane),
                                         PlaneBitmapColour(kBitmapGreenPlane),
                                         PlaneBitmapColour(kBitmapBluePlane)};
const plat::COLORREF kProductColour = PlaneBitmapColour(kBitmapProductPlane);

// Raw and calibrated graphs alternate: planes 0, 1 and 2 have their raw graphs at 0, 2 and 4 and
// their calibrated ones at 1, 3 and 5. BuildGraphs relies on this when it gets the plane back with
// g / 2, and its list of names follows the same order.
int RawGraph(int plane)
{
    return 2 * plane;
}
int CalibratedGraph(int plane)
{
    return 2 * plane + 1;
}

// The two limits mean something only once any is set; until then their zeros are no measured
// values.
struct Range {
    double minimum = 0, maximum = 0;
    bool any = false;
};

// Takes the limits from the valid points alone, since invalid ones are stored with a y of 0 that
// would pull the range down to zero. A missing graph or one without valid points gives any =
// false.
Range GraphRange(const CGraph* graph)
{
    Range r;
    if (!graph)
        return r;
    for (const CGraphPoint& p : graph->points) {
        if (!p.valid)
            continue;
        // The first valid point sets both limits outright. With 240 and 250 the minimum stays 240
        // instead of the initial 0.
        r.minimum = r.any ? std::min(r.minimum, p.y) : p.y;
        r.maximum = r.any ? std::max(r.maximum, p.y) : p.y;
        r.any = true;
    }
    return r;
}

} // namespace

// ---------------------------------------------------------------- settings

CSettings& CProfilerDlgSettings::CopyFrom(const CSettings& other)
{
    // Settings of another type, or this same object, leave the fields as they are.
    if (const auto* o = dynamic_cast<const CProfilerDlgSettings*>(&other); o && o != this) {
        m_values = o->m_values;
        m_autoScale = o->m_autoScale;
        std::copy(std::begin(o->m_planes), std::end(o->m_planes), std::begin(m_planes));
        m_product = o->m_product;
    }
    return *this;
}

void CProfilerDlgSettings::SetDefaults()
{
    m_values = 1;
    m_autoScale = 1;
    m_planes[0] = m_planes[1] = m_planes[2] = 1;
    m_product = 1;
}

bool CProfilerDlgSettings::ReadRegistry(HKEY root, const std::string& keyPath, bool reset, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    // Defaults are applied only once the key is open, so a failed open leaves the fields unchanged
    // even when a reset was asked for.
    if (reset)
        SetDefaults();
    // Older versions kept the scaling choice directly under the sticky key.
    HKEY old = nullptr;
    if (plat::RegOpenKey(root, kStickyThingsKey, &old) == plat::ERROR_SUCCESS) {
        const char* name = "Scale profiles automatically";
        uint32_t v = 0;
        // The old value is taken before the loop below, so it acts as the default there and an
        // "Auto scale Y axis" value already in the new key still wins.
        if (RegistryValueExists(&old, name) && ReadRegistryDword(&old, name, &v, uint32_t(m_autoScale)) == 0) {
            m_autoScale = v != 0;
            // Deleting it after a successful read makes this a one-time move; otherwise the old
            // choice would be picked up again at each read.
            DeleteRegistryValue(&old, name);
        }
        plat::RegCloseKey(old);
    }
    struct Value {
        const char* name;
        int* value;
        bool flag;
    } values[] = {{"Values", &m_values, false},   {"Auto scale Y axis", &m_autoScale, true},
                  {"Red", &m_planes[0], true},    {"Green", &m_planes[1], true},
                  {"Blue", &m_planes[2], true},   {"Product", &m_product, true}};
    // Each field's present value is handed in as the default for its own read. Flags are brought
    // to 0 or 1, so a stored 7 becomes 1, while "Values" keeps its number as a signed integer.
    for (const Value& v : values) {
        uint32_t n = uint32_t(*v.value);
        ReadRegistryDword(&key, v.name, &n, n);
        *v.value = v.flag ? int(n != 0) : int(int32_t(n));
    }
    CloseKey(key, openKey);
    return true;
}

bool CProfilerDlgSettings::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    bool ok = true;
    for (const auto& [name, value] : {std::pair{"Values", m_values}, std::pair{"Auto scale Y axis", m_autoScale},
                                      std::pair{"Red", m_planes[0]}, std::pair{"Green", m_planes[1]},
                                      std::pair{"Blue", m_planes[2]}, std::pair{"Product", m_product}}) {
        const uint32_t v = uint32_t(value);
        // A failed write clears ok but does not end the loop, so the remaining values are still
        // written.
        ok &= WriteRegistryDword(&key, name, &v) == 0;
    }
    CloseKey(key, openKey);
    return ok;
}

// ---------------------------------------------------------------- window

CProfilerDlg::CProfilerDlg(QWidget* parent) : CStickyDlg(kTemplateId, parent), m_frame(parent)
{
    setWindowTitle("Distance, bearing and profile");
    setWindowFlags(Qt::Tool);
    // The window colour, not the face colour, under the graph and every control.
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    auto* top = new QVBoxLayout(this);
    m_graph = new CGraphControl(this);
    m_graph->setObjectName("1240");
    m_graph->setMinimumSize(360, 200);
    top->addWidget(m_graph, 1);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel("Values:", this), 0, 0);
    m_raw = new QRadioButton("Raw", this);
    m_calibrated = new QRadioButton("Calibrated", this);
    grid->addWidget(m_raw, 0, 1);
    grid->addWidget(m_calibrated, 0, 2);
    m_autoScale = new QCheckBox("Scale y-axis automatically", this);
    grid->addWidget(m_autoScale, 0, 3, 1, 3);

    grid->addWidget(new QLabel("Distance:", this), 1, 0, Qt::AlignTop);
    m_distance = new QLabel("-", this);
    grid->addWidget(m_distance, 1, 1, 3, 2, Qt::AlignTop);
    grid->addWidget(new QLabel("Bearing:", this), 4, 0, Qt::AlignTop);
    m_compass = new CCompassControl(this);
    m_compass->setFixedSize(56, 56);
    grid->addWidget(m_compass, 4, 1, Qt::AlignTop);
    m_bearing = new QLabel("-", this);
    grid->addWidget(m_bearing, 4, 2, Qt::AlignTop);

    grid->addWidget(new QLabel("Planes:", this), 1, 3);
    for (int i = 0; i < 4; ++i) {
        m_icons[i] = new QLabel(this);
        m_planeBoxes[i] = new QCheckBox(this);
        m_values[i] = new QLabel("-", this);
        // Index 3 is the product throughout the four-element arrays; the planes take rows 1 to 3
        // and the product row 4.
        const int row = i < 3 ? 1 + i : 4;
        grid->addWidget(m_icons[i], row, 4);
        grid->addWidget(m_planeBoxes[i], row, 5);
        grid->addWidget(m_values[i], row, 6);
        // The clicked signal comes from the user and not from setChecked, so Rebuild and
        // UpdateGraphs can set the boxes without calling back into OnPlaneBox.
        connect(m_planeBoxes[i], &QCheckBox::clicked, this, [this, i] { OnPlaneBox(i); });
    }
    m_productLabel = new QLabel("Product:", this);
    grid->addWidget(m_productLabel, 4, 3);
    // Icon 0 is left out here because it depends on the image: Rebuild gives it the red or the
    // grey swatch.
    m_icons[3]->setPixmap(PlaneBitmap(kBitmapProductPlane));
    m_icons[1]->setPixmap(PlaneBitmap(kBitmapGreenPlane));
    m_icons[2]->setPixmap(PlaneBitmap(kBitmapBluePlane));
    grid->setColumnStretch(6, 1);
    top->addLayout(grid);

    // The graph's slider writes its point index here.
    m_sliderEdit = new QLineEdit(this);
    m_sliderEdit->setObjectName("1244");
    // The field is never shown; it only carries the slider's index to the textChanged handler
    // below.
    m_sliderEdit->hide();

    for (QRadioButton* b : {m_raw, m_calibrated})
        connect(b, &QRadioButton::clicked, this, [this] {
            // The choice goes into the settings first, because Rebuild sets the radio buttons from
            // there and would otherwise bring back the earlier one.
            TransferFromControls();
            UpdateGraphs();
        });
    connect(m_autoScale, &QCheckBox::clicked, this, [this] {
        TransferFromControls();
        UpdateGraphs();
    });
    // textChanged is silent when the same text is set again, which is why Rebuild and UpdateGraphs
    // also call ShowPointValues directly. Text that is no number reads as index 0.
    connect(m_sliderEdit, &QLineEdit::textChanged, this,
            [this](const QString& text) { ShowPointValues(std::atoi(text.toStdString().c_str())); });
}

CProfilerDlg::~CProfilerDlg()
{
    // Done here while the child controls still exist, since DestroyWindow reads them for saving
    // and QWidget's own destructor deletes them afterwards.
    if (HasWindow())
        DestroyWindow();
}

CImageDoc* CProfilerDlg::Document() const
{
    return m_view ? m_view->GetDocument() : nullptr;
}

CProfile* CProfilerDlg::Profile() const
{
    // Taken from the view at every use: the control replaces and drops its line at will.
    return m_view && m_view->GetControl() ? m_view->GetControl()->GetProfile() : nullptr;
}

int CProfilerDlg::TemperatureUnits() const
{
    const COstrelApp* app = GetOstrelApp();
    return app ? app->m_temperatureUnits : 0;
}

// Accepts only an image view that has a document; any other view, or null, leaves the dialog
// unbound. Document and Profile then answer null, and the display falls back to dashes and an
// empty graph.
void CProfilerDlg::Bind(plat::View* view)
{
    auto* imageView = dynamic_cast<CImageView*>(view);
    m_view = imageView && imageView->GetDocument() ? imageView : nullptr;
}

void CProfilerDlg::Show(plat::View* view)
{
    Bind(view);
    bool opened = false;
    if (!HasWindow()) {
        if (!Create(m_frame))
            return;
        opened = true;
    } else {
        // InitControls ends with a Rebuild of its own, so only a window that is already open needs
        // one here for the newly bound view.
        Rebuild();
    }
    show();
    // A remembered placement, and wherever the user has since moved the
    // window, hold; only a window with no place of its own starts beside the
    // image rather than over it.
    if (opened && !m_placementRemembered)
        PlaceBesideView();
    raise();
    activateWindow();
}

// Tries the right, the left and then the lower side of the image's frame and takes the first place
// that lies wholly on the screen. A window that does not overlap the image is left where it is.
void CProfilerDlg::PlaceBesideView()
{
    QWidget* frame = m_view ? static_cast<QWidget*>(m_view->GetParentFrame()) : nullptr;
    if (!frame)
        return;
    const QRect image(frame->mapToGlobal(QPoint(0, 0)), frame->size());
    const QRect window = frameGeometry();
    if (!window.intersects(image))
        return;
    const QScreen* screen = frame->screen();
    // Without a screen the area spanned by the image and the window serves as the limit.
    const QRect room = screen ? screen->availableGeometry() : QRect(image.united(window));
    const int gap = 8;
    // The candidates are corners of the outer frame, while move() takes a position as pos()
    // reports it; the offset converts one into the other.
    const QPoint offset = pos() - window.topLeft();
    // QRect::right() is the last pixel inside, hence the + 1. An image at x = 100 that is 800 wide
    // has right() = 899, so the window starts at 908 and pixels 900 to 907 stay free.
    const QRect candidates[] = {
        QRect(QPoint(image.right() + 1 + gap, image.top()), window.size()),
        QRect(QPoint(image.left() - gap - window.width(), image.top()), window.size()),
        QRect(QPoint(image.left(), image.bottom() + 1 + gap), window.size()),
    };
    for (const QRect& c : candidates)
        if (room.contains(c)) {
            move(c.topLeft() + offset);
            return;
        }
    // No side has room: the right side, kept on the screen.
    QRect c = candidates[0];
    // On a screen whose last column is 1919, a window 400 wide starts at 1520 at the furthest. It
    // may then cover part of the image.
    c.moveLeft(std::min(c.left(), room.right() + 1 - c.width()));
    // The lower limit is applied first and the top of the room last, so a window taller than the
    // room keeps its title bar on the screen and runs off the bottom instead.
    c.moveTop(std::max(room.top(), std::min(c.top(), room.bottom() + 1 - c.height())));
    move(c.topLeft() + offset);
}

// Does nothing while the window is closed, not even the binding; Show binds the view itself when
// it opens the window.
void CProfilerDlg::Update(plat::View* view)
{
    if (!HasWindow())
        return;
    Bind(view);
    Rebuild();
}

void CProfilerDlg::DetachAndClose(bool removeProfile)
{
    if (removeProfile && m_view && m_view->GetControl())
        m_view->GetControl()->DeleteProfile(true);
    // Cleared before OnCancel, which deletes the line of a bound view. This is what lets a caller
    // close the window with removeProfile false and keep the line.
    m_view = nullptr;
    OnCancel();
}

void CProfilerDlg::Refresh(int x, int y)
{
    // Handling the waiting messages can close the window or unbind the view, so the checks must
    // come after this call.
    plat::PumpWindowMessages(0);
    if (!HasWindow() || !m_view || !m_view->GetControl() || !m_slider)
        return;
    const int index = m_view->GetControl()->HitTestProfileAt(x, y);
    // A negative index means that no point of the line was hit; the slider then stays on its last
    // point.
    if (index < 0)
        return;
    // Only the slider is moved. Its text reaches the hidden field, and that change brings up the
    // values for the point.
    m_graph->SetReadoutSliderValue(m_slider, index, true, false, true);
}

void CProfilerDlg::OnCancel()
{
    // With the last document gone, profile mode has nothing left to draw on.
    if (COstrelApp* app = GetOstrelApp(); app && app->GetMainFrame())
        app->GetMainFrame()->ResetMouseModeIfNoDocuments();
    // The line is deleted while the view is still bound, and the view is let go before the window
    // is destroyed. DestroyWindow itself needs no view.
    if (m_view && m_view->GetControl())
        m_view->GetControl()->DeleteProfile(true);
    m_view = nullptr;
    DestroyWindow();
}

bool CProfilerDlg::DestroyWindow()
{
    if (!HasWindow())
        return false;
    // The controls are read and saved before anything is torn down, because TransferFromControls
    // refuses to work without a window.
    if (TransferFromControls())
        m_settings.WriteRegistry(plat::HKEY_CURRENT_USER, kProfilerKey);
    Placement().Save();
    m_graph->RemoveAllReadoutSliders(false);
    m_graph->RemoveAllGraphs(false);
    // The slider and the graphs come from the graph control and have just been removed there, so
    // the pointers kept here must be dropped as well.
    m_slider = nullptr;
    std::fill(std::begin(m_graphs), std::end(m_graphs), nullptr);
    return CStickyDlg::DestroyWindow();
}

// Sets the key, takes over old values and prepares the controls before the base class initialises,
// then fills the controls from the settings and builds the first display.
void CProfilerDlg::InitControls()
{
    SetStickyKey(plat::HKEY_CURRENT_USER, kProfilerKey);
    SetRemember(RemembersDialogPlacements());
    SetResizable(true);
    // The window's own place of older versions, taken over once.
    HKEY old = nullptr;
    if (plat::RegOpenKey(plat::HKEY_CURRENT_USER, kStickyThingsKey, &old) == plat::ERROR_SUCCESS) {
        uint32_t x = 0, y = 0;
        const bool haveX =
            RegistryValueExists(&old, "Profiler x") && ReadRegistryDword(&old, "Profiler x", &x, 0) == 0;
        const bool haveY =
            RegistryValueExists(&old, "Profiler y") && ReadRegistryDword(&old, "Profiler y", &y, 0) == 0;
        // Half a position is no use: a lone x or y moves nothing, but it is still deleted below.
        if (haveX && haveY) {
            // The registry holds unsigned numbers, so the cast brings back negative positions:
            // 4294967196 becomes -100, a place on a screen to the left of the main one.
            move(int32_t(x), int32_t(y));
            Placement().Save();
        }
        if (haveX)
            DeleteRegistryValue(&old, "Profiler x");
        if (haveY)
            DeleteRegistryValue(&old, "Profiler y");
        plat::RegCloseKey(old);
    }
    m_settings.ReadRegistry(plat::HKEY_CURRENT_USER, kProfilerKey);
    // Neither control draws anything, not even its background, until initialised.
    m_graph->Initialise();
    m_compass->Initialise();
    m_graph->SetXValueFormat("", false);
    m_graph->SetCursorType(CGraphControl::kSliderDragging);
    m_graph->RemoveAllReadoutSliders(false);
    // The "%.0f" format puts a whole number without decimals into the hidden field, which the
    // handler can read as a point index.
    m_slider = m_graph->AddReadoutSlider("Value", 0, m_sliderEdit, "%.0f", true, false);
    m_compass->SetDotStep(15.0, false);
    m_compass->SetShowNeedle(false, false);
    m_compass->SetBackgroundColour(plat::RGB(255, 255, 255), false);
    // Reset first, as the same dialog object can open its window more than once.
    m_placementRemembered = false;
    HKEY own = nullptr;
    if (GetRemember() &&
        plat::RegOpenKey(plat::HKEY_CURRENT_USER, kProfilerKey, &own) == plat::ERROR_SUCCESS) {
        // Both coordinates must be there to count as a remembered place. Show uses the answer to
        // decide whether to put the window beside the image.
        m_placementRemembered = RegistryValueExists(&own, "Left") && RegistryValueExists(&own, "Top");
        plat::RegCloseKey(own);
    }
    CStickyDlg::InitControls();
    // Must come before Rebuild, which sets the radio buttons and plane boxes again but not the
    // automatic scaling, although UpdateGraphs reads that box.
    TransferToControls();
    Rebuild();
}

void CProfilerDlg::TransferToControls()
{
    m_raw->setChecked(m_settings.m_values == 0);
    m_calibrated->setChecked(m_settings.m_values != 0);
    m_autoScale->setChecked(m_settings.m_autoScale != 0);
    for (int i = 0; i < 3; ++i)
        m_planeBoxes[i]->setChecked(m_settings.m_planes[i] != 0);
    m_planeBoxes[3]->setChecked(m_settings.m_product != 0);
}

// Answers false without a window, so that DestroyWindow writes no settings it could not read.
bool CProfilerDlg::TransferFromControls()
{
    if (!HasWindow())
        return false;
    m_settings.m_values = m_calibrated->isChecked() ? 1 : 0;
    m_settings.m_autoScale = m_autoScale->isChecked() ? 1 : 0;
    for (int i = 0; i < 3; ++i)
        m_settings.m_planes[i] = m_planeBoxes[i]->isChecked() ? 1 : 0;
    m_settings.m_product = m_planeBoxes[3]->isChecked() ? 1 : 0;
    return true;
}

// Starts afresh for the bound view's present line: compass start, graphs, available controls, then
// the display at point 0. It also runs without a view or line, and then clears what was shown.
void CProfilerDlg::Rebuild()
{
    CProfile* profile = Profile();
    CImageDoc* doc = Document();
    m_compass->SetShowNeedle(false, false);
    // Stays false when the first pixel has no geographic position, for instance off the Earth's
    // disc; distance and bearing then show dashes for the whole line.
    m_startKnown = false;
    if (profile && doc) {
        const plat::DibPoint start = profile->GetStart();
        double lat = 0, lon = 0;
        if (m_view->PixelToLatLon(start.x, start.y, &lat, &lon)) {
            m_startKnown = true;
            m_compass->SetFromPoint(lat, lon, false);
        }
    }
    // Has to precede the checks below, which judge by the number of valid points in the new
    // graphs.
    BuildGraphs();

    // Which kinds of value the line carries decides the radio buttons.
    bool anyRaw = false, anyCalibrated = false;
    m_productAvailable = false;
    if (profile && doc) {
        // A formula palette or colour table is enough to offer the product, even when this line
        // has no valid product value.
        m_productAvailable = doc->HasFormulaPalette || doc->HasColourTable;
        for (int i = 0; i < 3; ++i) {
            anyRaw |= HasGraphValues(i, false);
            anyCalibrated |= HasGraphValues(i, true);
        }
        if (const CGraph* g = m_graphs[product]; g && g->validCount > 0)
            m_productAvailable = true;
    }
    m_raw->setEnabled(anyRaw);
    m_calibrated->setEnabled(anyCalibrated);
    // The stored choice holds unless the line carries only the other kind. With calibrated stored
    // and only raw values present this gives false; with neither kind it stays calibrated.
    // m_settings is not touched here, so the stored choice lasts until the controls are next
    // transferred.
    const bool calibrated = m_settings.m_values != 0 ? anyCalibrated || !anyRaw : !anyRaw && anyCalibrated;
    m_calibrated->setChecked(calibrated);
    m_raw->setChecked(!calibrated);
    for (int i = 0; i < 3; ++i)
        m_planeBoxes[i]->setChecked(m_settings.m_planes[i] != 0 && HasGraphValues(i, anyCalibrated));
    m_planeBoxes[3]->setChecked(m_settings.m_product != 0 && m_productAvailable);
    for (QWidget* w : {static_cast<QWidget*>(m_productLabel), static_cast<QWidget*>(m_planeBoxes[3]),
                       static_cast<QWidget*>(m_icons[3]), static_cast<QWidget*>(m_values[3])})
        w->setVisible(m_productAvailable);
    // The first plane stands for red in a three-plane image and for the single grey plane
    // otherwise.
    m_icons[0]->setPixmap(PlaneBitmap(m_multiPlane ? kBitmapRedPlane : kBitmapGreyPlane));
    for (int i = 1; i < 3; ++i)
        for (QWidget* w : {static_cast<QWidget*>(m_icons[i]), static_cast<QWidget*>(m_planeBoxes[i]),
                           static_cast<QWidget*>(m_values[i])})
            w->setVisible(m_multiPlane);
    UpdateGraphs();
    // A new line is read from its start; the mouse or the slider takes it on from there.
    if (m_slider)
        m_graph->SetReadoutSliderValue(m_slider, 0, true, false, false);
    ShowPointValues(0);
}

// A slot is null when there is no line, and that counts as having no values.
bool CProfilerDlg::HasGraphValues(int plane, bool calibrated) const
{
    const CGraph* g = m_graphs[calibrated ? CalibratedGraph(plane) : RawGraph(plane)];
    return g && g->validCount > 0;
}

// Samples the image once for each point of the line and spreads the results over the raw,
// calibrated and product graphs. All seven graphs are created even for a single plane; the ones
// not needed simply stay empty.
void CProfilerDlg::BuildGraphs()
{
    m_graph->RemoveAllGraphs(false);
    // The old graphs are gone from the control, so the pointers are cleared before the early
    // return below can leave them behind.
    std::fill(std::begin(m_graphs), std::end(m_graphs), nullptr);
    for (int i = 0; i < 3; ++i) {
        m_present[i] = false;
        m_unitKind[i] = 0;
        m_valueFormat[i].clear();
        m_unitText[i].clear();
    }
    CProfile* profile = Profile();
    CImageDoc* doc = Document();
    m_multiPlane = doc && doc->Definition.ImageType == 5;
    if (!profile || !doc)
        return;
    plat::WaitCursor wait;
    const char* names[graphCount] = {"Raw red",  "Calibrated red",  "Raw green", "Calibrated green",
                                     "Raw blue", "Calibrated blue", "Product"};
    for (int g = 0; g < graphCount; ++g) {
        plat::COLORREF colour = kProductColour;
        // g / 2 recovers the plane: g = 3, the calibrated green graph, gives 1. The product is
        // kept out because it has no entry in the three plane colours.
        if (g != product)
            colour = g / 2 == 0 && !m_multiPlane ? kGreyPlane : kPlaneColours[g / 2];
        // The dialog sets the ranges itself (always taking in 0), so no graph sets them.
        m_graphs[g] = m_graph->AddGraph(names[g], plat::PS_SOLID, 1, colour, 0, true, false);
    }
    const int units = TemperatureUnits();
    const int planes = m_multiPlane ? 3 : 1;
    const std::vector<plat::DibPoint>& points = profile->GetPoints();
    for (size_t n = 0; n < points.size(); ++n) {
        // x is the point's index along the line, not a distance, so the slider position and a
        // graph's x can be compared directly.
        const double x = double(n);
        const plat::DibPoint p = points[n];
        TPixelInfo info;
        const bool known = m_view->GetPixelInfo(p.x, p.y, m_view->GetDataPixel(p.x, p.y), &info, true, true, true,
                                                false, true, true, false, 0, units);
        for (int i = 0; i < planes; ++i) {
            // Without a calibration the plane's own byte is its raw value.
            const bool rawValid = known && (info.RawValid[i] || info.PlaneValid[i]);
            const double raw = info.RawValid[i] ? info.Raw[i] : info.PlaneValue[i];
            // A point without a raw value is still added, marked invalid, whereas the calibrated
            // graph below gets no point at all. Look-ups by index must therefore allow for gaps.
            m_graph->AddPoint(m_graphs[RawGraph(i)], x, rawValid ? raw : 0.0, rawValid, false);
            if (known && info.CalibratedValid[i] && std::isfinite(info.Calibrated[i]))
                m_graph->AddPoint(m_graphs[CalibratedGraph(i)], x, info.Calibrated[i], true, false);
        }
        // Infinite and not-a-number results count as missing; they would spoil the minimum and
        // maximum that the axis is computed from.
        const bool productValid = known && info.ProductValid && std::isfinite(info.Product);
        m_graph->AddPoint(m_graphs[product], x, productValid ? info.Product : 0.0, productValid, false);
    }
    for (int i = 0; i < planes; ++i) {
        m_present[i] = true;
        m_unitKind[i] = m_view->GetPlaneUnitKind(i);
        m_valueFormat[i] = m_view->GetPlaneValueFormat(i);
        m_unitText[i] = m_view->GetPlaneUnitText(i, units);
        // Longer units get a space before them, giving "1013 hPa" but "45%". The count is in
        // characters because "°C" is two characters but three bytes in UTF-8.
        if (calib_detail::CharacterCount(m_unitText[i]) > 2)
            m_unitText[i] = " " + m_unitText[i];
    }
    m_graph->SetXRange(0, double(points.size()), false);
}

void CProfilerDlg::OnPlaneBox(int which)
{
    // Hidden boxes are left out, since a tick on a plane that this image does not have would show
    // nothing.
    const bool anyTicked = std::any_of(std::begin(m_planeBoxes), std::end(m_planeBoxes),
                                       [](QCheckBox* b) { return !b->isHidden() && b->isChecked(); });
    if (!anyTicked) {
        // The last one ticked stays: a graph with nothing in it shows nothing.
        m_planeBoxes[which]->setChecked(true);
        // The box is back as it was, so neither the settings nor the graphs need an update.
        return;
    }
    TransferFromControls();
    UpdateGraphs();
}

// Works from the controls as they stand and from the graphs already built, so a click needs no new
// sampling of the image. It settles which graphs are visible, then the axes and title, and last
// the figures at the slider.
void CProfilerDlg::UpdateGraphs()
{
    CProfile* profile = Profile();
    CImageDoc* doc = Document();
    if (!profile || !doc || !m_graphs[0]) {
        m_graph->SetTitle("", true);
        return;
    }
    const bool calibrated = m_calibrated->isChecked();
    const int planes = m_multiPlane ? 3 : 1;
    bool shown[3] = {};
    bool anyShown = false;
    for (int i = 0; i < planes; ++i) {
        // A ticked plane without values of the chosen kind is unticked, so the boxes agree with
        // what is drawn.
        shown[i] = m_planeBoxes[i]->isChecked() && HasGraphValues(i, calibrated);
        m_planeBoxes[i]->setChecked(shown[i]);
        anyShown |= shown[i];
    }
    const bool productShown = m_productAvailable && m_planeBoxes[3]->isChecked();
    // Keeps the graph from going empty. If only blue is ticked and it has no calibrated values,
    // switching to calibrated ticks and shows the first plane that has some.
    if (!anyShown && !productShown) {
        for (int i = 0; i < planes; ++i)
            if (HasGraphValues(i, calibrated)) {
                shown[i] = anyShown = true;
                m_planeBoxes[i]->setChecked(true);
                break;
            }
    }
    // Covers all three planes and both kinds, so switching between raw and calibrated also hides
    // the graphs shown before.
    for (int i = 0; i < 3; ++i) {
        if (m_graphs[RawGraph(i)])
            m_graph->SetGraphVisible(m_graphs[RawGraph(i)], shown[i] && !calibrated, false);
        if (m_graphs[CalibratedGraph(i)])
            m_graph->SetGraphVisible(m_graphs[CalibratedGraph(i)], shown[i] && calibrated, false);
    }
    m_graph->SetGraphVisible(m_graphs[product], productShown, false);

    const double xMajor = ProfileXTick(profile->GetPointCount());
    m_graph->SetXTicks(xMajor, xMajor / 10, false);

    TProfileAxisInput in;
    in.calibrated = calibrated;
    in.autoScale = m_autoScale->isChecked();
    in.temperatureUnits = TemperatureUnits();
    in.dataFormat = doc->Definition.DataFormat;
    // The largest bit depth among the calibrations is used, so the axis input covers the plane
    // with the widest raw values; empty entries are skipped.
    for (const auto& [plane, calibration] : doc->Definition.Calibrations.GetCalibrations())
        if (calibration)
            in.rawBits = std::max(in.rawBits, calibration->GetRawBits());
    std::string title;
    if (anyShown)
        title = calibrated ? "Calibrated" : "Raw pixel";
    for (int i = 0; i < planes; ++i) {
        // A plane without values of the chosen kind cannot be ticked until the other kind is
        // chosen.
        m_planeBoxes[i]->setEnabled(HasGraphValues(i, calibrated));
        if (!shown[i])
            continue;
        TProfileAxisInput::Plane p;
        p.unitKind = m_unitKind[i];
        // Only shown planes contribute their range, so hiding a plane can change the scale of the
        // axis.
        const Range r = GraphRange(m_graphs[calibrated ? CalibratedGraph(i) : RawGraph(i)]);
        p.hasValues = r.any;
        p.minimum = r.minimum;
        p.maximum = r.maximum;
        in.planes.push_back(p);
    }
    const CFormulaPalette* palette = m_view->GetFormulaPalette();
    if (productShown) {
        // The title is put together in pieces: raw planes with a product and no palette give "Raw
        // pixel", " and", " product" and at the end " values".
        if (!title.empty())
            title += " and";
        if (palette)
            title += plat::Format(" %s", palette->Name.c_str());
        title += " product";
        in.productShown = true;
        const Range r = GraphRange(m_graphs[product]);
        in.productHasValues = r.any;
        in.productMinimum = r.minimum;
        in.productMaximum = r.maximum;
        if (palette && !palette->Values.empty()) {
            in.paletteHasValues = true;
            in.paletteFirst = palette->Values.front();
            in.paletteLast = palette->Values.back();
        }
    }
    const TProfileAxis axis = ComputeProfileAxis(in);
    m_graph->SetYRange(axis.minimum, axis.maximum, false);
    // Without a positive major tick the graph keeps the tick spacing it has.
    if (axis.majorTick > 0)
        m_graph->SetYTicks(axis.majorTick, axis.minorTick, false);
    m_graph->SetYValueFormat(axis.valueFormat, false);
    if (!title.empty())
        title += " values";
    m_graph->SetTitle(title, false);
    m_graph->Redraw(false);
    if (m_slider) {
        // Sets the slider to its own position, so a change of planes or scale keeps the user's
        // point; Rebuild is what moves it back to 0.
        m_graph->SetReadoutSliderValue(m_slider, m_slider->x, true, false, false);
        // The slider's text may not change, but what is shown at its point has.
        ShowPointValues(int(m_slider->x));
    }
}

void CProfilerDlg::ShowPointValues(int index)
{
    CProfile* profile = Profile();
    CImageDoc* doc = Document();
    // Dashes go in first, so that the early exits below leave a dash and not the figure of the
    // previous point.
    for (QLabel* l : m_values)
        l->setText("-");
    // Valid indices run from 0 to one less than the count: on a line of 50 points, 50 is already
    // refused.
    if (!profile || !doc || index < 0 || index >= profile->GetPointCount()) {
        m_distance->setText("-");
        m_bearing->setText("-");
        return;
    }
    ShowDistanceAndBearing(profile->GetPoint(index));
    const bool calibrated = m_calibrated->isChecked();
    for (int i = 0; i < 3; ++i) {
        CGraph* g = m_graphs[calibrated ? CalibratedGraph(i) : RawGraph(i)];
        if (!m_present[i] || !g || !g->visible)
            continue;
        const CGraphPoint* p = m_graph->FindPoint(g, index, true);
        // The point found must be the one at this index; where the plane has no value there, the
        // label keeps its dash.
        if (!p || p->x != index)
            continue;
        // Calibrated values use the format and unit that BuildGraphs took from the view, while raw
        // values appear as whole numbers without a unit.
        const std::string text = calibrated ? plat::FormatOneDouble(m_valueFormat[i], p->y, "%.3f") + m_unitText[i]
                                            : plat::Format("%.0f", p->y);
        m_values[i]->setText(QString::fromStdString(text));
    }
    if (CGraph* g = m_graphs[product]; g && g->visible) {
        const CGraphPoint* p = m_graph->FindPoint(g, index, true);
        if (p && p->x == index) {
            const CFormulaPalette* palette = m_view->GetFormulaPalette();
            // The palette writes the number in its own way; without one, two decimals are used and
            // no unit follows.
            std::string text = palette ? palette->FormatValue(p->y) : plat::Format("%.2f", p->y);
            if (palette) {
                // The palette's unit, as a plane's: a short one ("%", "°C") joins the number.
                const std::string unit = palette->Formula.GetName();
                text += (calib_detail::CharacterCount(unit) > 2 ? " " : "") + unit;
            }
            // For a classification the class label follows the number, as the number alone says
            // little.
            if (palette && palette->Scale == CFormulaPalette::ScaleClassification)
                text += ": " + palette->GetClassificationLabel(p->y);
            m_values[3]->setText(QString::fromStdString(text));
        }
    }
}

// Measures from the line's start, which Rebuild gave to the compass, to this pixel. When either
// has no geographic position both texts stay empty and are shown as dashes.
void CProfilerDlg::ShowDistanceAndBearing(plat::DibPoint pixel)
{
    std::string bearing, distance;
    double lat = 0, lon = 0;
    if (m_view && m_startKnown && m_view->PixelToLatLon(pixel.x, pixel.y, &lat, &lon)) {
        // The compass keeps a distance of 0 when its two points give no
        // bearing, also when the point asked for is the one it already has.
        if (m_compass->SetToPoint(lat, lon, false) && m_compass->GetDistance() > 0) {
            FormatBearingAndDistance(m_compass->GetBearing(), m_compass->GetDistance(), &bearing, &distance);
            m_compass->SetShowNeedle(true, false);
        } else {
            // At the start point itself the distance is 0 and there is no direction, so the needle
            // is hidden rather than left on its last bearing.
            m_compass->SetShowNeedle(false, false);
        }
    } else {
        m_compass->SetShowNeedle(false, false);
    }
    m_compass->Redraw(false);
    m_bearing->setText(QString::fromStdString(bearing.empty() ? "-" : bearing));
    m_distance->setText(QString::fromStdString(distance.empty() ? "-" : distance));
}

// Gives the main frame a way to make the dialog without knowing its class; it has to run before
// the frame first needs the profiler.
void RegisterProfilerWindow()
{
    CMainFrame::SetProfilerFactory([](QWidget* frame) { return std::make_unique<CProfilerDlg>(frame); });
}
