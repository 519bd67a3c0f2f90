/*
 * Asks for a password and, according to the mode, either locks the program with it or checks it to
 * unlock. The lock state, mode, product name and caption are set first, then InitControls turns
 * them into the title, the instructions and the visible boxes. OnOK does the work on the shared
 * TLockState, which holds both the password and the locked flag. A refused entry empties the boxes
 * and leaves the dialog open for another try.
 */
#include "shell/SecurityDlg.h"

#include "platform/base/Format.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

CSecurityDlg::CSecurityDlg(QWidget* parent) : CStickyDlg(4500, parent)
{
    setWindowTitle("Security");
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("Password:", this), 0, 0);
    m_passwordEdit = new QLineEdit(this);
    m_passwordEdit->setEchoMode(QLineEdit::Password);
    grid->addWidget(m_passwordEdit, 0, 1);
    m_copyLabel = new QLabel("And again:", this);
    grid->addWidget(m_copyLabel, 1, 0);
    m_copyEdit = new QLineEdit(this);
    m_copyEdit->setEchoMode(QLineEdit::Password);
    grid->addWidget(m_copyEdit, 1, 1);
    m_instructionsLabel = new QLabel("(instructions)", this);
    m_instructionsLabel->setWordWrap(true);
    m_instructionsLabel->setMinimumWidth(260);
    grid->addWidget(m_instructionsLabel, 2, 0, 1, 2);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CSecurityDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CSecurityDlg::reject);
    grid->addWidget(buttons, 3, 0, 1, 2);
}

CSecurityDlg::~CSecurityDlg() = default;

// Reads the mode, product name and lock state, so these must be set before it runs. Without a lock
// state it leaves the placeholder texts and the sticky key as they are and goes straight to the
// base class.
void CSecurityDlg::InitControls()
{
    if (m_state) {
        // The key gets a sub-key of its own, so that what is remembered for this dialog does not
        // mix with the values of the parent key. This comes before the base class's InitControls,
        // which then runs with the final key.
        if (!GetStickyKey().empty()) {
            SetStickyKey(GetStickyRoot(), GetStickyKey() + "\\Security");
            SetRemember(true);
        }
        std::string title;
        if (m_mode == kUnlock) {
            title = plat::Format("Unlock %s", m_product.c_str());
            m_instructions = plat::Format("Please enter the correct password to unlock sensitive %s functions. "
                                          "The password is case-sensitive.",
                                          m_product.c_str());
            // Unlocking compares one entry with the stored password, so the second box has no use
            // here.
            m_copyLabel->hide();
            m_copyEdit->hide();
        } else {
            m_mode = kLock;
            title = plat::Format("Lock %s", m_product.c_str());
            m_instructions =
                plat::Format("Please enter a password of your choice which will be needed to unlock "
                             "sensitive %s functions. The password is case-sensitive.",
                             m_product.c_str());
        }
        setWindowTitle(QString::fromStdString(title));
        m_instructionsLabel->setText(QString::fromStdString(m_instructions));
    }
    CStickyDlg::InitControls();
}

void CSecurityDlg::ClearEntries()
{
    m_passwordEdit->clear();
    m_copyEdit->clear();
    m_passwordEdit->setFocus();
}

void CSecurityDlg::OnOK()
{
    // With no lock state there is nothing to lock or unlock, so OK ends the dialog as a cancel.
    if (!m_state) {
        EndDialog(plat::IDCANCEL);
        return;
    }
    const std::string password = m_passwordEdit->text().toStdString();
    const std::string copy = m_copyEdit->text().toStdString();
    if (m_mode == kUnlock) {
        // The comparison is exact, including case. Unlocking clears the flag but leaves the
        // password in the state until the next lock overwrites it.
        if (password == m_state->password) {
            m_state->locked = false;
            EndDialog(plat::IDOK);
            return;
        }
        plat::MessageBox(this, "The password entered is incorrect. Please try again.", m_caption,
                         plat::MB_OK | plat::MB_ICONSTOP);
        ClearEntries();
        return;
    }
    const char* problem = nullptr;
    // The empty check comes first, since two empty boxes would otherwise count as a match. "Moon"
    // with an empty copy gives the first message, "Moon" with "moon" the second.
    if (password.empty() || copy.empty())
        problem = "Please enter your chosen password in both boxes.";
    else if (password != copy)
        problem = "The password and copy entered did not match. Please enter them again.";
    if (problem) {
        plat::MessageBox(this, problem, m_caption, plat::MB_OK | plat::MB_ICONSTOP);
        ClearEntries();
        return;
    }
    const std::string question =
        plat::Format("Once locked, %s can only be unlocked using the password you have "
                     "entered. Make a note of it somewhere safe!\n\nAre you sure you want "
                     "to lock %s?",
                     m_product.c_str(), m_product.c_str());
    // Any answer but Yes returns to the open dialog with both entries kept and the state
    // untouched.
    if (plat::MessageBox(this, question, m_caption, plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES)
        return;
    m_state->password = password;
    m_state->locked = true;
    EndDialog(plat::IDOK);
}
