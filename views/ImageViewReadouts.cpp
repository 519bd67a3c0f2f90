// The read-outs bar as the image view fills it: the point under the mouse (or
// the fixed cursor point) with its position, sun angles, plane counts and
// values, product and lightning count, and for the view as a whole its
// magnification, size, planes and formulas.
#include "calibration/SunNormalisation.h"
#include "documents/Measurement.h"
#include "navigation/Navigation.h"
#include "platform/base/Format.h"
#include "processing/FormulaPalette.h"
#include "processing/PixelInfo.h"
#include "processing/RGBRecipe.h"
#include "shell/OstrelApp.h"
#include "views/ImageView.h"
#include "views/OstrelImageControl.h"
#include "views/RecipeReadouts.h"

#include <QApplication>
#include <QCursor>
#include <cmath>

namespace {

// The UTF-8 bytes written as escapes, so the text does not depend on the encoding of the source
// file.
const char* const kDegree = "\xC2\xB0";

// Characters, not bytes: the degree sign of a unit counts once.
size_t CharacterCount(const std::string& utf8)
{
    size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped: a degree sign followed by C
    // is three bytes but counts as 2.
    for (unsigned char c : utf8)
        n += (c & 0xC0) != 0x80;
    return n;
}

// Used for planes without calibrated values of their own. Type 0 and unlisted types get three
// decimals.
std::string CalibrationTypeValueFormat(int type)
{
    switch (type) {
    case 1:
        return "%.1f";
    case 2:
        return "%.2f";
    case 3:
        return "%.0f";
    default:
        return "%.3f";
    }
}

// Only type 2 depends on temperatureUnits; a type not listed here has no unit text.
std::string CalibrationTypeUnitText(int type, int temperatureUnits)
{
    switch (type) {
    case 1:
        return "%";
    case 2:
        return CTemperature().GetUnitName(temperatureUnits, true);
    case 3:
    case 4:
    case 5:
        return "(unknown)";
    default:
        return std::string();
    }
}

// Codes count from 1, so code 3 reads entry 2, "3 - WV". A code outside 1 to 5 gives an empty text
// rather than reading past the table.
std::string GvarChannelText(int code)
{
    static const char* const kTexts[] = {"1 - Visible", "2 - NIR", "3 - WV", "4 - IR", "5 - IR"};
    return code >= 1 && code <= 5 ? kTexts[code - 1] : std::string();
}

} // namespace

// The calibration's own format wins, then the one for the plane's calibration type.
// GetPlaneUnitText and GetPlaneUnitKind choose by the same test; keep the three in step, or a
// number could be shown with the decimals of one source and the unit of the other.
std::string CImageView::GetPlaneValueFormat(int plane) const
{
    CImageDoc* doc = GetDocument();
    if (!doc)
        return CalibrationTypeValueFormat(0);
    const CImageDefinition& d = doc->Definition;
    if (d.Calibrations.HasCalibratedValues(plane))
        return d.Calibrations.GetValueFormat(plane);
    return CalibrationTypeValueFormat(d.Characteristics.GetPlaneCalibrationType(plane));
}

std::string CImageView::GetPlaneUnitText(int plane, int temperatureUnits) const
{
    CImageDoc* doc = GetDocument();
    if (!doc)
        return std::string();
    const CImageDefinition& d = doc->Definition;
    if (d.Calibrations.HasCalibratedValues(plane))
        return d.Calibrations.GetUnitsText(plane, temperatureUnits);
    return CalibrationTypeUnitText(d.Characteristics.GetPlaneCalibrationType(plane), temperatureUnits);
}

int CImageView::GetPlaneUnitKind(int plane) const
{
    CImageDoc* doc = GetDocument();
    if (!doc)
        return 0;
    const CImageDefinition& d = doc->Definition;
    if (d.Calibrations.HasCalibratedValues(plane))
        return d.Calibrations.GetUnitKind(plane);
    return d.Characteristics.GetPlaneCalibrationType(plane);
}

int CImageView::GetPlaneBandType(int plane) const
{
    CImageDoc* doc = GetDocument();
    return doc ? doc->Definition.Characteristics.GetPlaneBandType(plane) : -1;
}

