/*
 * Builds a fixed-width side bar of numbered labels, plane radio buttons and formula buttons, and
 * keeps it in step with the current view. Controls are stored in maps by id, and SetReadout turns
 * a read-out number and a text into the contents of the matching controls. SetReadoutSource
 * records which image or animation supplies the planes, and OnPlaneButton sends the user's plane
 * choice back to an image view. ResetReadouts blanks the view's values and forgets the source.
 * InitialiseBar has to run after construction, since it prepares the compass and hides the
 * controls that have nothing to show yet.
 */
#include "shell/ReadoutsBar.h"

#include "controls/CompassControl.h"
#include "core/gui/WindowFunctions.h"
#include "documents/Measurement.h"
#include "navigation/Navigation.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/gui/Shell.h"
#include "processing/gui/FormulaDlg.h"
#include "shell/OstrelApp.h"

#include <algorithm>
#include <QDesktopServices>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QUrl>
#include <cstdio>

namespace {

// Plane rows: radio, symbol, labels shown with it, formula or guide button.
struct TPlaneRow {
    int radio;
    int symbol;
    int button;
};
// The first row's button carries the guide icon and the other three carry formula icons. The
// product formula button, 2219, belongs to no plane row and is therefore handled separately
// wherever these rows are looped over.
const TPlaneRow kRows[4] = {{1245, 1276, 2220}, {1241, 1277, 2216}, {1242, 1278, 2217}, {1243, 1279, 2218}};
// The displayed plane that each row selects: RGB (3), then planes 0 to 2.
constexpr int kPlaneOfRow[4] = {3, 0, 1, 2};

// Points into the application's own settings, so each call sees the current station; null when
// there is no application object.
const CStationPoint* Station()
{
    COstrelApp* app = GetOstrelApp();
    return app ? &app->m_stationObtained : nullptr;
}

int PositionFormat()
{
    COstrelApp* app = GetOstrelApp();
    return app ? app->m_positionFormat : 1;
}

std::string FormatCoordinates(double lat, double lon)
{
    return FormatLatitude(lat, PositionFormat()) + "\n" + FormatLongitude(lon, PositionFormat());
}

// Splits at the first occurrence of sep; without it, all goes to first.
void SplitAt(const std::string& text, char sep, std::string* first, std::string* second)
{
    // Only the first separator counts: "a\tb\tc" split at a tab gives "a" and "b\tc".
    const size_t at = text.find(sep);
    if (at == std::string::npos) {
        *first = text;
        second->clear();
    } else {
        *first = text.substr(0, at);
        *second = text.substr(at + 1);
    }
}

} // namespace

// ---------------------------------------------------------------- bar

QPixmap CReadoutsDialogBar::SymbolPicture(Symbol symbol)
{
    QPixmap pm(12, 12);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(Qt::NoPen);
    const QRect square(1, 1, 9, 9);
    if (symbol == Symbol::rgb) {
        // A stripe of each primary: the three planes shown together.
        p.fillRect(QRect(1, 1, 3, 9), QColor(255, 0, 0));
        p.fillRect(QRect(4, 1, 3, 9), QColor(0, 255, 0));
        p.fillRect(QRect(7, 1, 3, 9), QColor(0, 0, 255));
    } else {
        const QColor colour = symbol == Symbol::grey  ? QColor(128, 128, 128)
                              : symbol == Symbol::red ? QColor(255, 0, 0)
                              : symbol == Symbol::green ? QColor(0, 255, 0)
                                                        : QColor(0, 0, 255);
        p.fillRect(square, colour);
    }
    // The outline is drawn last so that the fill does not cover it. With a one-pixel pen, Qt draws
    // the right and bottom edges just outside the 9-pixel square, at pixel 10, which still fits
    // the 12-pixel picture.
    p.setPen(Qt::black);
    p.setBrush(Qt::NoBrush);
    p.drawRect(square);
    return pm;
}

void CReadoutsDialogBar::SetPlaneSymbol(int id, Symbol symbol)
{
    // Looked up, not indexed: an unknown id must not leave a null symbol for GetPlaneSymbol.
    if (auto it = m_symbols.find(id); it != m_symbols.end())
        it->second->setPixmap(SymbolPicture(symbol));
}

