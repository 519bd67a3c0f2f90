// Formula text: the lexer, the recursive-descent parser that writes the
// postfix program, the parse report, the stored form and the presets.
#include "processing/Formula.h"

#include "core/Path.h"
#include "documents/ArchiveFile.h"
#include "platform/base/Archive.h"
#include "platform/base/FileReplacement.h"
#include "platform/base/FileSystem.h"
#include "processing/FormulaBatch.h"

#include <atomic>
#include <charconv>
#include <climits>
#include <cmath>
#include <exception>
#include <limits>

namespace {

// Turns a formula's text into a postfix program and keeps what goes with the text: the data it
// needs, its name and its file form. Parse cuts the text into statements; for each one
// ParseStatement pulls tokens through NextToken, and the expression, term and factor methods
// append nodes, operands before their operator. On the way the lexer and the plane arguments
// record which planes and data are required. The first error ends the parse and empties the
// program. Variable nodes and m_result point into m_variables, so program and variables are
// replaced together, and new, copied or loaded text needs a Parse.
const char kValidText[] = "The formula is valid";
const CTime kResetTime(86399); // 1970-01-01 23:59:59

// A semicolon or colon ends a statement just as a line break does, so none of these characters
// ever reaches the lexer through Parse.
bool IsSeparator(char c)
{
    return c == ';' || c == ':' || c == '\r' || c == '\n';
}

bool IsLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The value of the longest leading part of text that is a decimal number.
double NumberValue(const std::string& text)
{
    double value = 0.0;
    const char* first = text.data();
    const char* last = first + text.size();
    const auto r = std::from_chars(first, last, value, std::chars_format::general);
    // On failure from_chars leaves value untouched, so an out-of-range number gets its result from
    // the text: 1e400 becomes infinity and 1e-400 becomes 0.
    if (r.ec == std::errc::result_out_of_range) {
        // Beyond the range of a double: a huge mantissa or exponent is
        // infinite, a tiny one is zero.
        const bool negativeExponent = text.find("e-") != std::string::npos || text.find("E-") != std::string::npos;
        return negativeExponent ? 0.0 : std::numeric_limits<double>::infinity();
    }
    // Text that starts with no number at all, such as a lone point, counts as 0.
    if (r.ec != std::errc())
        return 0.0;
    return value;
}

std::string Trim(const std::string& s)
{
    const char* ws = " \t\v\f";
    const size_t a = s.find_first_not_of(ws);
    if (a == std::string::npos)
        return std::string();
    const size_t b = s.find_last_not_of(ws);
    return s.substr(a, b - a + 1);
}

// One window for all formulas, in minutes. It is atomic so that one thread may set it while others
// read it.
std::atomic<int> g_lightningWindow{10};

} // namespace

// During construction the virtual call runs CFormula's own Reset, even for a derived class.
CFormula::CFormula()
{
    Reset();
}

// Reset comes first because CopyFrom leaves the lexer state, the status and the error codes alone.
CFormula::CFormula(const CFormula& other)
{
    Reset();
    CopyFrom(other);
}

CFormula& CFormula::operator=(const CFormula& other)
{
    if (this != &other)
        CopyFrom(other);
    return *this;
}

// Defined here because destroying m_batch needs the complete CFormulaBatch, which the header only
// forward declares.
CFormula::~CFormula() = default;

// The program is not copied: its variable nodes point into the other formula's m_variables and
// would dangle once that formula is parsed again or destroyed. The copy takes the text and the
// requirement flags and must be parsed before it can run. The attached characteristics and the
// point are shared pointers to the same objects, not duplicates.
void CFormula::CopyFrom(const CFormula& other)
{
    m_text = other.m_text;
    m_name = other.m_name;
    m_attached = other.m_attached;
    m_required = other.m_required;
    m_needsRaw = other.m_needsRaw;
    m_needsRadiance = other.m_needsRadiance;
    m_needsSatelliteGeometry = other.m_needsSatelliteGeometry;
    m_needsLightning = other.m_needsLightning;
    m_dataTime = other.m_dataTime;
    m_year = other.m_year;
    m_dayOfYear = other.m_dayOfYear;
    m_msecOfDay = other.m_msecOfDay;
    m_earthSunDistance = other.m_earthSunDistance;
    m_point = other.m_point;
    m_parsed = 0;
    m_valid = 0;
    m_program.clear();
    m_variables.clear();
    m_result = nullptr;
    m_stack.clear();
    m_top = 0;
    m_batch.reset();
}

