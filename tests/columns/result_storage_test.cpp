// storeResultValue: a text returned by the service stored into an output
// record's value buffer in host form. The buffer sits between guard bytes,
// so a write past hostLength (a terminator, say) shows.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "columns/result_storage.h"
#include "tests/columns/column_fixture.h"

namespace {

using zxtest::PrintTo;

// Differs from the '#' fill, a blank and a zero byte, so a stray pad or terminator written over a
// guard changes it.
constexpr unsigned char guard = 0xA5;
constexpr size_t guardBytes = 8;

// The 8 bytes of the double in memory order.
std::string bytesOf(double value) {
    // The string must own eight bytes before memcpy writes into it. It may hold zero bytes, so it
    // is compared by length and never as a C string.
    std::string bytes(8, '\0');
    std::memcpy(bytes.data(), &value, 8);
    return bytes;
}

// The first length bytes of the double's big-endian form: the host's short numeric.
std::string shortBytesOf(double value, size_t length) {
    // Shifting the integer value, rather than copying memory, gives the same byte order on any
    // machine. 2.5 is 0x4004000000000000, so length 4 yields 40 04 00 00. The length must stay
    // within 8, since one more step would wrap the shift count.
    uint64_t bits = std::bit_cast<uint64_t>(value);
    std::string bytes;
    for (size_t index = 0; index < length; ++index) bytes.push_back(static_cast<char>(bits >> (56 - 8 * index)));
    return bytes;
}

// A NaN pattern, which does not even equal itself. The cases therefore compare its bytes and not
// its value.
const double missing = std::bit_cast<double>(uint64_t{0xFFFFFE0000000000ULL});

class ResultStorageTest : public zxtest::ColumnTest {
protected:
    // A record of the type whose buffer of hostLength bytes starts as '#'.
    void prepare(int32_t type, int32_t hostLength, void* dateTimeCode = nullptr) {
        // Each call lays the buffer out afresh: 8 guard bytes, hostLength bytes for the value, 8
        // guard bytes. The assignment may move the storage, so record.hostValue has to be set
        // after it. hostLength must not be negative, because the cast would turn it into a huge
        // size.
        buffer.assign(static_cast<size_t>(hostLength) + 2 * guardBytes, guard);
        std::memset(buffer.data() + guardBytes, '#', static_cast<size_t>(hostLength));
        // Clears what an earlier prepare left, which matters where one test prepares several types
        // in a loop.
        record = OutputColumn{};
        record.hostValue = buffer.data() + guardBytes;
        record.serviceType = type;
        // Every type other than the two text types counts as numeric, including the unknown ones.
        record.hostKind = type == fieldString || type == fieldOtherText ? kindCharacter : kindNumeric;
        record.hostLength = hostLength;
        record.dateTimeCode = dateTimeCode;
    }

    // Takes the length from the record, so zero bytes inside a stored double (0.0 is nothing else)
    // do not end the result early.
    std::string stored() const {
        return std::string(reinterpret_cast<const char*>(record.hostValue), static_cast<size_t>(record.hostLength));
    }

    bool guardsIntact() const {
        // One pass covers both ends: index 0 looks at the first and the last byte of the buffer.
        // With hostLength 0 the two guards touch but do not overlap.
        for (size_t index = 0; index < guardBytes; ++index) {
            if (buffer[index] != guard || buffer[buffer.size() - 1 - index] != guard) return false;
        }
        return true;
    }

    std::vector<uint8_t> buffer;
    OutputColumn record{};
};

// One row of the tables below. The expected bytes double as the expected return value: present
// means true, nullopt means false.
struct StoreCase {
    const char* name;
    int32_t type;
    int32_t hostLength;
    std::string text;
    bool utf8Host;
    bool withInformat;
    std::optional<std::string> bytes;  // what the buffer holds; nullopt: the value cannot be stored
};

class StoreCaseTest : public ResultStorageTest, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(StoreCaseTest, StoresTheTextInHostForm) {
    const StoreCase& row = GetParam();
    // Only rows with withInformat get a datetime handle, so the same datetime text can be tried
    // with and without one.
    prepare(row.type, row.hostLength, row.withInformat ? hostFormat("ANYDTDTM", 'I') : nullptr);

    bool result = zxsrv::storeResultValue(record, row.text.c_str(), row.utf8Host);

