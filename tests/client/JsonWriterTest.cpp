/*
 * Checks that JsonWriter::toOneLine turns a var into a single line of JSON, comparing the exact
 * UTF-8 bytes. It expects a blank after each colon and comma, keys in insertion order, and
 * non-ASCII text left as raw UTF-8 with only quotes, backslashes and control characters escaped.
 * It also expects 64-bit integers written whole and NaN or void written as null.
 */
#include <gtest/gtest.h>

#include "client/JsonWriter.h"
#include "JsonObject.h"

namespace
{
    // Compares raw UTF-8 bytes rather than juce::String values, so a difference in encoding fails
    // the test and not only a difference in characters.
    std::string bytesOf (const juce::String& s) { return std::string (s.toRawUTF8(), s.getNumBytesAsUTF8()); }
}

TEST (JsonWriter, OneLineWithBlanksAfterColonsAndCommasInInsertionOrder)
{
    juce::Array<juce::var> styles { "warm", "airy" };
    const auto body = object ({ { "songId", "s1" }, { "style", "" }, { "voiceStyle", styles }, { "n", 3 }, { "ok", true } });

    EXPECT_EQ (bytesOf (JsonWriter::toOneLine (body)),
               R"({"songId": "s1", "style": "", "voiceStyle": ["warm", "airy"], "n": 3, "ok": true})");
    EXPECT_EQ (bytesOf (JsonWriter::toOneLine (object ({}))), "{}");
    EXPECT_EQ (bytesOf (JsonWriter::toOneLine (juce::Array<juce::var>())), "[]");
}

TEST (JsonWriter, NonAsciiIsWrittenAsUtf8BytesAndOnlyQuotesBackslashesAndControlsAreEscaped)
{
    const auto text = juce::String::fromUTF8 ("Caf\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x8e\xa4 \"q\" \\ / \n\r\t\b\f\x01\x07");
    const auto written = bytesOf (JsonWriter::toOneLine (object ({ { "text", text } })));

    // The forward slash stays as it is, and control bytes with no short escape come out as a
    // backslash-u form with four hex digits.
    EXPECT_EQ (written, "{\"text\": \"Caf\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x8e\xa4 \\\"q\\\" \\\\ / \\n\\r\\t\\b\\f\\u0001\\u0007\"}");

    // And it reads back to the same text.
    EXPECT_EQ (juce::JSON::parse (juce::String::fromUTF8 (written.c_str())).getProperty ("text", {}).toString(), text);
}

TEST (JsonWriter, LargeIntegersStayIntegersAndDoublesKeepTheirDigits)
{
    const juce::int64 stamp = 1733990400123LL;   // beyond 2^31
    EXPECT_EQ (bytesOf (JsonWriter::toOneLine (object ({ { "baseUpdatedAt", stamp } }))), R"({"baseUpdatedAt": 1733990400123})");
    EXPECT_EQ (bytesOf (JsonWriter::toOneLine (object ({ { "x", 0.5 }, { "y", -2 } }))), R"({"x": 0.5, "y": -2})");
    // A NaN has no JSON form, so it and an empty var must both come out as null rather than as
    // text that a parser would reject.
    EXPECT_EQ (bytesOf (JsonWriter::toOneLine (object ({ { "nan", std::nan ("") }, { "none", juce::var() } }))), R"({"nan": null, "none": null})");
}