// Leaves m_reserved alone, so a table the caller built survives.
void CFormula::Reset()
{
    m_text.clear();
    m_name.clear();
    m_parsed = 0;
    m_valid = 0;
    m_attached = nullptr;
    m_required.Reset();
    m_needsRaw = m_needsRadiance = m_needsSatelliteGeometry = m_needsLightning = 0;
    m_tokenClass = 0;
    m_identifier.clear();
    m_tokenText.clear();
    m_tokenValue = 0.0;
    m_functionId = 0;
    m_parseError = 0;
    m_status = kValidText;
    m_error = 0;
    m_statement.clear();
    m_line = 1;
    m_position = 0;
    m_inExpression = 0;
    m_dataTime = kResetTime;
    m_year = m_dayOfYear = m_msecOfDay = 0;
    m_earthSunDistance = 0.0;
    m_point = nullptr;
    m_program.clear();
    m_variables.clear();
    m_result = nullptr;
    m_planesFor = nullptr;
    m_stack.clear();
    m_top = 0;
    m_batch.reset();
}

// Only marks the formula as unparsed. The old program, variables and error details stay until the
// next Parse replaces them.
void CFormula::SetText(const std::string& text)
{
    m_text = text;
    m_parsed = 0;
    m_valid = 0;
}

// The first error wins, since it lies closest to the cause and methods further up may meet a
// follow-on error while returning. Code 0 means no error.
void CFormula::SetParseError(int code, const char* message)
{
    if (m_parseError != 0)
        return;
    m_parseError = code;
    m_status = message;
}

std::string CFormula::GetParseReport() const
{
    if (m_parseError == 0 || m_parseError == 1012)
        return m_status + ".";
    const size_t upTo = std::min<size_t>(static_cast<size_t>(std::max(m_position, 0)), m_statement.size());
    return m_status + " on line " + std::to_string(m_line) + ":\n" + m_statement.substr(0, upTo) + " <--";
}

// ---------------------------------------------------------------- lexer

