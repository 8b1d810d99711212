/*
 * Checks Records::number, integer64 and integer against a table of var values, including values
 * that JUCE's own var conversion can't take without undefined behaviour. It also checks that a
 * take's tempo, used in a file name, goes through the same guarded reading. Doubles out of range
 * clamp to the int64 or int limits. Infinity and text whose exponent can't be read give zero. Text
 * is read from its leading number, so a tail such as a unit is ignored.
 */
#include <gtest/gtest.h>

#include "client/Records.h"
#include "client/TamoApi.h"

#include <limits>

TEST (Records, NumbersReadAsVarReadsThemAndDefinedAtTheEdges)
{
    constexpr auto int64Max = std::numeric_limits<juce::int64>::max();
    constexpr auto int64Min = std::numeric_limits<juce::int64>::min();
    constexpr auto intMax = std::numeric_limits<int>::max();
    constexpr auto intMin = std::numeric_limits<int>::min();
    const auto inf = std::numeric_limits<double>::infinity();

    // Each case gives a value and what number, integer64 and integer must return for it. Integers
    // truncate toward zero (-7.9 gives -7) and clamp to their type's range (4102444800000 gives
    // intMax for integer).
    struct Case { const char* what; juce::var value; double number; juce::int64 integer64; int integer; };
    // Zeros before the exponent don't count toward its length, so 3e0000000000002 reads as 300. A
    // twenty-digit text reads as 1e20 as a double, but clamps at the int64 and int limits.
    const Case cases[] = {
        { "int",                    42,                          42.0,   42,             42 },
        { "int64",                  (juce::int64) 4102444800000, 4102444800000.0, 4102444800000, intMax },
        { "double",                 -7.9,                        -7.9,   -7,             -7 },
        { "bool",                   true,                        1.0,    1,              1 },
        { "text of digits",         "65",                        65.0,   65,             65 },
        { "text with a tail",       " 12.5 BPM",                 12.5,   12,             12 },
        { "text that is no number", "fast",                      0.0,    0,              0 },
        { "void",                   juce::var(),                 0.0,    0,              0 },
        { "array",                  juce::Array<juce::var> { 1 }, 0.0,   0,              0 },
        // Beyond what var converts without undefined behaviour:
        { "double above int64",     1e300,                       1e300,  int64Max,       intMax },
        { "double below int64",     -3e19,                       -3e19,  int64Min,       intMin },
        { "double above int",       3e9,                         3e9,    3000000000,     intMax },
        { "infinity",               inf,                         0.0,    0,              0 },
        { "text, long exponent",    "1e99999999999",             0.0,    0,              0 },
        { "text, long negative exponent", "2.5e-99999999999",   0.0,    0,              0 },
        { "text, zeros before the exponent", "3e0000000000002",  300.0,  300,            300 },
        { "text, twenty digits",    "99999999999999999999",      1e20,   int64Max,       intMax },
        { "text, minus twenty digits", "-99999999999999999999",  -1e20,  int64Min,       intMin },
    };

    // All cases share one set of expectations, so the trace names the case in any failure.
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_DOUBLE_EQ (Records::number (c.value), c.number);
        EXPECT_EQ (Records::integer64 (c.value), c.integer64);
        EXPECT_EQ (Records::integer (c.value), c.integer);
    }
}

TEST (Records, TakeTempoInNamesIsReadSafely)
{
    auto take = [] (const juce::var& bpm)
    {
        juce::DynamicObject::Ptr o = new juce::DynamicObject();
        o->setProperty ("number", 1);
        o->setProperty ("bpm", bpm);
        return juce::var (o.get());
    };

    // A tempo whose text has an exponent too long to read counts as no tempo, so the first name
    // has no BPM part. The 120.4 tempo is written as a whole 120.
    EXPECT_EQ (TamoApi::fileNameFor ({}, take ("1e99999999999"), {}, true), "Untitled - Take 1 - Untitled.wav");
    EXPECT_EQ (TamoApi::fileNameFor ({}, take ("120.4"), {}, true), "Untitled - Take 1 - Untitled - 120 BPM.wav");
}