    EXPECT_EQ(result, row.bytes.has_value());
    // For a refused text the row makes no claim about the value bytes, but the guards are still
    // checked.
    if (row.bytes) {
        EXPECT_EQ(stored(), *row.bytes);
    }
    EXPECT_TRUE(guardsIntact()) << "nothing is written past hostLength";
}

// A cut in UTF-8 never splits a character. The euro sign takes three bytes, so "ab" plus that sign
// in 4 bytes keeps "ab" and fills the rest with two blanks. With utf8Host false the cut falls at
// the byte, even inside such a sequence.
INSTANTIATE_TEST_SUITE_P(
    Texts, StoreCaseTest,
    ::testing::Values(
        StoreCase{"Padded", fieldString, 5, "ab", true, false, "ab   "},
        StoreCase{"Exact", fieldString, 3, "abc", true, false, "abc"},
        StoreCase{"EmptyIsBlanks", fieldString, 4, "", true, false, "    "},
        StoreCase{"OtherTextPadded", fieldOtherText, 4, "x", true, false, "x   "},
        StoreCase{"LongerTextCut", fieldOtherText, 3, "abcdef", true, false, "abc"},
        StoreCase{"Utf8CutKeepsWholeCharacters", fieldString, 2, "a\xC3\xA9", true, false, "a "},
        StoreCase{"Utf8CutBeforeAThreeByteCharacter", fieldString, 4, "ab\xE2\x82\xAC", true, false, "ab  "},
        StoreCase{"Utf8CutAtACharacterBoundary", fieldString, 3, "a\xC3\xA9z", true, false, "a\xC3\xA9"},
        StoreCase{"Utf8FourByteCharacterFitsExactly", fieldString, 5, "a\xF0\x9F\x98\x80z", true, false,
                  "a\xF0\x9F\x98\x80"},
        StoreCase{"Utf8NothingFits", fieldString, 2, "\xE2\x82\xAC", true, false, "  "},
        StoreCase{"Latin1CutAtBytes", fieldString, 2, "a\xC3\xA9", false, false, "a\xC3"},
        StoreCase{"ZeroLengthColumn", fieldString, 0, "abc", true, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Short numerics keep the leading bytes without rounding. 0.1 is 3F B9 99 99 99 99 99 9A, so four
// bytes hold 3F B9 99 99, where rounding would end in 9A. Three bytes are accepted and two are
// refused. An empty number becomes missing, while an empty boolean is refused.
INSTANTIATE_TEST_SUITE_P(
    Numbers, StoreCaseTest,
    ::testing::Values(
        StoreCase{"BooleanTrue", fieldBoolean, 8, "true", true, false, bytesOf(1.0)},
        StoreCase{"BooleanFalse", fieldBoolean, 8, "false", true, false, bytesOf(0.0)},
        StoreCase{"BooleanUpperCase", fieldBoolean, 8, "TRUE", true, false, std::nullopt},
        StoreCase{"BooleanWithBlank", fieldBoolean, 8, "true ", true, false, std::nullopt},
        StoreCase{"BooleanEmpty", fieldBoolean, 8, "", true, false, std::nullopt},
        StoreCase{"Integer", fieldInteger, 8, "42", true, false, bytesOf(42.0)},
        StoreCase{"NegativeInteger", fieldInteger, 8, "-7", true, false, bytesOf(-7.0)},
        StoreCase{"EmptyIntegerIsMissing", fieldInteger, 8, "", true, false, bytesOf(missing)},
        StoreCase{"IntegerWithFraction", fieldInteger, 8, "4.5", true, false, std::nullopt},
        StoreCase{"IntegerOutOfRange", fieldInteger, 8, "99999999999999999999", true, false, std::nullopt},
        StoreCase{"Real", fieldReal, 8, "2.5", true, false, bytesOf(2.5)},
        StoreCase{"RealKeepsAllEightBytes", fieldReal, 8, "0.1", true, false, bytesOf(0.1)},
        StoreCase{"EmptyRealIsMissing", fieldReal, 8, "", true, false, bytesOf(missing)},
        StoreCase{"RealNotANumber", fieldReal, 8, "abc", true, false, std::nullopt},
        StoreCase{"RealIntoFourBytes", fieldReal, 4, "2.5", true, false, shortBytesOf(2.5, 4)},
        StoreCase{"RealIntoFourBytesTruncates", fieldReal, 4, "0.1", true, false, shortBytesOf(0.1, 4)},
        StoreCase{"IntegerIntoThreeBytes", fieldInteger, 3, "42", true, false, shortBytesOf(42.0, 3)},
        StoreCase{"MissingIntoFourBytes", fieldReal, 4, "", true, false, shortBytesOf(missing, 4)},
        StoreCase{"IntoTwoBytesCannotBeStored", fieldReal, 2, "1", true, false, std::nullopt},
        StoreCase{"DateTime", fieldDateTime, 8, "1970-01-02T00:00:00", true, true, bytesOf(86400.0)},
        StoreCase{"DateTimeWithOffset", fieldDateTime, 8, "1970-01-01T02:00:00+02:00", true, true, bytesOf(0.0)},
        StoreCase{"DateTimeNotADate", fieldDateTime, 8, "yesterday", true, true, std::nullopt},
        StoreCase{"DateTimeWithoutInformat", fieldDateTime, 8, "1970-01-02T00:00:00", true, false, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The text "1" would do as a number, so its refusal here comes from the type and not from the
// text.
INSTANTIATE_TEST_SUITE_P(
    UnknownTypes, StoreCaseTest,
    ::testing::Values(StoreCase{"TypeSix", 6, 8, "x", true, false, std::nullopt},
                      StoreCase{"TypeSixWithANumber", 6, 8, "1", true, false, std::nullopt},
                      StoreCase{"NegativeType", -1, 8, "x", true, false, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ResultStorageTest, NullTextCannotBeStoredForAnyType) {
    // Every type gets the handle, so the datetime refusal is due to the null text and not to an
    // absent informat.
    void* informat = hostFormat("ANYDTDTM", 'I');
    // Relies on the type constants being consecutive from fieldString to fieldDateTime.
    for (int32_t type = fieldString; type <= fieldDateTime; ++type) {
        SCOPED_TRACE(type);
        prepare(type, 8, informat);
        EXPECT_FALSE(zxsrv::storeResultValue(record, nullptr, true));
        // Null is not treated like the empty text, which would give blanks or a missing value: the
        // '#' fill has to survive.
        EXPECT_EQ(stored(), std::string(8, '#'));
    }
}

TEST_F(ResultStorageTest, UnknownTypeLeavesTheBufferAlone) {
    // No case in the tables checks the value bytes after a refusal, so this test does it for an
    // unknown type.
    prepare(7, 6);
    EXPECT_FALSE(zxsrv::storeResultValue(record, "text", true));
    EXPECT_EQ(stored(), std::string(6, '#'));
}

}  // namespace