void CFormula::NextToken()
{
    // Reads one token and leaves m_position just past it. Classes: 0 end, 2 unknown character, 3
    // undeclared name, 4 reserved word where a new name belongs, 100 variable, 101 number, 102 to
    // 113 functions, 190 and 191 constants, 200 to 203 operators, 400 and 401 brackets, 402 equals
    // sign, 403 comma, 404 comment. Class 1 is white space and never leaves this method.
    const int n = static_cast<int>(m_statement.size());
    m_tokenClass = m_position < n ? 1 : 0;
    m_tokenText.clear();
    m_identifier.clear();
    m_tokenValue = 0.0;
    m_functionId = 0;
    char c = 0;
    while (m_position < n) {
        c = m_statement[m_position++];
        switch (c) {
        case '\t':
        case ' ': m_tokenClass = 1; break;
        case '#':
        case '\'': m_tokenClass = 404; break;
        case '(': m_tokenClass = 400; break;
        case ')': m_tokenClass = 401; break;
        case '*': m_tokenClass = 202; break;
        case '+': m_tokenClass = 200; break;
        case ',': m_tokenClass = 403; break;
        case '-': m_tokenClass = 201; break;
        case '=': m_tokenClass = 402; break;
        case '/':
            // One character of lookahead tells division from a comment: a/b divides, while in a//b
            // the comment starts right after a.
            if (m_position < n && m_statement[m_position] == '/') {
                ++m_position;
                m_tokenClass = 404;
            } else {
                m_tokenClass = 203;
            }
            break;
        default: m_tokenClass = 2; break;
        }
        if (m_tokenClass != 1)
            break;
    }
    if (m_tokenClass == 1) {
        m_tokenClass = 0; // only white space was left
        return;
    }
    // Class 2 now means a name, a number or a stray character. A stray one keeps class 2, which no
    // parser method accepts.
    if (m_tokenClass != 2)
        return;

    const int start = m_position - 1;
    if (IsLetter(c)) {
        while (m_position < n && (IsLetter(m_statement[m_position]) || IsDigit(m_statement[m_position]) ||
                                  m_statement[m_position] == '_'))
            ++m_position;
        m_identifier = m_statement.substr(start, m_position - start);
        m_tokenClass = 100;
        // The comparison is exact and case-sensitive. With an empty table no word is reserved,
        // which is why Parse makes sure it is filled.
        for (const TFormulaOperator& row : m_reserved) {
            if (row.Name != m_identifier)
                continue;
            m_tokenClass = static_cast<int16_t>(row.TokenClass);
            m_functionId = row.FunctionId;
            // Merely reading a function's name records the data it needs; flags are only raised
            // here and Parse clears them. The cases build on each other by falling through: 522
            // adds radiance to what 520 and 521 need, and 554, 555, 558 and 559 add satellite
            // geometry to navigation.
            switch (m_functionId) {
            case 500: m_needsRaw = 1; break;
            case 522: m_needsRadiance = 1; [[fallthrough]];
            case 520:
            case 521:
                m_required.Calibrated = 1;
                m_needsRaw = 1;
                break;
            case 554:
            case 555:
            case 558:
            case 559: m_needsSatelliteGeometry = 1; [[fallthrough]];
            case 550:
            case 551:
            case 552:
            case 553: m_required.Navigated = 1; break;
            case 560: m_needsLightning = 1; break;
            default: break;
            }
            // A class 190 constant has its own id as its value, which ParsePlaneArgument tests. In
            // class 191 only id 1, pi, has a value; 0 makes ParseFactor refuse the others.
            if (m_tokenClass == 190) {
                m_tokenText = m_identifier;
                m_tokenValue = m_functionId;
            } else if (m_tokenClass == 191) {
                m_tokenValue = m_functionId == 1 ? 3.141592653589793 : 0.0;
            }
            break;
        }
        // Left of the equals sign a free name is declared at once, so x = x + 1 is accepted even
        // as a first statement. Inside an expression a name must already be declared, otherwise it
        // becomes class 3.
        if (!m_inExpression) {
            if (m_tokenClass == 100) {
                m_variables.try_emplace(m_identifier, 0.0);
            } else if (m_tokenClass != 404) {
                m_tokenClass = 4;
            }
        } else if (m_tokenClass == 100 && m_variables.find(m_identifier) == m_variables.end()) {
            m_tokenClass = 3;
        }
    } else if (IsDigit(c) || c == '.') {
        // A sign belongs to the number only directly after e or E: 2.5e-3+1 yields 2.5e-3 and
        // leaves +1. A second point also ends the number. An unfinished exponent is taken in but
        // adds nothing, so 1e+ has the value 1.
        bool point = c == '.', exponent = false;
        while (m_position < n) {
            const char d = m_statement[m_position];
            const char prev = m_statement[m_position - 1];
            if (IsDigit(d)) {
            } else if (d == '.' && !point) {
                point = true;
            } else if ((d == 'e' || d == 'E') && !exponent) {
                exponent = true;
            } else if ((d == '+' || d == '-') && (prev == 'e' || prev == 'E')) {
            } else {
                break;
            }
            ++m_position;
        }
        m_tokenText = m_statement.substr(start, m_position - start);
        m_tokenValue = NumberValue(m_tokenText);
        m_tokenClass = 101;
    }
}

// ---------------------------------------------------------------- parser

void CFormula::AppendNode(int type, int functionId, double* variable, double value, const std::string& text)
{
    try {
        m_program.push_back(TFormulaNode{type, functionId, variable, value, text});
    } catch (const std::bad_alloc&) {
        // The program is then shorter than the text: never run it.
        SetParseError(1006, "Unexpected character or end of line");
    }
}