QPixmap CReadoutsDialogBar::GetPlaneSymbol(int id) const
{
    auto it = m_symbols.find(id);
    return it == m_symbols.end() ? QPixmap() : it->second->pixmap();
}

CReadoutsDialogBar::CReadoutsDialogBar(QWidget* parent) : QWidget(parent)
{
    setObjectName("Read-outs");
    // The bar keeps one width, wide enough for a caption and its value side by
    // side in the font it shows (the longest captions are the planes' "Uncalibrated"),
    // and never narrower than its designed 140 pixels.
    const int half = fontMetrics().horizontalAdvance(QStringLiteral("Uncalibrated")) + 8;
    // The 12 covers the two side margins of 6 set below. With a half of 50 the sum is 118 and the
    // minimum of 140 holds; with a half of 90 the bar becomes 198 wide.
    setFixedWidth(std::max(140, 2 * half + 12 + 6));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(6, 6, 6, 6);
    grid->setVerticalSpacing(2);
    int row = 0;
    // The helpers capture row by reference. This one and value leave it alone so that several
    // cells can share a line, and the caller advances it; separator advances it itself.
    auto caption = [&](const char* text, int column = 0, int span = 2) {
        grid->addWidget(new QLabel(QString::fromLatin1(text), this), row, column, 1, span);
    };
    auto value = [&](int id, const char* initial, int column = 0, int span = 2) {
        auto* l = new QLabel(QString::fromLatin1(initial), this);
        l->setObjectName(QString::number(id));
        // A long value stays in its own cells instead of pushing the columns
        // past the bar's edge.
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // Entering the label under its id is what lets SetText and GetControlText reach it later.
        m_labels[id] = l;
        grid->addWidget(l, row, column, 1, span);
        return l;
    };
    auto separator = [&] {
        auto* line = new QFrame(this);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        grid->addWidget(line, row++, 0, 1, 4);
    };

    caption("Station position:", 0, 4), ++row;
    value(kStation, "-", 0, 4), ++row;
    caption("Cursor position:", 0, 4), ++row;
    value(kCursor, "-", 0, 4), ++row;
    separator();
    caption("X:", 0, 1), value(kPixelX, "-", 1, 1), caption("Y:", 2, 1), value(kPixelY, "-", 3, 1), ++row;
    caption("Sun zen:", 0, 2), value(kSunZenith, "-", 2, 2), ++row;
    caption("Sun az:", 0, 2), value(kSunAzimuth, "-", 2, 2), ++row;
    separator();
    caption("Distance:", 0, 2), caption("Bearing:", 2, 2), ++row;
    value(kDistance, "-", 0, 2);
    m_compass = new CCompassControl(this);
    m_compass->setMinimumSize(64, 64);
    // A disabled widget takes no mouse or keyboard input, so the compass only displays.
    m_compass->setEnabled(false);
    grid->addWidget(m_compass, row, 2, 1, 2), ++row;
    value(kBearing, "", 2, 2)->setAlignment(Qt::AlignHCenter), ++row;
    separator();
    caption("Mag:", 0, 2), value(kMagnification, "-", 2, 2), ++row;
    caption("Size:", 0, 2), value(kSize, "-", 2, 2), ++row;
    separator();
    caption("Planes:", 0, 4), ++row;
    value(kPlanes, "-", 0, 4), ++row;
    const char* names[4] = {"RGB", "Red", "Green", "Blue"};
    const Symbol symbols[4] = {Symbol::rgb, Symbol::red, Symbol::green, Symbol::blue};
    const int labelIds[4] = {1725, 1723, 1720, 1718};
    // Each standard icon is read from its picture files: once for all the buttons that show it.
    const QIcon guideIcon = style()->standardIcon(QStyle::SP_MessageBoxQuestion),
                formulaIcon = style()->standardIcon(QStyle::SP_FileDialogDetailedView);
    for (int i = 0; i < 4; ++i) {
        auto* radio = new QRadioButton(this);
        m_radios[kRows[i].radio] = radio;
        const int id = kRows[i].radio;
        radio->setObjectName(QString::number(id));
        // Qt emits clicked for a user's click but not for setChecked, so CheckPlaneRadio can move
        // the mark without coming back into OnPlaneButton.
        connect(radio, &QRadioButton::clicked, this, [this, id] { OnPlaneButton(id); });
        grid->addWidget(radio, row, 0, 1, 1);
        auto* symbol = new QLabel(this);
        symbol->setPixmap(SymbolPicture(symbols[i]));
        m_symbols[kRows[i].symbol] = symbol;
        grid->addWidget(symbol, row, 1, 1, 1);
        // Plane names start hidden; ShowPlanes decides which of them appear.
        value(labelIds[i], names[i], 2, 1)->hide();
        // "Grey" shares the cell of "Red". ShowPlanes shows one and hides the other, depending on
        // whether the source is a colour image.
        if (i == 1)
            value(1727, "Grey", 2, 1)->hide();
        auto* button = new QPushButton(this);
        button->setFixedSize(20, 20);
        button->setIcon(i == 0 ? guideIcon : formulaIcon);
        m_buttons[kRows[i].button] = button;
        grid->addWidget(button, row, 3, 1, 1);
        ++row;
    }
    // The product formula button sits with the product read-out.
    const int valueIds[3][4] = {{1203, 1145, 1213, 1206}, {1204, 1149, 1214, 1208}, {1205, 1150, 1216, 1210}};
    // Each plane's raw and calibrated read-outs on a line of their own, as
    // caption and value like the other read-outs: four to a line do not fit.
    for (const auto& ids : valueIds) {
        // A long plane name wraps rather than being cut.
        value(ids[0], "", 0, 2)->setWordWrap(true), value(ids[1], "", 2, 2), ++row;
        value(ids[2], "", 0, 2)->setWordWrap(true), value(ids[3], "", 2, 2), ++row;
    }
    separator();
    caption("Product:", 0, 3);
    {
        auto* button = new QPushButton(this);
        button->setFixedSize(20, 20);
        button->setIcon(formulaIcon);
        m_buttons[2219] = button;
        grid->addWidget(button, row, 3, 1, 1);
    }
    ++row;
    value(kProduct, "-", 0, 4), ++row;
    caption("Value:", 0, 4), ++row;
    value(kValue, "-", 0, 4), ++row;
    separator();
    caption("Lightning flashes:", 0, 4), ++row;
    value(kLightning, "-", 0, 4), ++row;
    // The empty row after the last read-out takes all spare height, which keeps the others packed
    // at the top.
    grid->setRowStretch(row, 1);
    for (int column = 0; column < 4; ++column)
        grid->setColumnStretch(column, 1);

    // The id is captured rather than the formula window, because the window is not made until
    // SetReadout first receives a formula for that button.
    for (int id : {2216, 2217, 2218, 2219})
        connect(m_buttons[id], &QPushButton::clicked, this, [this, id] { ShowFormula(id); });
    connect(m_buttons[kGuideButton], &QPushButton::clicked, this, [this] {
        // A guide is a web page or a local document, which the desktop opens
        // with the program it associates; other schemes are refused. A guide
        // that cannot be opened is not reported.
        if (m_guidePath.find("://") != std::string::npos)
            plat::OpenLink(m_guidePath);
        else if (plat::FileExists(m_guidePath))
            QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(m_guidePath)));
    });
}

