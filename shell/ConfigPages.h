#pragma once
// The four pages of "Configuration". Each page holds its values as members;
// the configuration dialog copies them in before showing a page and out after
// leaving it.
#include "controls/Popup.h"
#include "controls/ThemeHelper.h"
#include "core/gui/SettingsDlg.h"
#include "overlays/FeatureSummary.h"
#include "platform/gui/Shell.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLayout;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class CColourPicker;
class CFontComboBox;
class CRangeRing;
class CRangeRingsListCtrl;
class QMenu;

// "Station": name, logo, worker threads, position source, updating, formats.
class CStationConfigDlg : public CSettingsDlg, public CThemedControl {
    Q_OBJECT
public:
    explicit CStationConfigDlg(QWidget* parent = nullptr);

    void DoDataExchange(plat::DataExchange& dx) override;
    void TransferToControls() override;
    void InitControls() override;
    void UpdateControlStates() override;

    // The checks run when an edit loses focus; false after a warning.
    bool CheckLatitude();
    bool CheckLongitude();
    bool CheckInterval();
    bool CheckThreads();

    std::string m_title, m_description, m_logo;
    int m_limitThreads = 0, m_threads = 1;
    int m_autoUpdate = 1;
    int m_source = 0; // 0 "File:", 1 "Fixed"
    std::string m_positionFile, m_defaultPositionFile;
    std::string m_latitudeText, m_longitudeText;
    double m_latitude = 0, m_longitude = 0; // the longitude in degrees west
    int m_interval = 10;
    int m_playSound = 0;
    std::string m_soundFile;
    int m_positionFormat = 0, m_timeDisplay = 1, m_timeInFileNames = 1, m_temperatureUnits = 0;

    CToolTipManager m_toolTips;
    QPlainTextEdit* m_descriptionEdit;
    // The up-down control of the thread count (1738); that of the interval (1736) needs no state.
    QWidget* m_threadsSpin;
    QLineEdit *m_titleEdit, *m_logoEdit, *m_positionFileEdit, *m_latitudeEdit, *m_longitudeEdit, *m_soundEdit,
        *m_threadsEdit, *m_intervalEdit;
    QCheckBox *m_limitCheck, *m_autoCheck, *m_soundCheck;
    QRadioButton *m_fileRadio, *m_fixedRadio;
    QPushButton *m_logoChoose, *m_logoReset, *m_positionChoose, *m_positionReset, *m_soundChoose,
        *m_soundReset;
    CHotTrackButton* m_soundPlay;
    QLabel *m_cpuText, *m_soundNote;
    QLabel *m_latitudeLabel, *m_longitudeLabel, *m_latitudeUnit, *m_longitudeUnit;
    QComboBox *m_positionList, *m_timeList, *m_fileTimeList, *m_temperatureList;

    bool IsSoundPlaying() const { return m_sound.IsPlaying(); }
    void StopSound() { m_sound.Stop(); }

protected:
    // The page is hidden when another tab is chosen and when the dialog ends.
    void hideEvent(QHideEvent* event) override;

private:
    void OnAutoUpdate();
    void ReadThenUpdate();
    // The logo or sound file dialog, with a preview, starting in the current file's folder.
    bool ChooseFile(const char* title, const char* filter, int filterIndex, const std::string& current,
                    std::string* chosen);
    // Reads the controls, runs the check and refills the controls.
    bool CheckEdit(QLineEdit* edit);
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The sound of the play button, stopped when the page is left.
    plat::SoundPlayer m_sound;
};

// "Appearance": lat/lon legends, lightning markers and animation captions.
class CAppearanceConfigDlg : public CSettingsDlg, public CThemedControl {
    Q_OBJECT
public:
    explicit CAppearanceConfigDlg(QWidget* parent = nullptr);

    void DoDataExchange(plat::DataExchange& dx) override;
    void InitControls() override;
    void UpdateControlStates() override;
    void TransferToControls() override;

    // The marker's rings, which the ring list edits in place (the
    // configuration dialog's copy of the marker).
    void BindRings(std::vector<CRangeRing>* rings);
    // "Add ring" (after the selected ring, first without one) and "Delete
    // ring..." (after the list's own question).
    void OnAddRing(bool after = true);
    void OnDeleteRing();
    // The ring list's right-click menu: "Add ring" above or below, "Delete...".
    void BuildRingMenu(QMenu& menu);

    // "(default)" is 0; a size not in the list is shown as "(default)".
    static int SizeToIndex(int size);
    static int IndexToSize(int index);
    bool CheckWindow();

