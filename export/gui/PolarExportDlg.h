#pragma once
// The pass-list dialogs of the polar exports: choose an archived pass, pick
// the output from a few lists, "Export as..." a file. The raw, ancillary-data
// and NOAA level 1B dialogs share one pattern (CPolarOrbiterExportDlg); each
// has a base that serves every polar data type and an HRPT dialog that holds
// the pass and runs the exporter.
#include "core/Settings.h"
#include "polar/gui/PolarOrbiterDlg.h"

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class CProgressDlgProgressNotification;
namespace plat {
class IProgressNotification;
}

// What a pass-list export dialog keeps under its sticky key: the codes chosen
// in its output lists, the preview's overlays and the last exported file.
class CPolarOrbiterExportDlgSettings : public CSettings {
public:
    // One output list's value: its registry name, its field and its default.
    struct TChoice {
        const char* name;
        int* value;
        int defaultValue;
    };

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true,
                      HKEY openKey = nullptr) override;
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;

    virtual std::vector<TChoice> GetChoices() = 0;
    // The field of a list's value name; null when the settings have none.
    int* FindChoice(const std::string& name);

    int m_displayOverlays = 1;
    std::string m_lastFilePath;

protected:
    CPolarOrbiterExportDlgSettings() = default;
    CPolarOrbiterExportDlgSettings(const CPolarOrbiterExportDlgSettings&) = default;
};

class CPolarOrbiterRawExporterDlgSettings : public CPolarOrbiterExportDlgSettings {
public:
    CPolarOrbiterRawExporterDlgSettings() { SetDefaults(); }
    CPolarOrbiterRawExporterDlgSettings(const CPolarOrbiterRawExporterDlgSettings& other)
        : CPolarOrbiterExportDlgSettings(other)
    {
        CopyFrom(other);
    }
    CPolarOrbiterRawExporterDlgSettings& operator=(const CPolarOrbiterRawExporterDlgSettings& other)
    {
        CopyFrom(other);
        return *this;
    }
    std::vector<TChoice> GetChoices() override;

    int m_format = -1;
    int m_header = -1;
    // Big-endian by default: the form that other readers of raw HRPT (satpy) take.
    int m_byteOrder = 1;
    int m_fileNaming = 0;
};

class CPolarOrbiterAncillaryDataExporterDlgSettings : public CPolarOrbiterExportDlgSettings {
public:
    CPolarOrbiterAncillaryDataExporterDlgSettings() { SetDefaults(); }
    CPolarOrbiterAncillaryDataExporterDlgSettings(const CPolarOrbiterAncillaryDataExporterDlgSettings& other)
        : CPolarOrbiterExportDlgSettings(other)
    {
        CopyFrom(other);
    }
    CPolarOrbiterAncillaryDataExporterDlgSettings&
    operator=(const CPolarOrbiterAncillaryDataExporterDlgSettings& other)
    {
        CopyFrom(other);
        return *this;
    }
    std::vector<TChoice> GetChoices() override;

    int m_dataType = -1;
    int m_fileNaming = 0;
};

class CPolarOrbiterNoaa1bExporterDlgSettings : public CPolarOrbiterExportDlgSettings {
public:
    CPolarOrbiterNoaa1bExporterDlgSettings() { SetDefaults(); }
    CPolarOrbiterNoaa1bExporterDlgSettings(const CPolarOrbiterNoaa1bExporterDlgSettings& other)
        : CPolarOrbiterExportDlgSettings(other)
    {
        CopyFrom(other);
    }
    CPolarOrbiterNoaa1bExporterDlgSettings& operator=(const CPolarOrbiterNoaa1bExporterDlgSettings& other)
    {
        CopyFrom(other);
        return *this;
    }
    std::vector<TChoice> GetChoices() override;

    // Packing ("Header"): NOAA publishes level 1B packed and big-endian, and only that form is
    // read by other programs, so a first export writes it.
    int m_header = 1;
    int m_byteOrder = 1;
    int m_fileNaming = 0;
};

// The pattern the pass-list export dialogs share: output lists whose entries
// map to value codes, "Show overlays", "Export as..." with a date-stamped name
// and a progress dialog, and the settings saved on the way out.
class CPolarOrbiterExportDlg : public CPolarOrbiterDlg {
    Q_OBJECT
public:
    // One output list: its label, its registry value and the codes its entries stand for.
    struct OutputList {
        std::string label;
        std::string valueName;
        std::vector<int> codes;
        QComboBox* combo = nullptr;
    };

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
    // The pass the export reads: the one the dialog's pass loader holds.
    virtual CHRPTFileBase* GetLoadedPass() const { return nullptr; }
    QPushButton* ExportButton() const { return m_exportButton; }
    CPolarOrbiterExportDlgSettings& Settings() { return m_settings; }
    bool DestroyWindow() override;

protected:
    CPolarOrbiterExportDlg(int dataType, int templateId, const std::string& keySuffix,
                           CPolarOrbiterExportDlgSettings& settings, QWidget* parent);

    void done(int result) override;
    // Fills every output list through the dialog's own fill operations.
    virtual void FillLists() = 0;
    // The date-stamped name for the naming code ("" for none).
    virtual std::string MakeFileName(int naming) = 0;
    // The dialog's export to a path; false on failure or cancellation.
    virtual bool ExportPass(const std::string& path, CProgressDlgProgressNotification* progress) = 0;