// Writes the target variable first and the assignment, operator 1, last. With a and b assigned
// earlier, y = a - 2 * b becomes y, a, 2, b, then operators 6, 4 and 1.
void CFormula::ParseStatement()
{
    if (m_parseError)
        return;
    m_inExpression = 0;
    // An error leaves m_depth raised, so each statement starts counting afresh.
    m_depth = 0;
    NextToken();
    switch (m_tokenClass) {
    case 4: SetParseError(1010, "Illegal attempt to redefine reserved constant or function"); return;
    case 100: {
        // Map entries do not move when others are added, so this pointer stays good until
        // m_variables is cleared.
        double* variable = &m_variables[m_identifier];
        AppendNode(3, 0, variable, 0.0, m_identifier);
        NextToken();
        if (m_tokenClass != 402) {
            SetParseError(1002, "Assignment operator (=) expected");
            return;
        }
        // Must be set before the next token is read; otherwise the lexer would declare names on
        // the right side instead of checking them.
        m_inExpression = 1;
        NextToken();
        ParseExpression();
        if (m_parseError)
            return;
        AppendNode(1, 1, nullptr, 0.0, std::string());
        // Tells Parse that the rest of the line belongs to the comment.
        if (m_tokenClass == 404)
            m_endedWithComment = true;
        else if (m_tokenClass != 0)
            SetParseError(1011, "End of line expected");
        return;
    }
    case 404: m_endedWithComment = true; return;
    default: SetParseError(1003, "Identifier expected"); return;
    }
}

// A leading minus negates the whole first term: -a * b + c becomes a, b, 6, 5, c, 2. It is allowed
// only at the start of an expression, so 2 * (-3) parses and 2 * -3 does not.
void CFormula::ParseExpression()
{
    if (m_parseError)
        return;
    bool minus = false;
    if (m_tokenClass == 201) {
        NextToken();
        minus = true;
    }
    ParseTerm();
    if (minus)
        AppendNode(1, 5, nullptr, 0.0, std::string());
    // Appending the operator after each right-hand term groups from the left: a - b - c gives a,
    // b, 4, c, 4. An operator may still be appended after a failed term, which does no harm
    // because Parse empties the program on any error.
    while (!m_parseError && (m_tokenClass == 200 || m_tokenClass == 201)) {
        const int id = m_tokenClass == 200 ? 2 : 4;
        NextToken();
        ParseTerm();
        AppendNode(1, id, nullptr, 0.0, std::string());
    }
}

// Binds tighter than plus and minus because it runs beneath ParseExpression. It also groups from
// the left, so a / b * c is (a / b) * c.
void CFormula::ParseTerm()
{
    if (m_parseError)
        return;
    ParseFactor();
    while (!m_parseError && (m_tokenClass == 202 || m_tokenClass == 203)) {
        const int id = m_tokenClass == 202 ? 6 : 7;
        NextToken();
        ParseFactor();
        AppendNode(1, id, nullptr, 0.0, std::string());
    }
}

// Parses one operand and, on success, has already read the token after it, which the callers test
// for an operator, comma or bracket.
void CFormula::ParseFactor()
{
    if (m_parseError)
        return;
    // Class 110, for example, is index 6 and takes 8 arguments. Class 102 takes none, and class
    // 103 takes a single plane argument, handled apart.
    static const int kArgumentCounts[] = {1, 2, 3, 4, 5, 6, 8, 10, 12, 14}; // classes 104 .. 113
    switch (m_tokenClass) {
    case 3: SetParseError(1007, "Undeclared identifier"); return;
    case 100:
        AppendNode(3, 0, &m_variables[m_identifier], 0.0, m_identifier);
        NextToken();
        return;
    case 101:
        AppendNode(2, 0, nullptr, m_tokenValue, m_tokenText);
        NextToken();
        return;
    case 191:
        if (m_tokenValue == 0.0) {
            SetParseError(2000, "Internal rule conflict");
            return;
        }
        AppendNode(2, 0, nullptr, m_tokenValue, m_tokenText);
        NextToken();
        return;
    // These constants name planes and are accepted only as the argument of a class 103 function.
    case 190: SetParseError(1011, "Illegal use of constant"); return;
    default: break;
    }
    const bool bracket = m_tokenClass == 400;
    const bool function = m_tokenClass >= 102 && m_tokenClass <= 113;
    if (!bracket && !function) {
        SetParseError(1006, "Unexpected character or end of line");
        return;
    }
    // Each bracket level recurses once; a hostile depth is refused here
    // rather than running the stack out.
    if (++m_depth > kMaxNesting) {
        SetParseError(1006, "Unexpected character or end of line");
        return;
    }
    // Saved because the following NextToken calls, and functions nested in the arguments,
    // overwrite both members.
    const int tokenClass = m_tokenClass;
    const int id = m_functionId;
    NextToken();
    if (function) {
        if (m_tokenClass != 400) {
            SetParseError(1000, "Open bracket expected");
            return;
        }
        NextToken();
    }
    // A class 102 function enters none of these branches, so its open bracket must be followed
    // directly by the close bracket.
    if (bracket) {
        ParseExpression();
    } else if (tokenClass == 103) {
        ParsePlaneArgument();
    } else if (tokenClass >= 104) {
        const int count = kArgumentCounts[tokenClass - 104];
        for (int i = 0; i < count && !m_parseError; ++i) {
            if (i > 0) {
                if (m_tokenClass != 403) {
                    SetParseError(1005, "Comma (,) expected");
                    return;
                }
                NextToken();
            }
            ParseExpression();
        }
    }
    if (m_parseError)
        return;
    if (m_tokenClass != 401) {
        SetParseError(1001, "Close bracket expected");
        return;
    }
    // Plain brackets leave no node, since the order of the nodes already expresses the grouping.
    if (function)
        AppendNode(1, id, nullptr, 0.0, std::string());
    // Counts only levels still open: (1) + (2) never goes deeper than 1.
    --m_depth;
    NextToken();
}

