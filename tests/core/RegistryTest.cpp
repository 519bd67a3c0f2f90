/*
 * Checks the registry helpers under HKEY_CURRENT_USER, each test in a key named after itself that
 * the fixture clears and opens beforehand. Values are laid down either by the helpers or as raw
 * bytes through Store, and are read back by the helpers or, where the stored form matters, through
 * Stored. Most helpers come in two forms: one takes a pointer to an open key, the other a root and
 * a path and does its own opening. The result codes are checked as closely as the data, since a
 * code other than ERROR_SUCCESS can still come with a usable value.
 */
#include "core/Registry.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

using namespace plat;

namespace {

// The fixture owns m_key from SetUp to TearDown. Tests lend it to the helpers and close just the
// keys that they open themselves.
class CoreRegistry : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_path = std::string("Software\\Brellin\\CoreTest\\") +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        HKEY root = HKEY_CURRENT_USER;
        // Clears what an earlier run left. It has to come before the open below, which would
        // otherwise hand out a key that is then deleted. The helper takes the parent by pointer,
        // hence the local variable.
        DeleteRegistryKeyTree(&root, m_path);
        // A failed assertion here keeps the test body from running, but TearDown still runs, which
        // is why it checks m_key for null.
        ASSERT_EQ(OpenRegistryKey(HKEY_CURRENT_USER, m_path, &m_key, nullptr, true), ERROR_SUCCESS);
    }
    void TearDown() override
    {
        if (m_key)
            RegCloseKey(m_key);
    }
    // Goes past the helpers, so type and bytes can be combined in ways that the helpers would not
    // write. A failed ASSERT leaves only this function, not the test that called it.
    void Store(const std::string& name, uint32_t type, const std::vector<uint8_t>& bytes)
    {
        ASSERT_EQ(RegSetValue(m_key, name, type, bytes.data(), bytes.size()), ERROR_SUCCESS);
    }
    // Returns the stored bytes untouched, with the type on request. It uses EXPECT because ASSERT
    // needs a function that returns void.
    std::vector<uint8_t> Stored(const std::string& name, uint32_t* type = nullptr)
    {
        std::vector<uint8_t> data;
        EXPECT_EQ(RegQueryValue(m_key, name, type, &data), ERROR_SUCCESS) << name;
        return data;
    }

    HKEY m_key = nullptr;
    std::string m_path;
};

} // namespace