// Writes names[0], and the other two only for image type 5, so the caller should pass empty
// strings. A name stored for the plane is taken as it is; otherwise one is put together from
// channel, band and wavelength. Channel "4", band "IR" and wavelength "10.8 um" would give "4 - IR
// 10.8 um", and missing parts drop out with their separators.
void GetDefinitionPlaneNames(const CImageDefinition& d, std::string names[3], bool noChannelWord,
                             bool capitalised)
{
    const CImageCharacteristics& c = d.Characteristics;
    const int planes = d.ImageType == 5 ? 3 : 1;
    for (int i = 0; i < planes; ++i) {
        std::string name = c.GetPlaneName(i);
        if (name.empty()) {
            const std::string channel = c.GetPlaneChannelName(i, noChannelWord, capitalised);
            const std::string wavelength = c.GetPlaneWavelengthText(i);
            std::string band;
            const int bandType = c.GetPlaneBandType(i);
            // For image types 1 to 3 a band type of 0 or -1 is passed over in favour of the image
            // type's name; if that is empty too, the band type's name is used after all.
            if (d.ImageType >= 1 && d.ImageType <= 3 && (bandType == 0 || bandType == -1))
                band = d.GetImageTypeName(true, false);
            if (band.empty())
                band = c.GetPlaneBandTypeName(i, false, true);
            if (!channel.empty() && !band.empty())
                name = channel + " - " + band;
            else
                name = channel.empty() ? band : channel;
            if (!wavelength.empty())
                name = name.empty() ? wavelength : name + " " + wavelength;
        }
        names[i] = name;
    }
}

void SetRecipeReadouts(CReadoutsDialogBar& bar, const CRecipeRecord* recipe)
{
    // The bar takes field 11 as the recipe's interpretation guide, which it offers as a button.
    std::string guide, formulas[3];
    // The cast gives null both for no recipe and for a record of another kind. The texts then stay
    // empty, and sending them still clears what an earlier image left in fields 11 to 14. A recipe
    // with fewer than three planes blanks the remaining formulas in the same way.
    if (const auto* r = dynamic_cast<const TRGBRecipe*>(recipe)) {
        guide = r->InterpretationGuideURL;
        for (size_t i = 0; i < 3 && i < r->Planes.size(); ++i)
            formulas[i] = r->Planes[i].Formula.GetText();
    }
    bar.SetReadout(11, guide);
    for (int i = 0; i < 3; ++i)
        bar.SetReadout(12 + i, formulas[i]);
}

// Any of the three outputs may be null. The others are always written, with an empty text where
// there is no document or no such plane.
void CImageView::GetPlaneNames(std::string* name0, std::string* name1, std::string* name2, bool noChannelWord,
                               bool capitalised) const
{
    std::string names[3];
    CImageDoc* doc = GetDocument();
    if (doc) {
        const CImageDefinition& d = doc->Definition;
        if (d.DataFormat == 7) {
            const TGVARHeader& g = doc->GVARHeader;
            // A single channel of 0 means that each of the three planes has its own channel code;
            // any other value names the one channel shown. The two flags have no effect on these
            // fixed texts.
            if (g.SingleChannel == 0)
                for (int i = 0; i < 3; ++i)
                    names[i] = GvarChannelText(g.PlaneChannels[i]);
            else
                names[0] = GvarChannelText(g.SingleChannel);
        } else {
            GetDefinitionPlaneNames(d, names, noChannelWord, capitalised);
        }
    }
    for (auto [out, i] : {std::pair{name0, 0}, std::pair{name1, 1}, std::pair{name2, 2}})
        if (out)
            *out = names[i];
}