CReadoutsDialogBar::~CReadoutsDialogBar()
{
    // A formula window still shown in its pop-up goes with the bar, not with the pop-up.
    for (auto& [id, formula] : m_formulas)
        HideFormula(id);
}

// Does nothing for a button that has not been given a formula yet, as there is no window to show.
void CReadoutsDialogBar::ShowFormula(int id)
{
    auto it = m_formulas.find(id);
    QPushButton* button = m_buttons[id];
    if (it == m_formulas.end() || !button)
        return;
    CFormulaDlg* formula = it->second;
    // Any pop-up still holding this window is closed first, so that the window is free to be lent
    // to the new one.
    HideFormula(id);
    // Under the button, as wide as the formula window, ending at the button's right edge.
    const plat::WinRect rect = plat::GetWindowRect(button);
    // The anchor has no height, since top and bottom are both the button's lower edge. For a
    // button ending at 500 and a formula 200 wide it runs from 300 to 500.
    const plat::WinRect anchor{rect.right - formula->width(), rect.bottom, rect.right, rect.bottom};
    CPopup::Display(formula, this, &anchor, formula->GetPopupEvents());
}

// A window lent to a pop-up has that pop-up as its parent, so the pop-up is closed; otherwise the
// window is hidden directly. An id without a window is ignored, which lets callers use this
// without checking first.
void CReadoutsDialogBar::HideFormula(int id)
{
    auto it = m_formulas.find(id);
    if (it == m_formulas.end())
        return;
    if (auto* popup = qobject_cast<CPopup*>(it->second->parentWidget()))
        popup->Close(true, false);
    else
        it->second->hide();
}