TEST_F(CoreRegistry, MissingValuesTakeTheDefaultAndStoreIt)
{
    uint32_t dw = 1;
    // Not found is no failure here: the variable has received the default, and the default has
    // been stored. The next read passes another default, 7, and still gets 0x11223344, which shows
    // that the value came from the registry; its lower-case name shows that case is ignored.
    EXPECT_EQ(ReadRegistryDword(&m_key, "Dword", &dw, 0x11223344), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(dw, 0x11223344u);
    dw = 0;
    EXPECT_EQ(ReadRegistryDword(&m_key, "dword", &dw, 7), ERROR_SUCCESS);
    EXPECT_EQ(dw, 0x11223344u);

    uint64_t qw = 0;
    EXPECT_EQ(ReadRegistryQword(&m_key, "Qword", &qw, 0x1122334455667788ull), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(qw, 0x1122334455667788ull);
    // The default of 0 would show if the first read had not stored its own.
    EXPECT_EQ(ReadRegistryQword(&m_key, "Qword", &qw, 0), ERROR_SUCCESS);
    EXPECT_EQ(qw, 0x1122334455667788ull);

    std::string s = "old";
    EXPECT_EQ(ReadRegistryString(&m_key, "Text", &s, "Default text"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(s, "Default text");
    EXPECT_EQ(ReadRegistryString(&m_key, "Text", &s, "other"), ERROR_SUCCESS);
    EXPECT_EQ(s, "Default text");

    // Stored with their own types and sizes; the text without a terminating null.
    uint32_t type = 0;
    // Numbers are stored low byte first, so 0x11223344 becomes 44 33 22 11.
    EXPECT_EQ(Stored("Dword", &type), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(Stored("Qword", &type).size(), 8u);
    EXPECT_EQ(type, REG_QWORD);
    const std::string text = "Default text";
    EXPECT_EQ(Stored("Text", &type), std::vector<uint8_t>(text.begin(), text.end()));
    EXPECT_EQ(type, REG_SZ);
}

TEST_F(CoreRegistry, StoredValuesOfOtherTypesAndSizes)
{
    // Each row is one stored value with what the three readers must make of it, whatever its type
    // says.
    struct Case {
        const char* what;
        uint32_t type;
        std::vector<uint8_t> bytes;
        // Numbers take the leading bytes, low byte first, up to their own width, and missing bytes
        // count as zero. AA BB gives 0xBBAA, and the eight-byte value read as a dword gives its
        // lower half, 0x04030201.
        uint32_t dword;
        uint64_t qword;
        // Text ends at the first null or at the end of the data: 'a', 'b', 0, 'c' reads as "ab",
        // though as a dword the same bytes give 0x63006261.
        std::string text;
    } cases[] = {
        {"dword", REG_DWORD, {1, 2, 3, 4}, 0x04030201u, 0x04030201ull, "\x01\x02\x03\x04"},
        {"short binary", REG_BINARY, {0xAA, 0xBB}, 0xBBAAu, 0xBBAAull, "\xAA\xBB"},
        {"qword",
         REG_QWORD,
         {1, 2, 3, 4, 5, 6, 7, 8},
         0x04030201u,
         0x0807060504030201ull,
         "\x01\x02\x03\x04\x05\x06\x07\x08"},
        {"text with null", REG_SZ, {'a', 'b', 0, 'c'}, 0x63006261u, 0x63006261ull, "ab"},
        {"empty", REG_SZ, {}, 0u, 0ull, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Store("v", c.type, c.bytes);
        // Preset to all ones, so that upper bytes a short value fails to clear would show. The
        // default of 99 must never appear, not even for the empty value, because the value exists.
        uint32_t dw = 0xFFFFFFFF;
        EXPECT_EQ(ReadRegistryDword(&m_key, "v", &dw, 99), ERROR_SUCCESS);
        EXPECT_EQ(dw, c.dword);
        uint64_t qw = ~0ull;
        EXPECT_EQ(ReadRegistryQword(&m_key, "v", &qw, 99), ERROR_SUCCESS);
        EXPECT_EQ(qw, c.qword);
        std::string s = "unchanged";
        EXPECT_EQ(ReadRegistryString(&m_key, "v", &s, "dflt"), ERROR_SUCCESS);
        EXPECT_EQ(s, c.text);
        // Reading never rewrites a value that exists.
        uint32_t type = 0;
        EXPECT_EQ(Stored("v", &type), c.bytes);
        EXPECT_EQ(type, c.type);
    }
}

TEST_F(CoreRegistry, BinaryNeedsExactTypeAndSize)
{
    std::vector<uint8_t> block(128, 0x5A);
    ASSERT_EQ(WriteRegistryBinary(&m_key, "Block", block.data(), block.size()), ERROR_SUCCESS);
    // Right size but wrong type. Block is the reverse: binary, but 128 bytes long where 20 are
    // asked for.
    Store("Dword20", REG_DWORD, std::vector<uint8_t>(20, 1));

    uint8_t buffer[20];
    std::memset(buffer, 0xC3, sizeof buffer);
    for (const char* name : {"Block", "Dword20", "Missing"}) {
        // A missing value answers the same code as a mismatch, not ERROR_FILE_NOT_FOUND as numbers
        // and text do, because a binary read has no default to fall back on.
        EXPECT_EQ(ReadRegistryBinary(&m_key, name, buffer, sizeof buffer), ERROR_INVALID_PARAMETER) << name;
        for (uint8_t b : buffer)
            ASSERT_EQ(b, 0xC3);
    }
    EXPECT_FALSE(RegistryValueExists(&m_key, "Missing")); // nothing written back

    uint8_t big[128] = {};
    // With the exact size the read succeeds, again without regard to case in the name.
    EXPECT_EQ(ReadRegistryBinary(&m_key, "block", big, sizeof big), ERROR_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(big, big + 128), block);
}

TEST_F(CoreRegistry, WrittenValuesReadBackUnchanged)
{
    // The empty text has to come back empty and not as "dflt", so a stored empty value differs
    // from a missing one. The stored size equals the text's own, with no null added.
    for (const std::string& text : {std::string(), std::string("Ünïcode \\ text"), std::string(5000, 'x')}) {
        ASSERT_EQ(WriteRegistryString(&m_key, "S", &text), ERROR_SUCCESS);
        std::string back = "junk";
        EXPECT_EQ(ReadRegistryString(&m_key, "S", &back, "dflt"), ERROR_SUCCESS);
        EXPECT_EQ(back, text);
        EXPECT_EQ(Stored("S").size(), text.size());
    }
    // The highest and lowest bits are set in both, so a sign extension or a lost half would change
    // them.
    const uint32_t dw = 0x80000001u;
    const uint64_t qw = 0xF000000000000001ull;
    ASSERT_EQ(WriteRegistryDword(&m_key, "D", &dw), ERROR_SUCCESS);
    ASSERT_EQ(WriteRegistryQword(&m_key, "Q", &qw), ERROR_SUCCESS);
    uint32_t dwBack = 0;
    uint64_t qwBack = 0;
    EXPECT_EQ(ReadRegistryDword(&m_key, "D", &dwBack, 0), ERROR_SUCCESS);
    EXPECT_EQ(ReadRegistryQword(&m_key, "Q", &qwBack, 0), ERROR_SUCCESS);
    EXPECT_EQ(dwBack, dw);
    EXPECT_EQ(qwBack, qw);
}

TEST_F(CoreRegistry, MissingArgumentsAnswerTheirCodes)
{
    uint32_t dw = 5;
    uint64_t qw = 5;
    std::string s;
    uint8_t buf[4];
    std::string name;
    // The calls run in order while this table is being built; the loop below only compares the
    // codes they left.
    const struct {
        const char* what;
        long rc;
        // Enumerating with nowhere to put the name answers ERROR_INVALID_HANDLE, while a null key
        // pointer answers ERROR_INVALID_PARAMETER like the other helpers.
        long expected;
    } cases[] = {
        {"read dword no key", ReadRegistryDword(nullptr, "a", &dw, 1), ERROR_INVALID_PARAMETER},
        {"read dword no var", ReadRegistryDword(&m_key, "a", nullptr, 1), ERROR_INVALID_PARAMETER},
        {"read qword no key", ReadRegistryQword(nullptr, "a", &qw, 1), ERROR_INVALID_PARAMETER},
        {"read string no var", ReadRegistryString(&m_key, "a", nullptr, "x"), ERROR_INVALID_PARAMETER},
        {"read binary no buffer", ReadRegistryBinary(&m_key, "a", nullptr, 4), ERROR_INVALID_PARAMETER},
        {"read binary no key", ReadRegistryBinary(nullptr, "a", buf, 4), ERROR_INVALID_PARAMETER},
        {"write dword no data", WriteRegistryDword(&m_key, "a", nullptr), ERROR_INVALID_PARAMETER},
        {"write qword no key", WriteRegistryQword(nullptr, "a", &qw), ERROR_INVALID_PARAMETER},
        {"write string no data", WriteRegistryString(&m_key, "a", nullptr), ERROR_INVALID_PARAMETER},
        {"write binary no data", WriteRegistryBinary(&m_key, "a", nullptr, 0), ERROR_INVALID_PARAMETER},
        {"delete value no key", DeleteRegistryValue(nullptr, "a"), ERROR_INVALID_PARAMETER},
        {"delete tree no parent", DeleteRegistryKeyTree(nullptr, "a"), ERROR_INVALID_PARAMETER},
        {"open no result", OpenRegistryKey(HKEY_CURRENT_USER, "a", nullptr, nullptr, true),
         ERROR_INVALID_PARAMETER},
        {"enum key no name", EnumRegistryKey(m_key, 0, nullptr), ERROR_INVALID_HANDLE},
        {"enum value no name", EnumRegistryValue(&m_key, 0, nullptr), ERROR_INVALID_HANDLE},
        {"enum value no key", EnumRegistryValue(nullptr, 0, &name), ERROR_INVALID_PARAMETER},
        {"path read no var", ReadRegistryDword(HKEY_CURRENT_USER, m_path + "\\Never", "a", nullptr, 1),
         ERROR_INVALID_PARAMETER},
        {"path write no data", WriteRegistryString(HKEY_CURRENT_USER, m_path + "\\Never", "a", nullptr),
         ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.rc, c.expected) << c.what;
    // Still 5 and not the default 1: arguments are checked before anything is written to the
    // variable.
    EXPECT_EQ(dw, 5u);
    EXPECT_FALSE(RegistryValueExists(nullptr, "a"));
    EXPECT_FALSE(RegistryValueExists(&m_key, "a")); // nothing was written by the failed calls
    // The path forms check their arguments before opening. Otherwise the refused read would have
    // created the key, as a valid read at a missing path does.
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, m_path + "\\Never"));
}

TEST_F(CoreRegistry, KeysOpenCreateAndEnumerate)
{
    HKEY k = nullptr;
    uint32_t disp = 0;
    // Without the create flag a missing key is only reported, not made.
    EXPECT_EQ(OpenRegistryKey(m_key, "Sub", &k, &disp, false), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(RegistryKeyExists(m_key, "Sub"));
    ASSERT_EQ(OpenRegistryKey(m_key, "Sub", &k, &disp, true), ERROR_SUCCESS);
    EXPECT_EQ(disp, REG_CREATED_NEW_KEY);
    RegCloseKey(k);
    // Key names ignore case, so this finds Sub even though creating is allowed.
    ASSERT_EQ(OpenRegistryKey(m_key, "SUB", &k, &disp, true), ERROR_SUCCESS);
    EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);
    RegCloseKey(k);
    // Cleared because the last call left the very value that is expected next.
    disp = 0;
    ASSERT_EQ(OpenRegistryKey(m_key, "sub", &k, &disp, false), ERROR_SUCCESS);
    EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);
    RegCloseKey(k);
    EXPECT_TRUE(RegistryKeyExists(m_key, "Sub"));

    std::string name;
    EXPECT_EQ(EnumRegistryKey(m_key, 0, &name), ERROR_SUCCESS);
    // The name keeps the spelling it was created with, not that of the later opens.
    EXPECT_EQ(name, "Sub");
    EXPECT_EQ(EnumRegistryKey(m_key, 1, &name), ERROR_NO_MORE_ITEMS);
    const uint32_t one = 1;
    WriteRegistryDword(&m_key, "B", &one);
    WriteRegistryDword(&m_key, "A", &one);
    EXPECT_EQ(EnumRegistryValue(&m_key, 0, &name), ERROR_SUCCESS);
    // Index 0 is the value written first, not the first by alphabet. With two values stored, 2 is
    // the first index past the end.
    EXPECT_EQ(name, "B");
    EXPECT_EQ(EnumRegistryValue(&m_key, 2, &name), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(DeleteRegistryValue(&m_key, "b"), ERROR_SUCCESS);
    EXPECT_EQ(DeleteRegistryValue(&m_key, "b"), ERROR_FILE_NOT_FOUND);
}

TEST_F(CoreRegistry, DeleteKeyTree)
{
    HKEY k = nullptr;
    // The keys in between, such as Tree and Tree\A, come into being with the deeper paths. The
    // deletion has to take nested keys and their values, and leave the sibling Keep.
    for (const char* path : {"Tree\\A\\A1", "Tree\\A\\A2", "Tree\\B", "Tree\\B\\B1\\B11", "Keep"}) {
        ASSERT_EQ(OpenRegistryKey(m_key, path, &k, nullptr, true), ERROR_SUCCESS);
        const uint32_t v = 3;
        WriteRegistryDword(&k, "v", &v);
        RegCloseKey(k);
    }
    EXPECT_EQ(DeleteRegistryKeyTree(&m_key, "tree"), ERROR_SUCCESS);
    EXPECT_FALSE(RegistryKeyExists(m_key, "Tree"));
    EXPECT_TRUE(RegistryKeyExists(m_key, "Keep"));
    // A key that does not exist is created and deleted again.
    EXPECT_EQ(DeleteRegistryKeyTree(&m_key, "Never\\There"), ERROR_SUCCESS);
    EXPECT_FALSE(RegistryKeyExists(m_key, "Never\\There"));
}

TEST_F(CoreRegistry, FormsAtAPath)
{
    const std::string path = m_path + "\\At\\Path";
    uint32_t dw = 0;
    // Even a read creates the key at a missing path, since the default needs a place to be stored.
    EXPECT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, path, "D", &dw, 42), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(dw, 42u);
    EXPECT_TRUE(RegistryKeyExists(HKEY_CURRENT_USER, path));
    EXPECT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, path, "D", &dw, 0), ERROR_SUCCESS);
    EXPECT_EQ(dw, 42u);

    // Needs more than 32 bits; cut to a dword it would read back as 0.
    const uint64_t qw = 1ull << 40;
    const std::string s = "text";
    EXPECT_EQ(WriteRegistryQword(HKEY_CURRENT_USER, path, "Q", &qw), ERROR_SUCCESS);
    EXPECT_EQ(WriteRegistryString(HKEY_CURRENT_USER, path, "S", &s), ERROR_SUCCESS);
    // Replaces the 42 that the first read stored, so the last read shows which of the two won.
    const uint32_t seven = 7;
    EXPECT_EQ(WriteRegistryDword(HKEY_CURRENT_USER, path, "D", &seven), ERROR_SUCCESS);
    uint64_t qwBack = 0;
    std::string sBack;
    EXPECT_EQ(ReadRegistryQword(HKEY_CURRENT_USER, path, "q", &qwBack, 0), ERROR_SUCCESS);
    EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, path, "s", &sBack, ""), ERROR_SUCCESS);
    EXPECT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, path, "d", &dw, 0), ERROR_SUCCESS);
    EXPECT_EQ(qwBack, qw);
    EXPECT_EQ(sBack, s);
    EXPECT_EQ(dw, 7u);
    // A root that is no key answers the open's code and leaves the variable alone.
    dw = 9;
    // A null root answers ERROR_INVALID_HANDLE, whereas a null key pointer in the other form
    // answers ERROR_INVALID_PARAMETER.
    EXPECT_EQ(ReadRegistryDword(nullptr, path, "D", &dw, 1), ERROR_INVALID_HANDLE);
    EXPECT_EQ(dw, 9u);
}