    struct TTextStyle {
        uint32_t colour = 0;
        std::string font;
        int size = 0, bold = 0, italic = 0, underline = 0;
    };
    TTextStyle m_legends, m_animation;
    // The station marker: symbol code, colour, label and its style, range rings.
    int m_markerSymbolIndex = 0;
    uint32_t m_markerColour = 0;
    int m_labelShown = 0;
    TTextStyle m_label;
    int m_ringsShown = 0, m_ringUnits = 0;
    // The symbol codes of the station marker's and the lightning chooser's rows.
    TComboRowValues m_markerSymbolValues, m_lightningSymbolValues;
    int m_window = 10;
    int m_lightningSymbolIndex = 0;
    uint32_t m_lightningColour1 = 0, m_lightningColour2 = 0;
    int m_sampling = 1, m_animationPosition = 0;

    struct TStyleControls {
        CColourPicker* colour;
        CFontComboBox* font;
        QComboBox* size;
        QPushButton *bold, *italic, *underline;
        QLabel *colourLabel, *fontLabel, *sizeLabel, *styleLabel;
    };
    TStyleControls m_legendsControls{}, m_animationControls{}, m_labelControls{};
    QComboBox *m_markerSymbolList, *m_ringUnitsList;
    CColourPicker* m_markerPicker;
    // The labels greyed with the controls they name.
    QLabel *m_markerColourLabel, *m_ringUnitsLabel;
    QCheckBox *m_labelCheck, *m_ringsCheck;
    CRangeRingsListCtrl* m_ringList;
    QPushButton *m_addRingButton, *m_deleteRingButton;
    int m_selectedRing = -1;
    QLineEdit* m_windowEdit;
    // The up-down control of the time window (2246).
    QWidget* m_windowSpin;
    QComboBox *m_lightningSymbolList, *m_samplingList, *m_positionList;
    CColourPicker *m_lightningPicker1, *m_lightningPicker2;

private:
    void OnRingSelectionChanged();
    // Set while the page itself changes the ring list, whose notifications
    // are then not the user's.
    bool m_ignoreRingNotes = false;
    TStyleControls MakeStyleControls(QWidget* parent);
    void Exchange(plat::DataExchange& dx, TStyleControls& c, TTextStyle& v);
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// "Paths": the folders and the lightning database.
class CPathsConfigDlg : public CSettingsDlg, public CThemedControl {
    Q_OBJECT
public:
    enum : int {
        kDocuments,
        kExport,
        kMapOverlays,
        kTemporary,
        kLightning,
        kHRPT,
        kAHRPT,
        kDMSP,
        kXRIT,
        kGeoTIFF,
        kRows
    };
    explicit CPathsConfigDlg(QWidget* parent = nullptr);

    void DoDataExchange(plat::DataExchange& dx) override;
    void TransferToControls() override;
    void UpdateControlStates() override;

    void OnChoose(int row);
    void OnReset(int row);

    // Chooses a folder (caption, instructions, current folder in and chosen
    // folder out); the program's folder dialog unless tests set their own.
    using FolderChooser =
        std::function<bool(const std::string& caption, const std::string& instructions, std::string* folder)>;
    void SetFolderChooser(FolderChooser chooser) { m_chooser = std::move(chooser); }
    // Chooses the database file; the file dialog unless tests set their own.
    using FileChooser = std::function<bool(std::string* path)>;
    void SetFileChooser(FileChooser chooser) { m_fileChooser = std::move(chooser); }

    std::string m_paths[kRows];
    std::string m_defaults[kRows];
    int m_lightningEnabled = 0;

    CToolTipManager m_toolTips;
    QLineEdit* m_edits[kRows];
    QPushButton* m_choose[kRows];
    QPushButton* m_reset[kRows];
    QCheckBox* m_lightningCheck;

private:
    FolderChooser m_chooser;
    FileChooser m_fileChooser;
};

// "Session": what is remembered between sessions, and the placements' reset.
class CSessionConfigDlg : public CSettingsDlg, public CThemedControl {
    Q_OBJECT
public:
    explicit CSessionConfigDlg(QWidget* parent = nullptr);
    void DoDataExchange(plat::DataExchange& dx) override;
    void OnReset();

    int m_mainWindow = 1, m_controlBars = 1, m_documentWindows = 1, m_floatingWindows = 1;

    QCheckBox *m_mainCheck, *m_barsCheck, *m_documentsCheck, *m_floatingCheck;
    QPushButton* m_resetButton;
};

// The system's information icon beside a note (control 1503).
QLabel* MakeInformationIcon(QWidget* parent);
// The note with the information icon before it.
QLayout* NoteWithInformationIcon(QLabel* note, QWidget* parent);

// Deletes every remembered dialog placement and tells the result.
bool ResetDialogPlacements(QWidget* parent);
