#include "project/Fields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using zorvi::project::Fields;

namespace
{
enum class Curve { linear = 0, smooth = 1, exponential = 2 };

// A record with one member of every kind the binder knows, bound by one field-list function the
// way every project record is.
struct Record
{
    int count = 0;
    long long big = 0;
    bool flag = false;
    float level = 0.0f;
    double seconds = 0.0;
    juce::String text;
    std::array<int, 10> route {};
    std::array<bool, 12> active {};
    std::array<Curve, 10> curve {};
    std::array<std::array<float, 512>, 10> wave {};
    std::array<juce::String, 128> names {};
};

void bind (juce::XmlElement& element, Record& r, bool reading)
{
    Fields fields (element, reading);
    fields.field ("count", r.count);
    fields.field ("big", r.big);
    fields.field ("flag", r.flag);
    fields.field ("level", r.level);
    fields.field ("seconds", r.seconds);
    fields.field ("text", r.text);
    fields.field ("route", r.route);
    fields.field ("active", r.active);
    fields.field ("curve", r.curve);
    fields.field ("wave", r.wave);
    fields.field ("names", r.names);
}

juce::XmlElement withAttribute (const char* name, const juce::String& value)
{
    juce::XmlElement element ("E");
    element.setAttribute (name, value);
    return element;
}

template <typename T>
T readOne (const juce::String& text)
{
    auto element = withAttribute ("v", text);
    T value {};
    Fields fields (element, true);
    fields.field ("v", value);
    return value;
}

std::string readError (const std::function<void()>& read)
{
    try
    {
        read();
        return {};
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
}

std::uint32_t bitsOf (float f)
{
    std::uint32_t bits;
    std::memcpy (&bits, &f, sizeof bits);
    return bits;
}
} // namespace

// Catches drift between the written and the read form: every kind of member survives a round trip.
TEST (ProjectFields, WrittenRecordReadsBackExactly)
{
    Record original;
    original.count = -5;
    original.big = std::numeric_limits<long long>::min();
    original.flag = true;
    original.level = 0.1f;
    original.seconds = 1.0 / 3.0;
    original.text = "with blanks and \"quotes\" & <marks>";
    for (int i = 0; i < 10; ++i)
    {
        original.route[(size_t) i] = i * 7 - 20;
        original.curve[(size_t) i] = static_cast<Curve> (i % 3);
        for (int j = 0; j < 512; ++j)
            original.wave[(size_t) i][(size_t) j] = (float) std::sin (i * 0.37 + j * 0.011) * 1.0e-3f * (float) (j + 1);
    }
    original.active[11] = true;
    original.names[127] = "last";

    juce::XmlElement element ("RECORD");
    bind (element, original, false);

    // Written through the XML text, as a project stores it.
    const auto parsed = juce::parseXML (element.toString());
    ASSERT_NE (parsed, nullptr);

    Record copy;
    bind (*parsed, copy, true);

    EXPECT_EQ (copy.count, -5);
    EXPECT_EQ (copy.big, original.big);
    EXPECT_TRUE (copy.flag);
    EXPECT_EQ (bitsOf (copy.level), bitsOf (original.level));
    EXPECT_EQ (copy.seconds, original.seconds);
    EXPECT_EQ (copy.text, original.text);
    EXPECT_EQ (copy.route, original.route);
    EXPECT_EQ (copy.active, original.active);
    EXPECT_EQ (copy.curve, original.curve);
    EXPECT_EQ (copy.names, original.names);
    for (size_t i = 0; i < 10; ++i)
        for (size_t j = 0; j < 512; ++j)
            ASSERT_EQ (bitsOf (copy.wave[i][j]), bitsOf (original.wave[i][j])) << i << "," << j;
}

// Catches attributes named or ordered differently from the calls.
TEST (ProjectFields, WritesOneAttributePerValueInCallOrder)
{
    Record r;
    r.count = -5;
    r.flag = true;
    r.text = " a \"b\" ";
    juce::XmlElement element ("RECORD");
    bind (element, r, false);

    EXPECT_EQ (element.getNumAttributes(), 6 + 10 + 12 + 10 + 5120 + 128);
    EXPECT_EQ (element.getAttributeName (0), "count");
    EXPECT_EQ (element.getAttributeValue (0), "-5");
    EXPECT_EQ (element.getStringAttribute ("flag"), "1");
    EXPECT_EQ (element.getStringAttribute ("big"), "0");
    EXPECT_EQ (element.getStringAttribute ("text"), " a \"b\" ");
    EXPECT_EQ (element.getAttributeName (6), "route_0");
    EXPECT_EQ (element.getAttributeName (15), "route_9");
    EXPECT_EQ (element.getAttributeName (16), "active_0");
    EXPECT_TRUE (element.hasAttribute ("wave_9_511"));
    EXPECT_TRUE (element.hasAttribute ("names_127"));
    EXPECT_FALSE (element.hasAttribute ("route_10"));
}

// Catches a binder that keeps a previous value or invents one when an attribute is missing.
TEST (ProjectFields, MissingAttributesReadAsZeroOrEmpty)
{
    Record r;
    r.count = 9;
    r.big = 9;
    r.flag = true;
    r.level = 9.0f;
    r.seconds = 9.0;
    r.text = "old";
    r.route.fill (9);
    r.active.fill (true);
    r.curve.fill (Curve::exponential);
    r.wave[3][4] = 9.0f;
    r.names[5] = "old";

    juce::XmlElement empty ("RECORD");
    bind (empty, r, true);

    EXPECT_EQ (r.count, 0);
    EXPECT_EQ (r.big, 0);
    EXPECT_FALSE (r.flag);
    EXPECT_EQ (r.level, 0.0f);
    EXPECT_EQ (r.seconds, 0.0);
    EXPECT_TRUE (r.text.isEmpty());
    EXPECT_EQ (r.route, (std::array<int, 10> {}));
    EXPECT_EQ (r.active, (std::array<bool, 12> {}));
    EXPECT_EQ (r.curve[9], Curve::linear);
    EXPECT_EQ (r.wave[3][4], 0.0f);
    EXPECT_TRUE (r.names[5].isEmpty());
}

// Catches a wrong read rule: the table of texts and what each member type makes of them.
TEST (ProjectFields, ReadRules)
{
    EXPECT_FALSE (readOne<bool> ("true"));
    EXPECT_TRUE (readOne<bool> ("2"));
    EXPECT_TRUE (readOne<bool> ("-1"));
    EXPECT_FALSE (readOne<bool> ("0"));
    EXPECT_FALSE (readOne<bool> (""));

    EXPECT_EQ (readOne<int> (" 12ab"), 12);
    EXPECT_EQ (readOne<int> ("\t+7"), 7);
    EXPECT_EQ (readOne<int> ("ab"), 0);
    EXPECT_EQ (readOne<int> ("-"), 0);
    EXPECT_EQ (readOne<int> ("-2147483648"), std::numeric_limits<int>::min());
    EXPECT_EQ (readOne<int> ("2147483647"), std::numeric_limits<int>::max());

    EXPECT_EQ (readOne<long long> ("-9223372036854775808"), std::numeric_limits<long long>::min());
    EXPECT_EQ (readOne<long long> ("9223372036854775807x"), std::numeric_limits<long long>::max());

    EXPECT_EQ (readOne<double> ("1.5e3letters"), 1500.0);
    EXPECT_EQ (readOne<double> ("words"), 0.0);
    EXPECT_EQ (readOne<float> ("-0.25"), -0.25f);
    EXPECT_EQ (readOne<float> ("1e-60"), 0.0f);
    EXPECT_EQ (readOne<float> ("3.40282346638529e38"), std::numeric_limits<float>::max()); // the largest float as written

    EXPECT_EQ (readOne<juce::String> ("  kept as is "), "  kept as is ");
}

// Catches numbers that are silently wrapped or made infinite instead of refused.
TEST (ProjectFields, RefusesNumbersItCannotRepresent)
{
    const std::string refused = "Invalid project number";

    for (auto* text : { "4294967297", "2147483648", "-2147483649", "99999999999999999999" })
        EXPECT_EQ (readError ([&] { readOne<int> (text); }), refused) << text;

    for (auto* text : { "9223372036854775808", "-9223372036854775809", "123456789012345678901234567890" })
    {
        EXPECT_EQ (readError ([&] { readOne<long long> (text); }), refused) << text;
        EXPECT_EQ (readError ([&] { readOne<bool> (text); }), refused) << text;
    }

    for (auto* text : { "inf", "-inf", "nan", " NaN", "Infinity", "1e400" })
    {
        EXPECT_EQ (readError ([&] { readOne<double> (text); }), refused) << text;
        EXPECT_EQ (readError ([&] { readOne<float> (text); }), refused) << text;
    }

    for (auto* text : { "1e300", "-1e39", "3.4029e38" })
        EXPECT_EQ (readError ([&] { readOne<float> (text); }), refused) << text;
    EXPECT_EQ (readOne<double> ("1e300"), 1e300);

    // A refused value leaves the member as it was.
    auto element = withAttribute ("v", "nan");
    float value = 4.0f;
    Fields fields (element, true);
    EXPECT_THROW (fields.field ("v", value), std::runtime_error);
    EXPECT_EQ (value, 4.0f);
}

// Catches an array read that stops or shifts at a gap, and an enum read that is range-limited here.
TEST (ProjectFields, ArraysReadElementByElement)
{
    juce::XmlElement element ("E");
    for (int i = 0; i < 10; ++i)
        if (i != 3)
            element.setAttribute ("route_" + juce::String (i), i + 100);
    element.setAttribute ("curve_2", 7);

    std::array<int, 10> route {};
    std::array<Curve, 10> curve {};
    Fields fields (element, true);
    fields.field ("route", route);
    fields.field ("curve", curve);

    EXPECT_EQ (route[2], 102);
    EXPECT_EQ (route[3], 0);
    EXPECT_EQ (route[4], 104);
    EXPECT_EQ (static_cast<int> (curve[2]), 7);
}

// Catches duplicate attributes on writing and the wrong one of repeated attributes on reading.
TEST (ProjectFields, RepeatedNames)
{
    juce::XmlElement written ("E");
    {
        Fields fields (written, false);
        int first = 1, second = 2;
        fields.field ("x", first);
        fields.field ("x", second);
    }
    EXPECT_EQ (written.getNumAttributes(), 1);
    EXPECT_EQ (written.getStringAttribute ("x"), "2");

    // A hand-edited element holding a name twice: the first one counts.
    juce::XmlElement edited ("E");
    edited.setAttribute ("x", "1");
    edited.setAttribute ("y", "0");
    auto twice = juce::parseXML (edited.toString().replace ("y=\"0\"", "x=\"2\""));
    ASSERT_NE (twice, nullptr);
    ASSERT_EQ (twice->getNumAttributes(), 2);
    Fields fields (*twice, true);
    EXPECT_EQ (fields.valueFor ("x"), "1");

    // Attributes added after construction are not seen.
    twice->setAttribute ("late", "5");
    EXPECT_EQ (fields.valueFor ("late"), "");
}

// Catches byte data whose declared size is allocated before it is checked (an allocation failure
// that ends the open, or the program), and blocks the framework's writer produces read back wrong.
TEST (ProjectFields, Base64BlocksAreCheckedBeforeTheyAreAllocated)
{
    juce::MemoryBlock written;
    for (int i = 0; i < 300; ++i)
        written.append ("\x00\x7f\xff", 3);
    const auto text = written.toBase64Encoding();

    juce::MemoryBlock read;
    EXPECT_TRUE (zorvi::project::readBase64Block (text, written.getSize(), read));
    EXPECT_EQ (read, written);
    EXPECT_TRUE (zorvi::project::readBase64Block (juce::MemoryBlock().toBase64Encoding(), 0, read));
    EXPECT_EQ (read.getSize(), 0u);

    struct Case { const char* text; size_t maximum; };
    const Case refused[] = {
        { "4096000000.AAAA", 1u << 30 },               // more than the text can hold
        { "-1.AAAA", 1u << 30 },                      // negative
        { "99999999999999999999999.AAAA", 1u << 30 }, // beyond 64 bits
        { "3.AAAA", 2 },                              // beyond the caller's limit
        { "+3.AAAA", 16 },
        { "3 .AAAA", 16 },
        { ".AAAA", 16 },
        { "3AAAA", 16 },
        { "", 16 },
        // Counts whose size check wrapped 64 bits, with no limit of the caller's.
        { "2305843009213693952.AAAA", std::numeric_limits<size_t>::max() },  // 2^61
        { "9223372036854775808.AAAA", std::numeric_limits<size_t>::max() },  // 2^63
        { "9223372036854816768.AAAA", std::numeric_limits<size_t>::max() },  // 2^63 + 40960
        { "18446744073709551615.AAAA", std::numeric_limits<size_t>::max() }, // 2^64 - 1
        { "12345678901234567890.AAAA", std::numeric_limits<size_t>::max() }, // 20 digits
        { "2147483648.AAAA", std::numeric_limits<size_t>::max() },           // beyond the framework's int
    };
    for (const auto& c : refused)
    {
        read = written;
        EXPECT_FALSE (zorvi::project::readBase64Block (c.text, c.maximum, read)) << c.text;
        EXPECT_EQ (read.getSize(), 0u) << c.text;
    }
    EXPECT_TRUE (zorvi::project::readBase64Block (" 3.AAAA", 16, read)) << "blanks before the count, as the framework allows";
    EXPECT_EQ (read.getSize(), 3u);
    EXPECT_TRUE (zorvi::project::readBase64Block ("000000000000000000000003.AAAA", 3, read)) << "leading zeros are no larger count";
    EXPECT_EQ (read.getSize(), 3u);
}

// Catches a count test that wraps or stops at some number of digits, so that a hostile count
// passes for a small one (the open then goes on to allocate it).
TEST (ProjectFields, DeclaredCountsAboveALimitAreSeenWhateverTheirLength)
{
    struct Case { const char* text; size_t maximum; bool above; };
    const Case cases[] = {
        { "2305843009213693952.AAAA", 1000, true },
        { "9223372036854775808.", 1000, true },
        { "9223372036854816768.AAAA", 1000, true },
        { "18446744073709551615.AAAA", 1000, true },
        { "18446744073709551616.AAAA", 1000, true },        // 2^64: wraps to 0 in 64 bits
        { "36893488147419103232.AAAA", 1000, true },        // 2^65
        { "12345678901234567890123456789.AAAA", 1000, true },
        { "1001.AAAA", 1000, true },
        { " 1001", 1000, true },
        { "1000.AAAA", 1000, false },
        { "0000000000000000000000001000.AAAA", 1000, false },
        { "3.AAAA", 1000, false },
        { "-5000.AAAA", 1000, false },                      // no count
        { ".AAAA", 1000, false },
        { "", 1000, false },
        { "18446744073709551615.AAAA", std::numeric_limits<size_t>::max(), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (zorvi::project::declaresMoreThan (c.text, c.maximum), c.above) << c.text;
}
