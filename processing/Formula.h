#pragma once
// The per-pixel formula language: statements of assignments over numbers,
// variables, reserved constants and functions, compiled to a postfix program
// and run on a small stack machine for one image point at a time.
#include "core/DateTime.h"
#include "documents/ImageCharacteristics.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace plat {
class Archive;
}
struct TPixelInfo;
class CFormulaBatch;

struct TFormulaOperator {
    std::string Name;
    std::string HelpText;
    std::string Arguments;
    int32_t TokenClass = 0;
    int32_t FunctionId = 0;
};

struct TFormulaNode {
    int32_t Type = 0; // 1 operator or function, 2 constant, 3 variable
    int32_t FunctionId = 0;
    double* Variable = nullptr;
    double Value = 0.0;
    std::string Text;
    // For a plane argument: the plane it names in the attached
    // characteristics, or minus the evaluation error when it names none;
    // kPlaneUnresolved until the formula is parsed with characteristics.
    int32_t Plane = kPlaneUnresolved;
    static constexpr int32_t kPlaneUnresolved = INT32_MIN;
};

// One entry of the evaluation stack: a node's copy without its text.
struct TFormulaStackEntry {
    int32_t Type = 0;
    int32_t Plane = TFormulaNode::kPlaneUnresolved;
    double* Variable = nullptr;
    double Value = 0.0;
};

class CFormula {
public:
    enum { kReservedCount = 76 };
    // Brackets nested deeper than this are refused instead of recursing on.
    enum { kMaxNesting = 256 };

    CFormula();
    CFormula(const CFormula& other);
    CFormula& operator=(const CFormula& other);
    virtual ~CFormula();
    virtual void Reset();

    void SetText(const std::string& text);
    std::string GetText() const { return m_text; }
    void SetName(const std::string& name) { m_name = name; }
    std::string GetName() const { return m_name; }
    void SetImageCharacteristics(CImageCharacteristics* characteristics);
    CImageCharacteristics* GetImageCharacteristics() const { return m_attached; }

    bool Parse(const std::string& text = std::string());
    bool Evaluate(const TPixelInfo* point, double* value);

    bool IsParsed() const { return m_parsed != 0; }
    bool IsValid() const { return m_valid != 0; }
    bool IsTextEmpty() const { return m_text.empty(); }

    int GetParseErrorCode() const { return m_parseError; }
    int GetParseErrorLine() const { return m_line; }
    int GetParseErrorPosition() const { return m_position; }
    std::string GetStatusText() const { return m_status; }
    std::string GetParseReport() const;
    int GetErrorCode() const { return m_error; }
    std::string GetErrorText() const;
    static std::string GetErrorTextOf(int code);

    bool NeedsRawOrCalibrated() const { return m_required.Calibrated || m_needsRaw; }
    bool NeedsCalibrated() const { return m_required.Calibrated != 0; }
    bool NeedsRadiance() const { return m_needsRadiance != 0; }
    bool NeedsSatelliteGeometry() const { return m_needsSatelliteGeometry != 0; }
    bool NeedsLightning() const { return m_needsLightning != 0; }
    bool NeedsPointData() const;
    bool GetRequiredCharacteristics(CImageCharacteristics* out) const;
    std::string GetRequirementText(bool capitalise) const;
    bool IsCompatible();
    std::string GetCompatibilityText() const;

    bool LookUpVariable(const std::string& name, double* value) const;
    bool SetVariable(const std::string& name, double value);

    void BuildReservedTable(bool withHelp);
    void ClearReservedTable() { m_reserved.clear(); }
    bool GetReservedEntry(int index, TFormulaOperator* row) const;
    // The words a user picks from a "Function:" list: in table order, the functions
    // (classes 102 to 113) and, with the flag, the constants (190, 191); never "rem".
    // The dialogs list the rows' names; false without a list.
    bool FillReservedList(std::vector<TFormulaOperator>* list, bool withConstants) const;
    static std::string FormatReservedSignature(const TFormulaOperator* row);
    static std::string FormatReservedHelp(const TFormulaOperator* row);
    // A few lines on how a formula is written, for the formula boxes' tool tips.
    static std::string GetLanguageSummary();

