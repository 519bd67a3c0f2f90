/*
 * Declares the about box, whose widgets exist from construction but get their final texts in
 * InitControls, and the acknowledgements page it puts on a tab.
 */
#pragma once
// The about box with its acknowledgements page.
#include "controls/ThemeHelper.h"
#include "core/gui/StickyDlg.h"

#include <memory>
#include <string>

class QTabWidget;
class QLabel;
class QPlainTextEdit;
class CXHyperLink;

class CBrellinAboutAcknowledgmentsDlg : public CSettingsDlg, public CThemedControl {
    Q_OBJECT
public:
    explicit CBrellinAboutAcknowledgmentsDlg(QWidget* parent = nullptr);
    bool OnInitDialog() override;
    std::string GetText() const { return m_text; }

private:
    // Empty until OnInitDialog has run; m_edit shows the same text.
    std::string m_text;
    QPlainTextEdit* m_edit = nullptr;
};

class CBrellinAboutDlg : public CStickyDlg {
    Q_OBJECT
public:
    // The version of the file format of image documents shown beside the program's.
    static constexpr int kFileFormatVersion = 30;

    explicit CBrellinAboutDlg(QWidget* parent = nullptr);
    ~CBrellinAboutDlg() override;

    void InitControls() override;
    std::string GetProgramText() const;
    std::string GetVersionText() const;
    QTabWidget* GetTabs() const { return m_tabs; }
    QLabel* GetIconControl() const { return m_icon; }
    CXHyperLink* GetMailLink() const { return m_mail; }
    CXHyperLink* GetWebLink() const { return m_web; }

private:
    // Created in the constructor as children of the box, so Qt deletes them. The getters only lend
    // these pointers, which must not be used after the box is gone.
    QTabWidget* m_tabs = nullptr;
    QLabel* m_icon = nullptr;
    QLabel* m_program = nullptr;
    QLabel* m_version = nullptr;
    QLabel* m_notice = nullptr;
    CXHyperLink* m_mail = nullptr;
    CXHyperLink* m_web = nullptr;
};