// Returns texts keyed by the bar's field number, in which a tab parts a name from its value and a
// newline ends a plane's line. Without a document the map is empty, so UpdateReadouts changes no
// field.
std::map<int, std::string> CImageView::GetReadoutTexts(int x, int y, const TPixelInfo& info)
{
    std::map<int, std::string> f;
    CImageDoc* doc = GetDocument();
    COstrelApp* app = GetOstrelApp();
    if (!doc)
        return f;
    const CImageDefinition& d = doc->Definition;
    const int units = app ? app->m_temperatureUnits : 0;

    // Blank only when both coordinates are negative, as in the -1,-1 that UpdateReadoutsAtCursor
    // uses for no point.
    f[3] = x < 0 && y < 0 ? std::string() : plat::Format("%d,%d", x, y);

    std::string names[3];
    GetPlaneNames(&names[0], &names[1], &names[2], true, true);
    const int planes = d.ImageType == 5 ? 3 : 1;
    std::string counts[3];
    for (int i = 0; i < planes; ++i) {
        // The raw count is preferred. The plane's value stands in for it, and goes in brackets if
        // the plane has calibrated values: 137 is shown as (137).
        if (info.RawValid[i])
            counts[i] = plat::Format("%d", info.Raw[i]);
        else if (info.PlaneValid[i])
            counts[i] =
                plat::Format(d.Calibrations.HasCalibratedValues(i) ? "(%d)" : "%d", info.PlaneValue[i]);
    }
    // Three lines in every case; for an image with one plane the last two hold just the tab.
    f[8] = names[0] + "\t" + counts[0] + "\n" + names[1] + "\t" + counts[1] + "\n" + names[2] + "\t" +
           counts[2] + "\n";

    f[2] = info.PositionValid ? plat::Format("%.4f, %.4f", info.Latitude, info.Longitude) : std::string();
    f[5] = f[2];
    // A zenith angle over 90 degrees means the sun is below the horizon, so the angle itself is
    // not given. Without sun data the tab remains, which leaves both halves of the field empty.
    if (info.SunValid)
        f[4] = (info.SunZenith > 90.0 ? std::string(">90.0") + kDegree
                                      : plat::Format("%.1f%s", info.SunZenith, kDegree)) +
               plat::Format("\t%.1f%s", info.SunAzimuth, kDegree);
    else
        f[4] = "\t";

    // Value lines: a plane past the image's planes is an empty line.
    std::string values;
    const CCalibrationArray& cal = d.Calibrations;
    for (int i = 0; i < 3; ++i) {
        if (i >= planes) {
            values += "\t\n";
            continue;
        }
        std::string name = d.Characteristics.GetPlaneCalibrationTypeName(i, false, true);
        // A value divided by the cosine of the sun zenith says so: it reads far above 100 % at a low
        // sun. The document's calibration divides where it knows the sun; older HRPT images with
        // their enhanced calibration block do so for their albedo planes.
        const bool normalised =
            info.CalibratedValid[i] && info.SunValid &&
            (cal.Lookup(i) ? IsSunNormalised(cal, i)
                           : d.DataFormat == 5 && doc->HasEnhancedCalibration &&
                                 d.Characteristics.GetPlaneCalibrationType(i) == 1);
        if (normalised)
            name = GetSunNormalisedName(name);
        // Units of one or two characters follow the number directly, as in 45.2%, while longer
        // ones such as "(unknown)" get a space. This must come before number is called, as it
        // reads unit by reference.
        std::string unit = GetPlaneUnitText(i, units);
        if (CharacterCount(unit) > 2)
            unit = " " + unit;
        const bool has = info.CalibratedValid[i] != 0;
        const double v = info.Calibrated[i];
        auto number = [&] { return plat::FormatOneDouble(GetPlaneValueFormat(i), v, "%.3f") + unit; };
        // Type 1 must lie within 0 to 100, both included, and type 2 must be above -100; other
        // types pass. Only formats 1, 3 and 7 apply this, so a sun-normalised 120 % is shown for
        // format 5 but left out for those.
        auto inRange = [&](int type) { return type == 1 ? v >= 0.0 && v <= 100.0 : type != 2 || v > -100.0; };
        std::string line;
        // Each case sets line only if it has something to show. An empty line is replaced after
        // the switch by the plane's name without a value.
        switch (d.DataFormat) {
        case 1:
        case 3:
            if (has && inRange(d.Characteristics.GetPlaneCalibrationType(i)))
                line = name + "\t" + number() + "\n";
            break;
        case 4:
            if (has) {
                // The trailing plus tells the reader that a temperature offset is set for this
                // image.
                line = name + "\t" + number() + (d.TemperatureOffset != 0.0 ? " +" : "") + "\n";
            } else if (info.RawValid[i] && d.Characteristics.GetPlaneCalibrationType(i) == 2) {
                // Counts past the calibration's limits carry no temperature: say so instead
                // of showing the limit marks as numbers.
                double celsius = 0;
                // A count that converts to a temperature within the limits but has no valid
                // calibrated value leaves line empty, so only the name appears.
                if (APTCountToCelsius(info.Raw[i], &celsius) &&
                    (celsius > kAPTHottest || celsius < kAPTColdest))
                    line = name + "\t" + (celsius > kAPTHottest ? "Very hot!" : "Very cold!") + "\n";
            }
            break;
        case 5:
            if (has)
                line = name + "\t" + number() + "\n";
            break;
        case 7:
            // Two different blanks: without a calibration the name for type 0 replaces the plane's
            // own, while a calibrated plane whose value is missing or out of range keeps its name.
            if (cal.Lookup(i)) {
                if (has && inRange(cal.GetUnitKind(i)))
                    line = name + "\t" + number() + "\n";
            } else {
                line = CImageCharacteristics::GetCalibrationTypeName(0, false, true) + "\t\n";
            }
            break;
        default:
            if (cal.HasCalibratedValues(i)) {
                if (has)
                    line = name + "\t" + number() + "\n";
            } else {
                line = CImageCharacteristics::GetCalibrationTypeName(0, false, true) + "\t\n";
            }
            break;
        }
        // Adds exactly one line per plane, so the values stay level with the plane rows of field
        // 8.
        values += line.empty() ? name + "\t\n" : line;
    }
    f[9] = values;

    std::string product;
    const bool valid = info.ProductValid != 0;
    // The palette is loaded on first need and then kept. If loading fails, the colour table branch
    // below gets its chance. With a palette its name is shown even where the point has no valid
    // product.
    if (doc->HasFormulaPalette && (m_formulaPalette || LoadFormulaPalette())) {
        const CFormulaPalette& p = *m_formulaPalette;
        product = p.Name + "\t";
        if (valid) {
            const std::string result = p.Formula.GetName();
            product += plat::FormatOneDouble(p.GetValueFormat(), info.Product, "%g");
            // Same spacing rule as for units: a result called "NDVI" reads "0.42 NDVI", one of two
            // characters or fewer follows the number directly. A classification also gets its
            // label after a colon.
            if (CharacterCount(result) > 2)
                product += " ";
            product += result;
            if (p.Scale == CFormulaPalette::ScaleClassification)
                product += ": " + p.GetClassificationLabel(info.Product);
        }
    } else if (doc->HasColourTable && valid) {
        const int type = d.ImageType;
        switch (d.DataFormat) {
        case 1:
        case 3:
            if (type >= 23 && type <= 25)
                product = "Simple";
            break;
        case 4:
            if (type == 22)
                product = "Simple\t";
            break;
        case 5:
            // The word is read as signed and carries the channel on top of 100 times the data
            // format: in format 5, a word of 504 gives 504 - 500 = channel 4.
            if (type == 22)
                product = plat::Format("Simple (channel %d)",
                                       int(int16_t(doc->ColourTable.Word2)) - 100 * d.DataFormat);
            else if (type == 20)
                product =
                    doc->ColourTable.Count != 0
                        ? plat::Format("SST\t%.2f%sC", info.Product, kDegree)
                        : plat::Format("SST\t%.2f%sF", CTemperature(info.Product, 0).GetValue(1), kDegree);
            else if (type == 21)
                product = plat::Format("NDVI\t%.3f", info.Product);
            break;
        default:
            break;
        }
    }
    // A lone tab keeps the field's two parts, both empty.
    f[10] = product.empty() ? "\t" : product;

    f[16] = std::string();
    if (info.LightningValid && info.LightningCount > 0) {
        const int sampling = app ? app->m_lightningSampling : 0;
        // The sampling is a half size: 2 gives a box of 5 by 5 and the suffix " (5x5)". For 0, or
        // anything above 4, the suffix is left out.
        const int side = 2 * sampling + 1;
        f[16] =
            plat::Format("%d in %d mins%s", info.LightningCount, app ? app->m_lightningWindow : 0,
                         sampling >= 1 && sampling <= 4 ? plat::Format(" (%dx%d)", side, side).c_str() : "");
    }
    return f;
}