    void Serialize(plat::Archive& ar);
    bool LoadFromFile(const std::string& path);
    bool SaveToFile(const std::string& path);
    static std::string GetPresetFolder(const std::string& baseFolder, bool create, bool* exists = nullptr);
    static std::string GetInstalledPresetFolder(const std::string& path);
    static std::string GetPresetPath(const std::string& name, const std::string& baseFolder, bool addExtension,
                                     bool create);
    bool LoadPreset(const std::string& name, const std::string& baseFolder, std::string* path = nullptr);
    bool SavePreset(const std::string& name, const std::string& baseFolder, std::string* path = nullptr);
    // A name the user typed that stays a plain file name in the preset folder.
    static bool IsPresetName(const std::string& name);
    // The formula and palette presets share their folder: a preset's path
    // with the given extension, and a load or save through it that answers
    // false when the folder is not there or anything throws.
    static std::string ComposePresetPath(const std::string& name, const std::string& baseFolder,
                                         const char* extension, bool create);
    static bool RunPresetFile(const std::string& name, const std::string& baseFolder, const char* extension,
                              bool create, std::string* path, const std::function<bool(const std::string&)>& action);

    void SetDataTime(CTime time);
    CTime GetDataTime() const { return m_dataTime; }
    // The lightning time window of the application, in minutes; the shell
    // sets it from its settings.
    static void SetLightningWindow(int minutes);
    static int GetLightningWindow();

    // Parser and evaluator steps.
    void NextToken();
    void ParseStatement();
    void ParseExpression();
    void ParseTerm();
    void ParseFactor();
    void ParsePlaneArgument();
    void AppendNode(int type, int functionId, double* variable, double value, const std::string& text);
    void RequireChannel(int channel);
    void RequireWavelength(double micrometres);
    bool ExecuteNode(const TFormulaNode& node);
    // Evaluates the formula for count points at once: values[i] and codes[i]
    // receive what Evaluate would give for points[i] (the result, and the
    // evaluation error code or 0; -1 for a failure without a code), in the
    // same time as a few direct arithmetic passes over the points. Afterwards
    // the variables and error code are those Evaluate leaves for the last
    // point. Answers the number of points evaluated successfully.
    int EvaluatePoints(const TPixelInfo* points, int count, double* values, int* codes);
    static int ArgumentCount(int id);
    static bool IsPlaneFunction(int id);
    static bool IsPointFunction(int id);
    static int ReadPoint(int id, int plane, const TPixelInfo& point, double* result);
    int ComputeFunction(int id, const double* arguments, double* result) const;
    bool Push(const TFormulaNode& node);
    bool PushValue(double value);
    bool Pop(TFormulaNode* node);
    bool PopValue(double* value);
    bool PopVariable(double** variable);

    const std::vector<TFormulaNode>& GetProgram() const { return m_program; }

private:
    void CopyFrom(const CFormula& other);
    void SetParseError(int code, const char* message);
    bool Fail(int code);
    bool SelectPlane(int* plane);
    bool RunArithmetic(int id);
    TFormulaStackEntry& Slot();
    int ResolvePlane(const TFormulaNode& argument) const;
    void ResolvePlanes();

    std::string m_text;
    std::string m_name;
    int32_t m_parsed = 0;
    int32_t m_valid = 0;
    CImageCharacteristics* m_attached = nullptr;
    CImageCharacteristics m_required;
    int32_t m_needsRaw = 0;
    int32_t m_needsRadiance = 0;
    int32_t m_needsSatelliteGeometry = 0;
    int32_t m_needsLightning = 0;

    int16_t m_tokenClass = 0;
    std::string m_identifier;
    std::string m_tokenText;
    double m_tokenValue = 0.0;
    int32_t m_functionId = 0;

    int32_t m_parseError = 0;
    std::string m_status;
    int32_t m_error = 0;

    std::string m_statement;
    int32_t m_line = 1;
    int32_t m_position = 0;
    int32_t m_inExpression = 0;
    int32_t m_depth = 0;
    bool m_endedWithComment = false;

    std::vector<TFormulaOperator> m_reserved;
    std::vector<TFormulaNode> m_program;
    std::map<std::string, double> m_variables;
    double* m_result = nullptr;
    const CImageCharacteristics* m_planesFor = nullptr; // what the plane arguments were resolved in
    std::vector<TFormulaStackEntry> m_stack; // entries 0 .. m_top - 1 are in use
    size_t m_top = 0;

    CTime m_dataTime;
    int32_t m_year = 0;
    int32_t m_dayOfYear = 0;
    int32_t m_msecOfDay = 0;
    double m_earthSunDistance = 0.0;
    const TPixelInfo* m_point = nullptr;
    // The program compiled for whole rows; built on first use, dropped
    // whenever the program or its planes change.
    std::unique_ptr<CFormulaBatch> m_batch;
    friend class CFormulaBatch;
};
