#pragma once
// "Calibration editor": the calibrations of an image's planes, one plane at a
// time, with the coefficients of the editable ones in a grid, and the whole
// set imported from or exported to a calibration file. It works on its own
// copy; the caller takes the copy back only after OK.
#include "calibration/CalibrationArray.h"
#include "core/gui/StickyDlg.h"

#include <functional>
#include <memory>
#include <string>

class CCalibration;
class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;

class CCalibrationEditorDlg : public CStickyDlg {
    Q_OBJECT
public:
    CCalibrationEditorDlg(const CCalibrationArray* source, QWidget* parent = nullptr);
    ~CCalibrationEditorDlg() override;

    bool SetCalibrations(const CCalibrationArray* source);
    bool GetCalibrations(CCalibrationArray* target) const;

    void DoDataExchange(plat::DataExchange& dx) override;
    void InitControls() override;
    void OnOK() override;

    void FillPlaneBox();
    bool SelectPlane();
    // Reads the grid into the shown calibration; a thermal plane's PRT values
    // of a NOAA or Metop set go to every plane.
    bool ApplyEditorList();
    void OnPlaneChanged();
    void OnImport();
    void OnExport();

    // Chooses the file of an import (open) or export (save) in place of the
    // file dialog (tests); false when cancelled.
    using FileChooser = std::function<bool(bool open, const std::string& filter, std::string* path)>;
    void SetFileChooser(FileChooser chooser) { m_chooser = std::move(chooser); }

    QComboBox* PlaneBox() const { return m_planeBox; }
    QTableWidget* Grid() const { return m_grid; }
    QLabel* Note() const { return m_note; }
    QPushButton* ImportButton() const { return m_import; }
    QPushButton* ExportButton() const { return m_export; }
    int m_selectedPlane = 0;

private:
    bool ChooseFile(bool open, const std::string& title, const std::string& filter, std::string* path);

    CCalibrationArray m_working;
    CCalibration* m_current = nullptr;
    int m_shownPlane = -1;
    QComboBox* m_planeBox;
    QLabel* m_note;
    QTableWidget* m_grid;
    QPushButton *m_import, *m_export;
    FileChooser m_chooser;
};
