#pragma once
// The read-only formula viewer: shown in a pop-up below the button that asks
// for it (the key window's "Show formula", the read-outs bar's formula button).
#include "controls/Popup.h"
#include "platform/gui/Dialog.h"

#include <string>
#include <vector>

class CFormula;
class QComboBox;
class QPlainTextEdit;
struct TFormulaOperator;

// The "Function:" list of a formula editor: the words CFormula::FillReservedList
// gives from the formula's table (constants included), each with its help as a
// tool tip; the list's rows are kept in the same order.
void FillFunctionList(QComboBox* list, const CFormula& formula, std::vector<TFormulaOperator>* rows);
// After a failed parse: selects the formula box's text from the start of the
// line in error to the place the parser stopped, and gives the box the focus.
void SelectParseError(QPlainTextEdit* box, const CFormula& formula);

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
