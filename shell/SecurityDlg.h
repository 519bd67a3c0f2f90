/*
 * Declares the dialog that sets or releases a password lock held in a TLockState outside the
 * dialog. The caller supplies the state, mode and texts through the setters before the controls
 * are initialised, and OnOK writes the outcome back into that state.
 */
#pragma once
// The dialog that locks the program with a password of the user's choice
// and unlocks it again with the same password.
#include "core/gui/StickyDlg.h"
#include "shell/LockState.h"

#include <string>

class QLabel;
class QLineEdit;

class CSecurityDlg : public CStickyDlg {
    Q_OBJECT
public:
    enum : int { kLock = 0, kUnlock = 1 };

    explicit CSecurityDlg(QWidget* parent = nullptr);
    ~CSecurityDlg() override;

    // The dialog keeps the bare pointer and does not own it; the state must outlive the dialog, as
    // OnOK writes to it.
    void SetLockState(TLockState* state) { m_state = state; }
    void SetMessageCaption(const std::string& caption) { m_caption = caption; }
    void SetProductName(const std::string& name) { m_product = name; }
    // Any value other than kUnlock becomes kLock, so SetMode(7) locks.
    void SetMode(int mode) { m_mode = mode == kUnlock ? kUnlock : kLock; }
    int GetMode() const { return m_mode; }

    void InitControls() override;
    void OnOK() override;

    QLineEdit* PasswordEdit() const { return m_passwordEdit; }
    QLineEdit* CopyEdit() const { return m_copyEdit; }
    const std::string& GetInstructions() const { return m_instructions; }

private:
    void ClearEntries();

    std::string m_caption = "software";
    std::string m_product = "the software";
    int m_mode = kLock;
    TLockState* m_state = nullptr;
    std::string m_instructions;
    QLineEdit* m_passwordEdit = nullptr;
    QLineEdit* m_copyEdit = nullptr;
    QLabel* m_copyLabel = nullptr;
    QLabel* m_instructionsLabel = nullptr;
};
