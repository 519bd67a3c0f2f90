#pragma once
// The read-only formula viewer: shown in a pop-up below the button that asks
// for it (the key window's "Show formula", the read-outs bar's formula button).
#include "controls/Popup.h"
#include "platform/gui/Dialog.h"

#include <string>

class QPlainTextEdit;

class CFormulaDlg : public plat::Dialog {
    Q_OBJECT
public:
    enum { IDD = 297 };

    explicit CFormulaDlg(QWidget* parent = nullptr);
    ~CFormulaDlg() override;

    bool OnInitDialog() override;
    void OnCancel() override;
    // The formula text, shown with no selection.
    void SetFormulaText(const std::string& text);
    std::string GetFormulaText() const;
    IPopupCtrlEvent* GetPopupEvents() { return &m_events; }

private:
    class XPopupCtrlEvent : public IPopupCtrlEvent {
    public:
        explicit XPopupCtrlEvent(CFormulaDlg* owner) : m_owner(owner) {}
        bool CanOpen() override { return true; }
        void Opened() override;
        int KeyDown(unsigned, unsigned, unsigned) override { return kContinue; }
        int LeftButtonDown(unsigned, int, int) override { return kContinue; }
        int LeftButtonUp(unsigned, int, int) override { return kContinue; }
        IPopupCtrlEvent* SinkForWindow(QWidget*) override { return nullptr; }

    private:
        CFormulaDlg* m_owner;
    };

    QPlainTextEdit* m_edit = nullptr;
    XPopupCtrlEvent m_events{this};
};
