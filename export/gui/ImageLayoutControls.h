#pragma once
// The choices the image export and print options dialogs share: the area of
// the image (whole, or a rectangle that follows the preview's selection), the
// title, information, decorations and lat/lon legends, and the preview of the
// view's image with its cursor read-out. The controls are children of the
// owning dialog, built into its layouts, and their handlers read the choices
// back through the dialog so its own controls stay in step.
#include "platform/gui/Window.h"

class CImageDoc;
class CImageView;
class COSTRELImageControl;
class COstrelApp;
class CPrintExportSettings;
class CScriptableDialog;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

class CImageLayoutControls {
public:
    // The decoration checks in the order of the layout's flags.
    enum Decoration {
        MapOverlays,
        StationPosition,
        PointFeatures,
        TrackFeatures,
        RangeRings,
        Lightning,
        Decorations
    };
    static constexpr int kDecorations = Decorations;

    explicit CImageLayoutControls(CScriptableDialog* dialog) : m_dialog(dialog) {}
    CImageLayoutControls(const CImageLayoutControls&) = delete;
    CImageLayoutControls& operator=(const CImageLayoutControls&) = delete;

    // The dialog's two columns: its choices at the left, the preview taking the rest.
    struct TColumns {
        QVBoxLayout* choices;
        QVBoxLayout* preview;
    };
    TColumns BuildColumns();
    // The "Area" and "Include" boxes, added to column.
    void BuildChoices(QVBoxLayout* column);
    // The preview with "Show overlays" and the position read-out below it.
    void BuildPreview(QVBoxLayout* column);
    // Shows the view's image (and, when it is navigated, its overlay) in the
    // preview without taking them over, and lets the preview report its
    // selection into the area edits.
    void StartPreview(const COstrelApp* app, CImageDoc* doc, CImageView* view, bool displayOverlays);
    // Keeps the whole image in sight as the dialog is resized.
    void FitPreview();
    // What the windows show now is what goes out unless changed here; the
    // legends keep the grid the document's own overlays were drawn with.
    // Call after StartPreview.
    void TakeShownLayout(const COstrelApp* app, const CImageDoc* doc, CImageView* view,
                         CPrintExportSettings& layout) const;

    void ShowLayout(const CPrintExportSettings& layout);
    void ReadLayout(CPrintExportSettings& layout) const;
    void UpdateStates();
    // The number an edit holds, 0 for none.
    static int TextToInt(const QLineEdit* edit);
    // Whether the area can be given out: the whole image or a non-empty rectangle.
    bool AreaChosen() const;

    void OnWholeImage();
    void OnCursorPosition(CImageDoc* doc);

    // The preview reports into the edits as soon as it is given them; until
    // the settings are in the controls, those reports must not read them back.
    bool ControlsReady() const { return m_controlsReady; }
    void SetControlsReady(bool ready) { m_controlsReady = ready; }
    bool Navigated() const { return m_navigated; }

    COSTRELImageControl* Preview() const { return m_preview; }
    QCheckBox* WholeImageBox() const { return m_wholeImage; }
    QLabel* AreaLabel(int i) const { return m_areaLabels[i]; }
    QLineEdit* AreaEdit(int i) const { return m_area[i]; }
    QCheckBox* TitleBox() const { return m_title; }
    QCheckBox* InformationBox() const { return m_information; }
    QCheckBox* DecorationBox(int i) const { return m_decorations[i]; }
    QCheckBox* LegendsBox() const { return m_legends; }
    QLabel* FrequencyLabel() const { return m_frequencyLabel; }
    QComboBox* FrequencyList() const { return m_frequency; }
    QCheckBox* ShowOverlaysBox() const { return m_showOverlays; }
    QLineEdit* CursorX() const { return m_cursorX; }
    QLineEdit* CursorY() const { return m_cursorY; }
    QLabel* PositionText() const { return m_position; }

private:
    void ShowArea(const plat::WinRect& area);
    plat::WinRect AreaFromEdits() const;

    CScriptableDialog* m_dialog;
    bool m_controlsReady = false;
    bool m_navigated = false;
    int m_imageWidth = 0, m_imageHeight = 0;
    plat::WinRect m_lastArea;

    QCheckBox* m_wholeImage = nullptr;
    QLabel* m_areaLabels[4] = {};
    QLineEdit* m_area[4] = {};
    QCheckBox* m_title = nullptr;
    QCheckBox* m_information = nullptr;
    QCheckBox* m_decorations[kDecorations] = {};
    QCheckBox* m_legends = nullptr;
    QLabel* m_frequencyLabel = nullptr;
    QComboBox* m_frequency = nullptr;
    COSTRELImageControl* m_preview = nullptr;
    QCheckBox* m_showOverlays = nullptr;
    QLineEdit* m_cursorX = nullptr;
    QLineEdit* m_cursorY = nullptr;
    QLabel* m_position = nullptr;
};
