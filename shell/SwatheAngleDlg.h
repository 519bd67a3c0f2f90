#pragma once
// "Swathe angle": the scan angle either side of the track with which a pass
// image is navigated. OK renavigates the active image with the angle entered.
#include "core/gui/StickyDlg.h"

#include <string>

class CImageDoc;
class CImageView;
class QLineEdit;

class CSwatheAngleSettingsDlg : public CStickyDlg {
    Q_OBJECT
public:
    explicit CSwatheAngleSettingsDlg(QWidget* parent = nullptr);
    // The image the angle is for; without one OK only checks the entry.
    void BindImage(CImageDoc* doc, CImageView* view);

    void InitControls() override;
    void DoDataExchange(plat::DataExchange& dx) override;
    void OnOK() override;

    std::string m_text;
    bool IsApplicable() const { return m_applicable; }
    bool IsNotYetNavigated() const { return m_notYetNavigated; }
    QLineEdit* Edit() const { return m_edit; }

private:
    QLineEdit* m_edit;
    CImageDoc* m_doc = nullptr;
    CImageView* m_view = nullptr;
    bool m_applicable = false;
    bool m_notYetNavigated = false;
};