    void AddOutputList(const std::string& label, const std::string& valueName);
    // Empties a list and its index-to-code map.
    bool ClearList(const std::string& valueName);
    // Appends the code's name to a list and maps the new entry to the code.
    void AddListEntry(const std::string& valueName, int code, const std::string& name);
    // Appends an entry for each code, named by name(code).
    void AddCodes(const std::string& valueName, const std::vector<int>& codes, std::string (*name)(int));
    void BuildControls();
    std::string GetStickyKeyPath() const;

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
    CPolarOrbiterExportDlgSettings& m_settings;
    std::vector<OutputList> m_lists;
    std::string m_pathValue;
    int m_passIndexValue = -1;
    QCheckBox* m_showOverlays = nullptr;
    QPushButton* m_exportButton = nullptr;
};

// ------------------------------------------------------------------ raw

class CPolarOrbiterRawExporterDlg : public CPolarOrbiterExportDlg {
    Q_OBJECT
public:
    CPolarOrbiterRawExporterDlg(int dataType, QWidget* parent);

protected:
    virtual bool FillFormatList();
    virtual bool FillHeaderList();
    virtual bool FillNamingList();
    virtual bool ExportToPath(const std::string& path, CProgressDlgProgressNotification* progress);

    void FillLists() override;
    std::string MakeFileName(int naming) override;
    bool ExportPass(const std::string& path, CProgressDlgProgressNotification* progress) override;

    CPolarOrbiterRawExporterDlgSettings m_rawSettings;
};

class CHRPTRawExporterDlgBase : public CPolarOrbiterRawExporterDlg {
    Q_OBJECT
public:
    CHRPTRawExporterDlgBase(int dataType, QWidget* parent);
    CHRPTFileBase* GetLoadedPass() const override { return m_helper.GetPassFile(); }
    bool OnLoadPass() override;

protected:
    bool ExportToPath(const std::string& path, CProgressDlgProgressNotification* progress) override;

    CHRPTDlgHelperBase m_helper;
};

class CHRPTRawExporterDlg : public CHRPTRawExporterDlgBase {
    Q_OBJECT
public:
    explicit CHRPTRawExporterDlg(QWidget* parent = nullptr);

protected:
    bool FillFormatList() override;
    bool FillHeaderList() override;
    bool FillNamingList() override;
};

// ------------------------------------------------------------------ ancillary data

class CPolarOrbiterAncillaryDataExporterDlg : public CPolarOrbiterExportDlg {
    Q_OBJECT
public:
    CPolarOrbiterAncillaryDataExporterDlg(int dataType, QWidget* parent);

    void UpdateControlStates() override;
    // Why the loaded pass has none of the chosen data ("" when it has): a pass imported from another
    // station's recording carries no TBUS bulletin, for instance.
    std::string MissingDataNote() const;
    QLabel* NoteLabel() const { return m_note; }

protected:
    virtual bool FillDataTypes();
    virtual bool ExportDataType(const std::string& path, CProgressDlgProgressNotification* progress);

    void FillLists() override;
    std::string MakeFileName(int naming) override;
    bool ExportPass(const std::string& path, CProgressDlgProgressNotification* progress) override;
    // Appends a data type to the "Data:" list.
    void AddDataType(int type);

    CPolarOrbiterAncillaryDataExporterDlgSettings m_ancillarySettings;

private:
    QLabel* m_note = nullptr;
};

class CHRPTAncillaryDataExporterDlgBase : public CPolarOrbiterAncillaryDataExporterDlg {
    Q_OBJECT
public:
    CHRPTAncillaryDataExporterDlgBase(int dataType, QWidget* parent);
    CHRPTFileBase* GetLoadedPass() const override { return m_helper.GetPassFile(); }

protected:
    CHRPTDlgHelperBase m_helper;
};

class CHRPTAncillaryDataExporterDlg : public CHRPTAncillaryDataExporterDlgBase {
    Q_OBJECT
public:
    explicit CHRPTAncillaryDataExporterDlg(QWidget* parent = nullptr);
    bool OnLoadPass() override;

protected:
    bool FillDataTypes() override;
    bool ExportDataType(const std::string& path, CProgressDlgProgressNotification* progress) override;
};

// ------------------------------------------------------------------ NOAA level 1B

class CPolarOrbiterNoaa1bExporterDlg : public CPolarOrbiterExportDlg {
    Q_OBJECT
public:
    CPolarOrbiterNoaa1bExporterDlg(int dataType, QWidget* parent);

    void InitControls() override;

protected:
    virtual bool FillPackingList();
    virtual bool FillNamingList();
    virtual bool ExportToPath(const std::string& path, CProgressDlgProgressNotification* progress);

    void FillLists() override;
    std::string MakeFileName(int naming) override;
    bool ExportPass(const std::string& path, CProgressDlgProgressNotification* progress) override;

    CPolarOrbiterNoaa1bExporterDlgSettings m_noaa1bSettings;
};

class CHRPTNoaa1bExporterDlg : public CPolarOrbiterNoaa1bExporterDlg {
    Q_OBJECT
public:
    explicit CHRPTNoaa1bExporterDlg(QWidget* parent = nullptr);
    CHRPTFileBase* GetLoadedPass() const override { return m_helper.GetPassFile(); }
    bool OnLoadPass() override;

protected:
    bool ExportToPath(const std::string& path, CProgressDlgProgressNotification* progress) override;

private:
    CHRPTDlgHelperBase m_helper;
};

// What the level 1B failure message says after "could not be exported": the exporter's reason
// as a sentence, and for the reasons a user can remedy, where.
std::string Noaa1bFailureReason(int code, const std::string& text);

class COstrelApp;
// File > Export > HRPT > NOAA level 1B..., Other raw format... and Ancillary data...
void RegisterExportCommands(COstrelApp& app);