void CFormula::ParsePlaneArgument()
{
    if (m_parseError)
        return;
    const char* planeExpected = "Plane, channel or band wavelength constant expected";
    // The spelling decides the kind: 10 is a channel, while 10.8 and even 10.0 are wavelengths.
    // 1e1 has no point and is channel 10; 15e-1 is 1.5 and is refused. Only a single number or
    // plane constant fits here, so the required planes are known from the text alone.
    if (m_tokenClass == 101 && m_tokenText.find('.') == std::string::npos) {
        // Channel numbers are whole, positive and fit the plane records.
        if (!(m_tokenValue > 0.0 && m_tokenValue <= INT_MAX && m_tokenValue == std::trunc(m_tokenValue))) {
            SetParseError(1009, planeExpected);
            return;
        }
        RequireChannel(static_cast<int>(m_tokenValue));
    } else if (m_tokenClass == 101) {
        RequireWavelength(m_tokenValue);
    } else if (m_tokenClass == 190) {
        // Once 24 bits are asked for, a later constant cannot lower the demand to 8, so the order
        // of the calls does not matter.
        if (m_tokenValue > 1000)
            m_required.BitsPerPixel = 24;
        else if (m_required.BitsPerPixel != 24)
            m_required.BitsPerPixel = 8;
    } else {
        SetParseError(1009, planeExpected);
        return;
    }
    // The text goes along with the value because 10 and 10.0 are equal as numbers, and only the
    // spelling tells channel from wavelength.
    AppendNode(2, 0, nullptr, m_tokenValue, m_tokenText);
    NextToken();
}

// A channel named in several calls is required only once.
void CFormula::RequireChannel(int channel)
{
    if (m_required.HasChannel(channel))
        return;
    TPlaneCharacteristics p;
    p.Channel = channel;
    m_required.InsertPlane(&p, true);
}

void CFormula::RequireWavelength(double micrometres)
{
    if (m_required.HasWavelength(micrometres))
        return;
    TPlaneCharacteristics p;
    p.Wavelength = micrometres;
    m_required.InsertPlane(&p, true);
}

