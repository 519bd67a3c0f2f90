#pragma once
// The window shown while the program starts: a picture, the step under way
// and the program's version.
#include "platform/gui/Dialog.h"

#include <string>

class QLabel;

class CSplashDlg : public plat::Dialog {
    Q_OBJECT
public:
    explicit CSplashDlg(QWidget* parent = nullptr);
    ~CSplashDlg() override;

    bool OnInitDialog() override;
    // Writes the status line only when the text differs, and repaints it at once.
    void SetStatus(const std::string& text);
    std::string GetStatus() const;
    std::string GetVersionText() const;
    // The program's version ("%d.%d%s"); empty for an unusable version.
    void SetVersion(int major, int minor, int release)
    {
        m_major = major, m_minor = minor, m_release = release;
    }

private:
    QLabel* m_picture = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_version = nullptr;
    int m_major = 0, m_minor = 0, m_release = 0;
};