CFormulaDlg* CReadoutsDialogBar::MakeFormulaWindow(int id)
{
    // The reference is to the map's own entry: operator[] adds a null one for a new id, and the
    // assignment below fills it. Later calls answer the same window.
    CFormulaDlg*& formula = m_formulas[id];
    if (!formula) {
        // Owned by the bar, hidden until a pop-up borrows it.
        formula = new CFormulaDlg(this);
        formula->Create(this);
        formula->hide();
    }
    return formula;
}

// Looks up without creating, so that clearing a formula does not build a window just to empty it.
CFormulaDlg* CReadoutsDialogBar::GetFormulaWindow(int id) const
{
    auto it = m_formulas.find(id);
    return it == m_formulas.end() ? nullptr : it->second;
}

QLabel* CReadoutsDialogBar::Label(int id) const
{
    auto it = m_labels.find(id);
    return it == m_labels.end() ? nullptr : it->second;
}

// Ids without a label are ignored, and the text is handed to a helper meant to leave an unchanged
// label alone.
void CReadoutsDialogBar::SetText(int id, const std::string& text)
{
    if (QLabel* l = Label(id))
        SetWindowTextIfChanged(l, text);
}

std::string CReadoutsDialogBar::GetControlText(int id) const
{
    if (QLabel* l = Label(id))
        return l->text().toStdString();
    return std::string();
}

// Labels are searched first, then radio buttons, then push buttons. isVisibleTo asks whether the
// control would show if the bar did, so the answer is useful even while the bar itself is hidden.
bool CReadoutsDialogBar::IsControlVisible(int id) const
{
    if (QLabel* l = Label(id))
        return l->isVisibleTo(this);
    if (auto it = m_radios.find(id); it != m_radios.end())
        return it->second->isVisibleTo(this);
    if (auto it = m_buttons.find(id); it != m_buttons.end())
        return it->second->isVisibleTo(this);
    return false;
}

void CReadoutsDialogBar::InitialiseBar()
{
    m_toolTips.AddTool(m_buttons[kGuideButton], "Show interpretation guide");
    m_toolTips.AddTool(m_buttons[2216], "Show red plane formula");
    m_toolTips.AddTool(m_buttons[2217], "Show green plane formula");
    m_toolTips.AddTool(m_buttons[2218], "Show blue plane formula");
    m_toolTips.AddTool(m_buttons[2219], "Show product formula");
    m_compass->Initialise();
    m_compass->SetBearing(0, false);
    m_compass->SetDotStep(15, false);
    // Base is also the bar's background role, so the compass blends in with its surroundings.
    const QColor window = palette().color(QPalette::Base);
    m_compass->SetBackgroundColour(plat::RGB(window.red(), window.green(), window.blue()), false);
    m_compass->Draw(false);
    // Hides the plane rows and formula buttons, which the constructor leaves visible.
    ResetReadouts();
}