// The position is stored before the bar is checked, so it is remembered even while the bar shows
// another view. Filling the bar once this view takes it over therefore needs a call with
// onlyIfMoved false, or an unchanged point would return early.
void CImageView::UpdateReadouts(int x, int y, bool onlyIfMoved)
{
    if (onlyIfMoved && x == m_readoutX && y == m_readoutY)
        return;
    m_readoutX = x;
    m_readoutY = y;
    CReadoutsDialogBar* bar = ReadoutsBar();
    if (!bar || bar->GetReadoutSource() != this)
        return;
    TPixelInfo info;
    // For -1,-1 there is nothing to look up. The result of GetPixelInfo is not tested, because
    // GetReadoutTexts goes by the validity flags in info.
    if (x >= 0 || y >= 0) {
        COstrelApp* app = GetOstrelApp();
        GetPixelInfo(x, y, GetDataPixel(x, y), &info, true, true, true, true, true, true,
                     app && app->m_lightningEnabled, app ? app->m_lightningSampling : 0,
                     app ? app->m_temperatureUnits : 0);
    }
    for (const auto& [field, text] : GetReadoutTexts(x, y, info))
        bar->SetReadout(field, text);
}

// With show set, sends the read-outs for the point under the mouse; otherwise blanks the fields
// and just records that point.
void CImageView::UpdateReadoutsAtCursor(bool show)
{
    int x = -1, y = -1;
    const QPoint screen = QCursor::pos();
    // Asking for the widget under the mouse rules out a point where another window covers the
    // image, which the coordinates alone would not reveal.
    if (QApplication::widgetAt(screen) == m_control &&
        m_control->IsPointOverImageArea({screen.x(), screen.y()}, true)) {
        const QPoint client = m_control->mapFromGlobal(screen);
        const TImagePoint p = m_control->ClientToImage(client.x(), client.y(), false);
        if (m_control->PtInImage(p.x, p.y))
            x = p.x, y = p.y;
    }
    if (show) {
        UpdateReadouts(x, y, false);
        return;
    }
    // Recording the point here means that a later UpdateReadouts with onlyIfMoved leaves the bar
    // blank until the mouse reaches another pixel.
    m_readoutX = x;
    m_readoutY = y;
    // A bar that shows another view is left alone. Fields 6 and 7, magnification and size,
    // describe the whole view and are not blanked. Fields 11 to 15 are, and UpdateReadoutHeader
    // fills them again.
    if (CReadoutsDialogBar* bar = ReadoutsBar(); bar && bar->GetReadoutSource() == this)
        for (int field : {2, 3, 4, 8, 9, 10, 11, 12, 13, 14, 15, 16})
            bar->SetReadout(field, std::string());
}

