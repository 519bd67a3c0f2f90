#pragma once
// The pass-list dialogs of the polar exports: choose an archived pass, pick
// the output from a few lists, "Export as..." a file. One pattern serves the
// raw, the ancillary-data and the NOAA level 1B exporters.
#include "polar/gui/PolarOrbiterDlg.h"

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
namespace plat {
class IProgressNotification;
}

class CPolarOrbiterExportDlg : public CPolarOrbiterDlg {
    Q_OBJECT
public:
    // One output list: its registry value, the codes offered in order and
    // their names; a stored -1 takes the first offered code.
    struct OutputList {
        std::string label;
        std::string valueName;
        std::vector<int> codes;
        std::string (*name)(int code);
        int value = -1;
        QComboBox* combo = nullptr;
    };

    CPolarOrbiterExportDlg(int dataType, int templateId, const std::string& keySuffix, QWidget* parent);
    ~CPolarOrbiterExportDlg() override;

    void InitControls() override;
    void UpdateControlStates() override;
    void TransferToControls() override;
    bool TransferFromControls() override;
    bool OnLoadPass() override;

    // The path "Export as..." proposes.
    std::string ProposedPath();
    // Runs the export to the path with the progress dialog; false on failure
    // (a cancel is not one).
    bool ExportTo(const std::string& path);
    void OnExportAs();
    int GetValue(const std::string& valueName) const;
    void SetValue(const std::string& valueName, int code);
    QComboBox* GetCombo(const std::string& valueName) const;
    CHRPTFileBase* GetLoadedPass() const { return m_loader.GetPassFile(); }
    QPushButton* ExportButton() const { return m_exportButton; }

protected:
    void done(int result) override;
    // The date-stamped name for the naming code ("" for none).
    virtual std::string MakeFileName(int naming) = 0;
    virtual bool ExportPass(const std::string& path, plat::IProgressNotification* progress, bool* cancelled) = 0;

    void AddOutputList(const std::string& label, const std::string& valueName, std::vector<int> codes,
                       std::string (*name)(int), int defaultValue);
    void BuildControls();
    std::string GetStickyKeyPath() const;
    void ReadSettings();
    void WriteSettings();

    std::string m_keySuffix;
    std::string m_titleFormat;
    std::string m_statusText;
    std::string m_failureText;
    // Why the last export failed, shown after the failure text when known.
    std::string m_failureReason;
    // Said after a successful export that left something out.
    std::string m_successNote;
    // What a successful export wrote where; empty: the chosen file.
    std::string m_writtenText;
    std::vector<OutputList> m_lists;
    std::string m_lastFilePath;
    std::string m_pathValue;
    int m_passIndexValue = -1;
    int m_displayOverlays = 1;
    bool m_saved = false;
    CHRPTDlgHelperBase m_loader;
    QCheckBox* m_showOverlays = nullptr;
    QPushButton* m_exportButton = nullptr;
};

class CHRPTRawExporterDlg : public CPolarOrbiterExportDlg {
    Q_OBJECT
public:
    explicit CHRPTRawExporterDlg(QWidget* parent = nullptr);

protected:
    std::string MakeFileName(int naming) override;
    bool ExportPass(const std::string& path, plat::IProgressNotification* progress, bool* cancelled) override;
};

class CHRPTAncillaryDataExporterDlg : public CPolarOrbiterExportDlg {
    Q_OBJECT
public:
    explicit CHRPTAncillaryDataExporterDlg(QWidget* parent = nullptr);

    void UpdateControlStates() override;
    // Why the loaded pass has none of the chosen data ("" when it has): a pass imported from another
    // station's recording carries no TBUS bulletin, for instance.
    std::string MissingDataNote() const;
    QLabel* NoteLabel() const { return m_note; }

protected:
    std::string MakeFileName(int naming) override;
    bool ExportPass(const std::string& path, plat::IProgressNotification* progress, bool* cancelled) override;

private:
    QLabel* m_note = nullptr;
};

class CHRPTNoaa1bExporterDlg : public CPolarOrbiterExportDlg {
    Q_OBJECT
public:
    explicit CHRPTNoaa1bExporterDlg(QWidget* parent = nullptr);

protected:
    std::string MakeFileName(int naming) override;
    bool ExportPass(const std::string& path, plat::IProgressNotification* progress, bool* cancelled) override;
};

// What the level 1B failure message says after "could not be exported": the exporter's reason
// as a sentence, and for the reasons a user can remedy, where.
std::string Noaa1bFailureReason(int code, const std::string& text);

class COstrelApp;
// File > Export > HRPT > NOAA level 1B..., Other raw format... and Ancillary data...
void RegisterExportCommands(COstrelApp& app);