// Each number selects one read-out with its own text layout. Empty text means there is no value,
// which is shown as a dash, a blank or a hidden button depending on the read-out; unknown numbers
// are ignored.
void CReadoutsDialogBar::SetReadout(int number, const std::string& text)
{
    const CStationPoint* station = Station();
    const bool stationValid = station && station->enabled;
    switch (number) {
    case 1: {
        std::string shown = text;
        // A position held by the application takes precedence over the text passed in, which is
        // used only without one.
        if (station && station->HasPosition()) {
            shown = FormatCoordinates(station->latitude, station->longitude);
            m_compass->SetFromPoint(station->latitude, station->longitude, m_cursorPoint);
            if (!m_cursorPoint)
                m_compass->SetBearing(0, true);
        } else {
            // Without a stored position, coordinates in the text are not shown either: "52.1,4.3"
            // becomes "Not available", while a text without a comma is shown as it stands.
            if (text.empty() || text.find(',') != std::string::npos)
                shown = "Not available";
            m_compass->SetBearing(0, true);
        }
        SetText(kStation, shown);
        break;
    }
    case 2: {
        // Cleared first and set again only when the cursor has coordinates and the station is
        // enabled. Read-out 1 passes the flag to the compass when the station changes.
        m_cursorPoint = false;
        std::string shown = text;
        const size_t comma = text.find(',');
        // Searching for "nknown" from the second character matches both "Unknown" and "unknown".
        const bool unknown = text.size() > 1 && text.find("nknown", 1) != std::string::npos;
        if (text.empty() || unknown || comma == std::string::npos || comma == 0) {
            // An unknown position keeps its wording, whereas empty text, "abc" or ",4.3" is shown
            // as a dash.
            if (text.empty() || (!unknown && (comma == std::string::npos || comma == 0)))
                shown = "-";
            m_compass->SetBearing(0, true);
            SetText(kDistance, "-");
            SetText(kBearing, "");
        } else {
            // 400 lies outside any latitude or longitude, so a part that cannot be read does not
            // pass for a real coordinate: "52.1,x" leaves the longitude at 400.
            double lat = 400.0, lon = 400.0;
            std::sscanf(text.c_str(), "%lf,%lf", &lat, &lon);
            shown = FormatCoordinates(lat, lon);
            if (stationValid) {
                m_compass->SetToPoint(lat, lon, true);
                m_cursorPoint = true;
            } else {
                m_compass->SetBearing(0, true);
            }
        }
        SetText(kCursor, shown);
        break;
    }
    case 3: {
        // "120,45" gives X 120 and Y 45; without a comma the whole text goes to X and Y shows a
        // dash.
        std::string x, y;
        if (text.find(',') != std::string::npos)
            SplitAt(text, ',', &x, &y);
        else
            x = text;
        SetText(kPixelX, x.empty() ? "-" : x);
        SetText(kPixelY, y.empty() ? "-" : y);
        break;
    }
    case 4: {
        std::string zenith, azimuth;
        SplitAt(text, '\t', &zenith, &azimuth);
        SetText(kSunZenith, zenith.empty() ? "-" : zenith);
        SetText(kSunAzimuth, azimuth.empty() ? "-" : azimuth);
        break;
    }
    case 5: {
        if (stationValid && !text.empty()) {
            double lat = 0, lon = 0;
            std::sscanf(text.c_str(), "%lf,%lf", &lat, &lon);
            // Distance and bearing are both taken from the compass after this call. They are
            // measured from the station point that read-out 1 hands over, so that read-out has to
            // come first.
            m_compass->SetToPoint(lat, lon, true);
            const CDistance d(m_compass->GetDistance(), 0);
            SetText(kDistance,
                    plat::Format("%.1f%s\n%.1f%s\n%.1f%s", d.GetValue(1), d.GetUnitName(1, true).c_str(),
                                 d.GetValue(0), d.GetUnitName(0, true).c_str(), d.GetValue(2),
                                 d.GetUnitName(2, true).c_str()));
            // The bearing is rounded and padded to three digits, so 7.4 appears as 007; the two
            // escaped bytes are the degree sign in UTF-8.
            SetText(kBearing, plat::Format("%03.0f\xC2\xB0", m_compass->GetBearing()));
        } else {
            m_compass->SetBearing(0, true);
            SetText(kDistance, "-");
            SetText(kBearing, "");
        }
        // Repaints at once instead of waiting for the event loop.
        m_compass->repaint();
        break;
    }
    case 6:
        SetText(kMagnification, text.empty() ? "-" : text);
        break;
    case 7:
        SetText(kSize, text.empty() ? "-" : text);
        break;
    case 8:
    case 9: {
        // The three rows arrive as "name\tvalue" separated by line feeds. Text with no line feed
        // at all leaves every row blank, which is how empty text clears them.
        std::string lines[3];
        const size_t first = text.find('\n');
        if (first != std::string::npos) {
            lines[0] = text.substr(0, first);
            // Rows 2 and 3 need both line feeds: a text cut short fills row 1 only.
            const size_t second = text.find('\n', first + 1);
            if (second != std::string::npos) {
                lines[1] = text.substr(first + 1, second - first - 1);
                lines[2] = text.substr(second + 1);
            }
        }
        // Both tables follow the same plane order: for the first plane, read-out 8 fills 1203 and
        // 1145 while read-out 9 fills 1213 and 1206.
        const int ids8[3][2] = {{1203, 1145}, {1204, 1149}, {1205, 1150}};
        const int ids9[3][2] = {{1213, 1206}, {1214, 1208}, {1216, 1210}};
        for (int i = 0; i < 3; ++i) {
            // A line without a tab clears both of its labels, so no value from an earlier view
            // remains.
            std::string name, value;
            if (lines[i].find('\t') != std::string::npos)
                SplitAt(lines[i], '\t', &name, &value);
            const int(*ids)[2] = number == 8 ? ids8 : ids9;
            SetText(ids[i][0], name);
            SetText(ids[i][1], value);
        }
        break;
    }
    case 10: {
        // Without a tab the whole text counts as the product and the value shows a dash.
        std::string product, value;
        SplitAt(text, '\t', &product, &value);
        // An animation ends its palette's name with a line feed, which a one-line field does not show.
        for (std::string* part : {&product, &value})
            while (!part->empty() && (part->back() == '\n' || part->back() == '\r'))
                part->pop_back();
        SetText(kProduct, product.empty() ? "-" : product);
        SetText(kValue, value.empty() ? "-" : value);
        break;
    }
    case 11:
        // The button's click handler reads this path when it is pressed, so replacing it here is
        // enough to change the guide.
        m_guidePath = text;
        m_buttons[kGuideButton]->setVisible(!text.empty());
        break;
    case 12:
    case 13:
    case 14:
    case 15: {
        // Read-outs 12 to 15 map to buttons 2216 to 2219; 14, for example, gives 2218, the blue
        // plane's formula.
        const int button = 2216 + (number - 12);
        m_buttons[button]->setVisible(!text.empty());
        // The open window is taken down together with its button, so that an outdated formula does
        // not stay on screen.
        if (text.empty())
            HideFormula(button);
        if (CFormulaDlg* formula = text.empty() ? GetFormulaWindow(button) : MakeFormulaWindow(button))
            formula->SetFormulaText(text);
        break;
    }
    case 16:
        SetText(kLightning, text.empty() ? "-" : text);
        break;
    default:
        break;
    }
}

