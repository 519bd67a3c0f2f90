#pragma once
// "Temperature adjustment": one temperature offset and the unit it is shown
// in, for the temperature calibration of the active APT image. The dialog only
// holds the two values; the image view fills them in and stores them.
#include "core/gui/StickyDlg.h"

class QComboBox;
class QLineEdit;

class CAPTTemperatureAdjustmentDlg : public CStickyDlg {
    Q_OBJECT
public:
    enum : int { kCelsius = 0, kFahrenheit = 1 };

    explicit CAPTTemperatureAdjustmentDlg(QWidget* parent = nullptr);
    ~CAPTTemperatureAdjustmentDlg() override;

    void DoDataExchange(plat::DataExchange& dx) override;
    void InitControls() override;

    double m_offset = 0.0; // in the unit below
    int m_unit = -1;       // kCelsius, kFahrenheit

    QLineEdit* OffsetEdit() const { return m_offsetEdit; }
    QComboBox* UnitList() const { return m_unitList; }

private:
    QLineEdit* m_offsetEdit = nullptr;
    QComboBox* m_unitList = nullptr;
};
