#pragma once
// Dialog base over QDialog: a dialog object exists before its window; Create
// (modeless) or DoModal makes the window, which runs OnInitDialog once; the
// values move between members and controls through DoDataExchange.
#include "platform/gui/Message.h"

#include <QDialog>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QLineEdit;
class QCheckBox;
class QRadioButton;
class QComboBox;
class QSlider;
class QLabel;
class QSpinBox;

namespace plat {

enum : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

enum : unsigned {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_ABORTRETRYIGNORE = 0x2,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_RETRYCANCEL = 0x5,
    MB_ICONSTOP = 0x10,
    MB_ICONERROR = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONEXCLAMATION = 0x30,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40,
    MB_DEFBUTTON2 = 0x100,
};

// The application's title, the caption of boxes raised without one.
void SetAppTitle(const std::string& title);
const std::string& AppTitle();

// A message box with the given caption (the application's title when empty);
// answers IDOK, IDYES, ... A hook, when set, answers in place of the user
// (tests, unattended runs) and sees every box.
int MessageBox(QWidget* parent, const std::string& text, const std::string& caption, unsigned flags);
int AppMessageBox(const std::string& text, unsigned flags = MB_OK);
using MessageBoxHook =
    std::function<int(const std::string& text, const std::string& caption, unsigned flags)>;
void SetMessageBoxHook(MessageBoxHook hook);
// Answers the boxes no hook answers, in place of showing them: a test program
// lets a box no test expected fail that test with its text rather than wait
// for ever on a box nobody can see.
void SetMessageBoxFallback(MessageBoxHook fallback);
// The answer that commits to nothing for a box of these buttons (OK, No, Abort,
// else Cancel), for boxes answered where nobody can see them.
int CautiousAnswer(unsigned flags);

// The wait cursor for the life of the object.
class WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// One pass of moving values between members and controls.
struct DataExchange {
    bool saveAndValidate = false;
    bool failed = false;
    QWidget* failedControl = nullptr;
    QWidget* dialog = nullptr;

    // Marks the pass failed and puts the focus on the control.
    void Fail(QWidget* control);
};

// Makes the field read-only and shows it so: on the window's background, as a
// field that takes no typing is drawn, not on the white of one that does.
void SetReadOnlyField(QLineEdit* edit);

void DDX_Text(DataExchange& dx, QLineEdit* edit, std::string& value);
void DDX_Text(DataExchange& dx, QLineEdit* edit, int& value);
void DDX_Text(DataExchange& dx, QLineEdit* edit, double& value, const char* format = "%g");
void DDX_Text(DataExchange& dx, QLabel* label, std::string& value);
void DDX_Check(DataExchange& dx, QCheckBox* box, int& value);
void DDX_Check(DataExchange& dx, QCheckBox* box, bool& value);
// Index of the checked button of a group, -1 when none.
void DDX_Radio(DataExchange& dx, const std::vector<QRadioButton*>& group, int& value);
void DDX_CBIndex(DataExchange& dx, QComboBox* combo, int& value);
void DDX_CBString(DataExchange& dx, QComboBox* combo, std::string& value);
void DDX_Slider(DataExchange& dx, QSlider* slider, int& value);
void DDX_Spin(DataExchange& dx, QSpinBox* spin, int& value);

class Dialog : public QDialog, public MessageTarget {
    Q_OBJECT
public:
    explicit Dialog(QWidget* parent = nullptr);
    ~Dialog() override;

    // Modeless: makes the window (hidden) and runs OnInitDialog; answers its result.
    virtual bool Create(QWidget* parent = nullptr);
    // Modal: makes the window, runs OnInitDialog, shows and waits; answers the
    // EndDialog value (IDOK, IDCANCEL, ...).
    virtual int DoModal();
    virtual bool DestroyWindow();
    // The dialog's window exists between Create/DoModal and its destruction.
    bool HasWindow() const { return m_hasWindow; }
    HWND GetSafeHwnd() { return m_hasWindow ? this : nullptr; }
    bool IsModal() const { return m_modal; }

    virtual bool OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    void EndDialog(int result);
    int GetResult() const { return m_endResult; }

    bool UpdateData(bool saveAndValidate = true);
    virtual void DoDataExchange(DataExchange& dx);

    LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override;
    // The dialog buttons' OK and Cancel, routed to OnOK and OnCancel.
    void accept() override;
    void reject() override;
    // A dialog shown for the first time opens at its content's size where the
    // screen has room for it (Qt's own first size stops at two thirds of the screen).
    void setVisible(bool visible) override;

protected:
    void closeEvent(QCloseEvent* e) override;
    // A dialog that grows while it is shown stays on its screen.
    void resizeEvent(QResizeEvent* e) override;

private:
    bool m_hasWindow = false;
    bool m_modal = false;
    int m_endResult = IDCANCEL;
};

} // namespace plat