// Empty text means parse the stored text again. The answer is true only when every statement
// parsed and a variable named result exists.
bool CFormula::Parse(const std::string& text)
{
    if (!text.empty())
        SetText(text);
    m_parsed = 0;
    m_valid = 0;
    m_program.clear();
    m_variables.clear();
    m_result = nullptr;
    m_required.Reset();
    m_needsRaw = m_needsRadiance = m_needsSatelliteGeometry = m_needsLightning = 0;
    m_parseError = 0;
    m_status = kValidText;
    m_line = 1;
    m_position = 0;
    m_statement.clear();
    // An empty formula answers false but carries no error: m_parsed stays 0 and the error code is
    // 0.
    if (m_text.empty())
        return false;

    // A table the caller has already built is used and kept; otherwise one is built for this parse
    // and cleared afterwards.
    const bool ownTable = m_reserved.empty();
    if (ownTable)
        BuildReservedTable(false);

    const std::string& t = m_text;
    const size_t n = t.size();
    size_t i = 0;
    while (i < n && !m_parseError) {
        while (i < n && IsSeparator(t[i])) {
            // Only the line feed counts, so a carriage return and line feed pair is one line and a
            // semicolon is none.
            if (t[i] == '\n')
                ++m_line;
            ++i;
        }
        if (i >= n)
            break;
        size_t end = i;
        while (end < n && !IsSeparator(t[end]))
            ++end;
        const std::string statement = Trim(t.substr(i, end - i));
        i = end;
        if (statement.empty())
            continue;
        m_statement = statement;
        m_position = 0;
        m_endedWithComment = false;
        ParseStatement();
        if (m_parseError)
            break;
        // Statements are cut before comments are recognised, so x = 1 // a; b arrives as x = 1 //
        // a. Skipping to the line break keeps b from being parsed as a statement.
        if (m_endedWithComment && i < n && (t[i] == ';' || t[i] == ':')) {
            while (i < n && t[i] != '\r' && t[i] != '\n')
                ++i;
        }
    }

    if (ownTable)
        ClearReservedTable();
    // Set after a failed parse too: m_parsed says that the text was read, m_valid that it can run.
    m_parsed = 1;
    m_valid = m_parseError == 0;
    if (m_valid && m_variables.find("result") == m_variables.end()) {
        m_valid = 0;
        SetParseError(1012, "No variable named \"result\" was found");
    }
    if (!m_valid)
        m_program.clear();
    // The pointer spares later code the search by name. After an error it may still be set,
    // because result is declared as soon as its name is read.
    const auto result = m_variables.find("result");
    m_result = result == m_variables.end() ? nullptr : &result->second;
    ResolvePlanes();
    return m_parsed && m_valid;
}

// ---------------------------------------------------------------- requirements

bool CFormula::NeedsPointData() const
{
    return m_required.Navigated || m_required.Calibrated || m_needsRaw || m_needsRadiance ||
           m_needsSatelliteGeometry || m_needsLightning;
}

// Refuses when not valid, since a parse that stopped early has recorded only part of the
// requirements.
bool CFormula::GetRequiredCharacteristics(CImageCharacteristics* out) const
{
    if (!m_valid || !out)
        return false;
    *out = m_required;
    return true;
}

// Only the first word is capitalised: the plane description gets a capital just when no
// Multi-plane comes before it.
std::string CFormula::GetRequirementText(bool capitalise) const
{
    std::string text;
    if (m_required.BitsPerPixel > 8)
        text = capitalise ? "Multi-plane" : "multi-plane";
    const std::string planes = m_required.DescribePlanes(capitalise && text.empty());
    if (!planes.empty())
        text += (text.empty() ? "" : ", ") + planes;
    return text;
}

// Also false when the formula is not parsed, not valid or has no characteristics attached, so
// false alone does not prove a mismatch.
bool CFormula::IsCompatible()
{
    if (!m_parsed || !m_valid || !m_attached)
        return false;
    return m_attached->CheckCompatibility(&m_required);
}

std::string CFormula::GetCompatibilityText() const
{
    return m_attached ? m_attached->GetCompatibilityText() : std::string();
}

// value may be null to test only whether the name exists; it is left untouched when the name is
// unknown.
bool CFormula::LookUpVariable(const std::string& name, double* value) const
{
    const auto it = m_variables.find(name);
    if (it == m_variables.end())
        return false;
    if (value)
        *value = it->second;
    return true;
}

// Never adds a variable, so the set of names stays the one Parse found. Program nodes point at the
// same entry and see the new value.
bool CFormula::SetVariable(const std::string& name, double value)
{
    const auto it = m_variables.find(name);
    if (it == m_variables.end())
        return false;
    it->second = value;
    return true;
}

// ---------------------------------------------------------------- time