// Handles only the radio button and the symbol; the row's name labels and its formula or guide
// button are left to the callers and to SetReadout.
void CReadoutsDialogBar::ShowPlaneRow(int row, bool show, bool enable)
{
    QRadioButton* radio = m_radios[kRows[row].radio];
    radio->setEnabled(enable);
    radio->setVisible(show);
    m_symbols[kRows[row].symbol]->setVisible(show);
}

// Returns the bar to its state without a view. The station position and the lightning count are
// left as they are, since they are not reset here.
void CReadoutsDialogBar::ResetReadouts()
{
    for (int id : {kSize, kMagnification, kPixelX, kPixelY, kDistance})
        SetText(id, "-");
    if (m_compass->GetBearing() != 0)
        m_compass->SetBearing(0, true);
    SetText(kBearing, "");
    for (int id : {kCursor, kSunZenith, kSunAzimuth})
        SetText(id, "-");
    if (QLabel* l = Label(kPlanes))
        l->show();
    for (int row = 0; row < 4; ++row) {
        QRadioButton* radio = m_radios[kRows[row].radio];
        // Qt refuses to uncheck the checked button of an auto-exclusive group, so exclusivity is
        // lifted for the moment in which the mark is removed.
        radio->setAutoExclusive(false);
        radio->setChecked(false);
        radio->setAutoExclusive(true);
        ShowPlaneRow(row, false, false);
        m_buttons[kRows[row].button]->hide();
    }
    m_buttons[2219]->hide();
    for (int id : {1725, 1723, 1727, 1720, 1718})
        if (QLabel* l = Label(id))
            l->hide();
    // The windows are emptied but kept for reuse. HideFormula adds or removes no map entries, so
    // calling it inside this loop does not disturb the iteration.
    for (auto& [id, formula] : m_formulas) {
        HideFormula(id);
        formula->SetFormulaText(std::string());
    }
    for (int id : {1203, 1145, 1213, 1206, 1204, 1149, 1214, 1208, 1205, 1150, 1216, 1210})
        SetText(id, "");
    SetText(kProduct, "-");
    SetText(kValue, "-");
    // Forgetting both sources matters beyond tidiness: SetReadoutSource returns early for a view
    // it already holds, so the same view could not bring its plane rows back after a reset.
    m_imageView = nullptr;
    m_animationView = nullptr;
}