bool CImageView::IsImageNavigated() const
{
    // The view converts positions of every kind of navigated image, not only of those with a
    // navigation object.
    const CImageDoc* doc = GetDocument();
    // Either sign is enough: a valid navigation object or the document's own flag. The pointer is
    // tested before IsValid is called on it.
    return doc &&
           ((doc->Definition.Navigation && doc->Definition.Navigation->IsValid()) || doc->HasNavigation);
}

void CImageView::RefreshReadouts(Point point)
{
    // Has to come first: it makes this view the bar's source, and without that the updates below
    // would return without sending anything.
    UpdateReadoutHeader(false);
    if (point == Point::CapturedMouse) {
        // While the mouse is captured the live values are shown only if this view's control holds
        // the grab; otherwise the fields are blanked.
        UpdateReadoutsAtCursor(QWidget::mouseGrabber() == m_control);
        return;
    }
    // The fixed point must exist, and either the caller asks for it or the control is in cursor
    // mode. In other cases the point fields are blanked until the mouse brings new ones.
    const bool cursorPoint =
        m_control->HasCursorPoint() &&
        (point == Point::CursorPoint || m_control->GetMode() == COSTRELImageControl::modeCursor);
    if (cursorPoint)
        UpdateReadouts(m_control->GetCursorPoint().x, m_control->GetCursorPoint().y);
    else
        UpdateReadoutsAtCursor(false);
}

// Fills the fields that hold for the view as a whole. With onlyIfNew set it does nothing if the
// bar already shows this view, which spares resending them.
void CImageView::UpdateReadoutHeader(bool onlyIfNew)
{
    CReadoutsDialogBar* bar = ReadoutsBar();
    CImageDoc* doc = GetDocument();
    if (!bar || !doc || (onlyIfNew && bar->GetReadoutSource() == this))
        return;
    const CImageDefinition& d = doc->Definition;
    const CImageCharacteristics& c = d.Characteristics;
    bar->SetReadoutSource(d.ImageType == 5, !c.HasFormulaPalette && !c.HasColourTable, this);
    bar->SetReadout(7, GetImageSizeText());
    bar->SetReadout(6, GetMagnificationText());
    // Anything but an RGB product passes null, which clears the guide and formulas of the image
    // shown before.
    SetRecipeReadouts(*bar, doc->IsRGBProduct ? d.RGBRecipe.get() : nullptr);
    std::string paletteFormula;
    if (doc->HasFormulaPalette && (m_formulaPalette || LoadFormulaPalette()))
        paletteFormula = m_formulaPalette->Formula.GetText();
    // Sent even when empty, so that the palette formula of an earlier image does not stay in the
    // bar.
    bar->SetReadout(15, paletteFormula);
}