void CFormula::SetDataTime(CTime time)
{
    m_dataTime = time;
    m_year = GetLocalYear(time);
    m_dayOfYear = GetDayOfYear(time, false);
    m_msecOfDay = GetMillisecondsOfDay(time, false);
    // Approximate distance in astronomical units: day 3 gives 1 - 0.0167 = 0.9833, and about half
    // a year later it reaches 1.0167.
    m_earthSunDistance = 1.0 - 0.0167 * std::cos(2.0 * 3.141592653589793 * (m_dayOfYear - 3) / 365.0);
}

void CFormula::SetLightningWindow(int minutes)
{
    g_lightningWindow = minutes;
}

int CFormula::GetLightningWindow()
{
    return g_lightningWindow;
}

// ---------------------------------------------------------------- files

void CFormula::Serialize(plat::Archive& ar)
{
    // Reading must follow the order of writing: version, text, name. The program is not stored.
    if (ar.IsStoring()) {
        ar << int32_t(1) << m_text << m_name;
    } else {
        int32_t version = 0;
        ar >> version;
        // Both strings are read into locals first, so a read that throws leaves the formula as it
        // was.
        std::string text, name;
        ar >> text >> name;
        // Goes through SetText so that a program from the earlier text no longer counts as valid.
        SetText(text);
        m_name = name;
    }
}

bool CFormula::LoadFromFile(const std::string& path)
{
    return LoadArchiveFile(path, [this](plat::Archive& ar) { Serialize(ar); });
}

bool CFormula::SaveToFile(const std::string& path)
{
    return plat::SaveArchiveFile(path, [this](plat::Archive& ar) { Serialize(ar); });
}

// An empty folder stays empty; adding the slash would turn it into the root folder.
std::string CFormula::GetPresetFolder(const std::string& baseFolder, bool create, bool* exists)
{
    const std::string folder = GetUserPresetFolder(baseFolder, "Formula palette presets", create, exists);
    return folder.empty() ? folder : folder + "/";
}

std::string CFormula::GetInstalledPresetFolder(const std::string& path)
{
    const std::string folder = GetFactoryPresetFolder(path, "Formula palette presets");
    return folder.empty() ? folder : folder + "/";
}

bool CFormula::IsPresetName(const std::string& name)
{
    return IsPresetFileName(name);
}

// Only joins the parts. Checking the name and the folder is left to the caller, as RunPresetFile
// does; a null extension adds nothing.
std::string CFormula::ComposePresetPath(const std::string& name, const std::string& baseFolder,
                                        const char* extension, bool create)
{
    return GetPresetFolder(baseFolder, create) + name + (extension ? extension : "");
}

bool CFormula::RunPresetFile(const std::string& name, const std::string& baseFolder, const char* extension,
                             bool create, std::string* path, const std::function<bool(const std::string&)>& action)
{
    // A preset name is typed by the user: it names a file in the preset
    // folder and never reaches another folder.
    if (!IsPresetName(name))
        return false;
    try {
        // Without the folder the name alone would be a path in the current folder.
        if (GetPresetFolder(baseFolder, create).empty())
            return false;
        const std::string p = ComposePresetPath(name, baseFolder, extension, create);
        // Filled before the action runs, so the caller can name the file even when the action
        // fails. It stays untouched when the name or folder is refused.
        if (path)
            *path = p;
        return action(p);
    } catch (const std::exception&) {
        return false;
    }
}

std::string CFormula::GetPresetPath(const std::string& name, const std::string& baseFolder, bool addExtension,
                                    bool create)
{
    return ComposePresetPath(name, baseFolder, addExtension ? ".for" : nullptr, create);
}

// Loading never asks for the preset folder to be created, while SavePreset does. A loaded formula
// still has to be parsed.
bool CFormula::LoadPreset(const std::string& name, const std::string& baseFolder, std::string* path)
{
    return RunPresetFile(name, baseFolder, ".for", false, path,
                         [this](const std::string& p) { return LoadFromFile(p); });
}

bool CFormula::SavePreset(const std::string& name, const std::string& baseFolder, std::string* path)
{
    return RunPresetFile(name, baseFolder, ".for", true, path,
                         [this](const std::string& p) { return SaveToFile(p); });
}