// A null view or the current one changes nothing. A new view displaces any animation, so at most
// one of the two sources is set; the bar uses the view without deleting it.
void CReadoutsDialogBar::SetReadoutSource(bool rgb, bool enable, CPlaneView* view)
{
    if (!view || view == m_imageView)
        return;
    m_imageView = view;
    m_animationView = nullptr;
    ShowPlanes(rgb, enable, view->GetDisplayedPlane());
}

void CReadoutsDialogBar::SetReadoutSource(bool rgb, bool enable, CAnimationPlaneSource* view)
{
    if (!view || view == m_animationView)
        return;
    m_animationView = view;
    m_imageView = nullptr;
    ShowPlanes(rgb, enable, view->GetDisplayedPlane());
}

// A colour source shows all four rows, enabled as asked, with the displayed plane checked. A
// single-plane source shows the RGB row and a grey row, both disabled whatever enable says, and
// hides the other two.
void CReadoutsDialogBar::ShowPlanes(bool rgb, bool enable, int displayedPlane)
{
    if (QLabel* l = Label(kPlanes))
        l->hide();
    if (rgb) {
        CheckPlaneRadio(displayedPlane);
        for (int row = 0; row < 4; ++row)
            ShowPlaneRow(row, true, enable);
        SetPlaneSymbol(1276, Symbol::rgb);
        SetPlaneSymbol(1277, Symbol::red);
        SetPlaneSymbol(1278, Symbol::green);
        SetPlaneSymbol(1279, Symbol::blue);
        for (int id : {1725, 1723, 1720, 1718})
            Label(id)->show();
        Label(1727)->hide();
    } else {
        m_radios[1245]->setChecked(false);
        ShowPlaneRow(0, true, false);
        Label(1725)->show();
        // Within the auto-exclusive group this also takes the mark off whichever button held it,
        // including one that refused to be unchecked directly.
        m_radios[1241]->setChecked(true);
        ShowPlaneRow(1, true, false);
        SetPlaneSymbol(1277, Symbol::grey);
        Label(1727)->show();
        Label(1723)->hide();
        ShowPlaneRow(2, false, false);
        ShowPlaneRow(3, false, false);
        Label(1720)->hide();
        Label(1718)->hide();
    }
    repaint();
}

// Plane 3 checks the RGB row and planes 0 to 2 check the rows below it. A plane outside that range
// matches no row, and exclusivity then leaves the previous mark in place.
void CReadoutsDialogBar::CheckPlaneRadio(int plane)
{
    for (int row = 0; row < 4; ++row)
        m_radios[kRows[row].radio]->setChecked(kPlaneOfRow[row] == plane);
}

void CReadoutsDialogBar::OnPlaneButton(int id)
{
    // Only an image view accepts a choice; with an animation as the source, a click changes
    // nothing in it.
    if (!m_imageView)
        return;
    int plane = -1;
    for (int row = 0; row < 4; ++row)
        if (kRows[row].radio == id)
            plane = kPlaneOfRow[row];
    if (plane < 0)
        return;
    // Qt has already moved the mark to the clicked button by now, so a refusal has to put it back
    // on the plane still displayed.
    if (!m_imageView->ConfirmMaskRemoval("Changing the displayed plane")) {
        CheckPlaneRadio(m_imageView->GetDisplayedPlane());
        return;
    }
    // Clicking the plane already shown does not mark the view as modified, but the view is still
    // rebuilt below.
    if (m_imageView->GetDisplayedPlane() != plane) {
        m_imageView->SetDisplayedPlane(plane);
        m_imageView->SetModifiedFlag();
    }
    m_imageView->RebuildView();
}
