#include <gtest/gtest.h>

#include "client/AnswerBody.h"

#include <algorithm>
#include <cstring>

namespace
{
    std::string nested (size_t depth, const std::string& inner = {})
    {
        return std::string (depth, '[') + inner + std::string (depth, ']');
    }

    juce::var parse (const std::string& s) { return AnswerBody::parseJson (s.data(), s.size()); }
}

TEST (AnswerBody, NestingIsCountedOutsideStringsOnly)
{
    struct Case { std::string text; int limit; bool within; };
    const Case cases[] = {
        { "",                                   0, true  },
        { R"({"a": 1})",                        1, true  },
        { R"({"a": 1})",                        0, false },
        { R"({"a": [{"b": []}]})",              4, true  },
        { R"({"a": [{"b": []}]})",              3, false },
        { R"(["[[[[", "{{{{"])",                1, true  },   // brackets inside strings
        { R"(["\"[[[", "\\", [[]]])",           3, true  },   // escaped quotes and backslashes
        { R"(["\"[[[", "\\", [[]]])",           2, false },
        { "]]]]]][[",                           2, true  },   // stray closers never lower the count below zero
        { "]]]]]][[[",                          2, false },
        { nested (256),                         256, true },
        { nested (257),                         256, false },
        { "[[[\"unterminated",                  3, true  },
        { R"(['"', [[[]]]])",                   3, false },   // JUCE reads '...' strings too: the " inside is no quote
        { R"(['"[[[', "'[[[", []])",            2, true  },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.text.substr (0, 40) + " limit " + std::to_string (c.limit));
        EXPECT_EQ (AnswerBody::nestingWithin (juce::String::fromUTF8 (c.text.data(), (int) c.text.size()), c.limit), c.within);
    }
}

TEST (AnswerBody, BodiesTooDeepOrTooLargeAreNotParsed)
{
    EXPECT_TRUE (parse ("").isVoid());
    EXPECT_TRUE (parse ("not json").isVoid());
    EXPECT_TRUE (AnswerBody::parseJson (nullptr, 5).isVoid());

    // The deepest that is parsed, and one more.
    EXPECT_TRUE (parse (nested (AnswerBody::maxDepth, "7")).isArray());
    EXPECT_TRUE (parse (nested (AnswerBody::maxDepth + 1, "7")).isVoid());
    EXPECT_TRUE (parse (std::string (200000, '[')).isVoid());

    // The largest that is parsed, and one byte more.
    const std::string prefix = R"({"a": ")", suffix = R"("})";
    auto padded = [&] (size_t total) { return prefix + std::string (total - prefix.size() - suffix.size(), 'x') + suffix; };

    EXPECT_TRUE (parse (padded (AnswerBody::maxBytes)).isObject());
    EXPECT_TRUE (parse (padded (AnswerBody::maxBytes + 1)).isVoid());

    // UTF-8 with or without a byte-order mark, UTF-16 with one: as InputStream::readEntireStreamAsString reads them.
    EXPECT_EQ (parse ("\xef\xbb\xbf{\"t\": \"\xc3\xa9\"}").getProperty ("t", {}).toString(), juce::String::fromUTF8 ("\xc3\xa9"));
    const char utf16[] = { '\xff', '\xfe', '[', 0, '1', 0, ']', 0 };
    EXPECT_TRUE (parse (std::string (utf16, sizeof (utf16))).isArray());
}

// What is JSON and what is not: a caller fails a success whose body is not, but takes any
// JSON, whatever its shape. A call may allow a larger body than the common cap.
TEST (AnswerBody, ABodyIsJsonOrNotWithinItsCap)
{
    struct Case { std::string body; size_t cap; bool isJson; bool container; };
    const Case cases[] = {
        { "",                        AnswerBody::maxBytes, true,  false },
        { " \r\n\t",                 AnswerBody::maxBytes, true,  false },
        { "null",                    AnswerBody::maxBytes, true,  false },
        { " 42",                     AnswerBody::maxBytes, true,  false },
        { "-0.5e3",                  AnswerBody::maxBytes, true,  false },
        { R"("saved")",              AnswerBody::maxBytes, true,  false },
        { "false",                   AnswerBody::maxBytes, true,  false },
        { "[]",                      AnswerBody::maxBytes, true,  true  },
        { R"({"a": [1, {"b": 2}]})", AnswerBody::maxBytes, true,  true  },
        { "not json",                AnswerBody::maxBytes, false, false },
        { "nul",                     AnswerBody::maxBytes, false, false },
        { "<!DOCTYPE html><html><body>Sign in</body></html>", AnswerBody::maxBytes, false, false },
        { R"([{"id": "s1"}, {"id")", AnswerBody::maxBytes, false, false },   // cut short
        { R"({"a": 1)",              AnswerBody::maxBytes, false, false },
        { nested (AnswerBody::maxDepth + 1), AnswerBody::maxBytes, false, false },
        { "[123456789012345678901234567890]", AnswerBody::maxBytes, false, false },
        { R"(["abcdef"])",           10,                   true,  true  },   // a call's own cap
        { R"(["abcdefg"])",          10,                   false, false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.body.substr (0, 40) + " within " + std::to_string (c.cap));
        juce::var json ("old");
        EXPECT_EQ (AnswerBody::parseJson (c.body.data(), c.body.size(), json, c.cap), c.isJson);
        EXPECT_EQ (json.isArray() || json.isObject(), c.container);
        EXPECT_EQ (json.isVoid(), ! c.container);
    }

    // A body over the common cap is JSON within a larger one.
    const auto big = "[\"" + std::string (AnswerBody::maxBytes, 'x') + "\"]";
    juce::var json;
    EXPECT_FALSE (AnswerBody::parseJson (big.data(), big.size(), json));
    EXPECT_TRUE (AnswerBody::parseJson (big.data(), big.size(), json, big.size()));
    EXPECT_EQ (json[0].toString().length(), (int) AnswerBody::maxBytes);
}

TEST (AnswerBody, NumbersTooLongForJucesParserAreNotParsed)
{
    // JUCE sums a number's integer digits in a 64-bit signed integer and its exponent's in
    // an int, unchecked; after a '-' it takes any character as the first digit. A sum that
    // overflows is undefined behaviour, so such a body counts as one that is not JSON.
    struct Case { std::string text; bool parsed; };
    const Case cases[] = {
        { R"({"updatedAt": 1765540000000})",            true  },
        { R"([9223372036854775807, -9223372036854775807])", true },
        { R"([9223372036854775808])",                   false },
        { R"([-9223372036854775809])",                  false },
        { R"({"a": 12345678901234567890.5})",           false },   // summed before the fraction is seen
        { R"([0.12345678901234567890123, 1e-000000000999999999, 2E+999999999])", true },
        { R"([1e1234567890])",                          false },
        { R"([1.5E-99999999999])",                      false },
        { R"(["12345678901234567890", '98765432109876543210'])", true },     // text, not numbers
        { "[-\xe2\x82\xac" "0000000000000000]",         false },   // U+20AC as the "first digit", then 16 digits
        { R"([- 1234])",                                true  },
        { "[-",                                         false },   // JUCE reads on past the end of the text
        { std::string ("[[[-  \n\0 1, 55555555555555555555]]]", 35), false },   // past the zero, too
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (AnswerBody::numbersFit (juce::String::fromUTF8 (c.text.data(), (int) c.text.size())), c.parsed);
        EXPECT_EQ (parse (c.text).isVoid(), ! c.parsed);
    }
}

namespace
{
    /** A body handed out in pieces of a fixed size, recording how far each read asked to go. */
    struct PieceStream : juce::InputStream
    {
        PieceStream (size_t totalIn, juce::int64 announcedIn, int pieceIn)
            : total (totalIn), announced (announcedIn), piece (pieceIn) {}

        juce::int64 getTotalLength() override { return announced; }
        bool isExhausted() override { return position >= total; }
        juce::int64 getPosition() override { return (juce::int64) position; }
        bool setPosition (juce::int64) override { return false; }

        int read (void* dest, int wanted) override
        {
            furthestAsked = std::max (furthestAsked, position + (size_t) wanted);
            const auto n = std::min ({ (size_t) wanted, (size_t) piece, total - position });
            for (size_t i = 0; i < n; ++i)
                static_cast<char*> (dest)[i] = (char) ('a' + (int) ((position + i) % 26));

            position += n;
            return (int) n;
        }

        size_t total;
        juce::int64 announced;
        int piece;
        size_t position = 0, furthestAsked = 0;
    };
}

TEST (AnswerBody, ReadingNeverHoldsMoreThanOneBytePastTheCap)
{
    const auto cap = AnswerBody::maxBytes;
    const size_t small = 5000;   // a call's own cap
    struct Case { size_t total; juce::int64 announced; int piece; AnswerBody::Ending ending; size_t cap; };
    const Case cases[] = {
        { cap,           (juce::int64) cap, 65536, AnswerBody::Ending::whole,    cap },
        { cap,           -1,                 1000, AnswerBody::Ending::whole,    cap },
        { cap + 1,       -1,                65536, AnswerBody::Ending::tooLarge, cap },
        { cap + 70000,   -1,                 4096, AnswerBody::Ending::tooLarge, cap },
        { 100000,        -1,                    1, AnswerBody::Ending::whole,    cap },     // one byte at a time
        { 100000,        99999,               777, AnswerBody::Ending::broken,   cap },
        { cap + 1,       (juce::int64) cap + 1, 65536, AnswerBody::Ending::whole, cap + 1 },
        { small,         -1,                  999, AnswerBody::Ending::whole,    small },
        { small + 1,     -1,                  999, AnswerBody::Ending::tooLarge, small },
        { 10,            (juce::int64) small + 1, 1, AnswerBody::Ending::tooLarge, small },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.total) + " bytes in pieces of " + std::to_string (c.piece) + ", cap " + std::to_string (c.cap));
        PieceStream stream (c.total, c.announced, c.piece);
        juce::MemoryBlock body ("old", 3);

        EXPECT_EQ (AnswerBody::read (stream, [] { return false; }, body, c.cap), c.ending);
        EXPECT_LE (stream.furthestAsked, c.cap + 1);   // no read asks for a byte it could not keep
        EXPECT_EQ (body.getSize(), c.ending == AnswerBody::Ending::whole ? c.total : 0u);

        if (c.ending == AnswerBody::Ending::whole)
        {
            EXPECT_EQ (static_cast<const char*> (body.getData())[c.total - 1], 'a' + (int) ((c.total - 1) % 26));
        }
    }

    // A stream that fails on the way gives no body.
    PieceStream failing (5000, -1, 100);
    juce::MemoryBlock body;
    EXPECT_EQ (AnswerBody::read (failing, [&] { return failing.position >= 2000; }, body), AnswerBody::Ending::broken);
    EXPECT_EQ (body.getSize(), 0u);
}

TEST (AnswerBody, TextsAreWellFormedUtf8)
{
    // JUCE's parser reads each "\u" escape as one character: a surrogate pair (as an
    // encoder that escapes everything outside ASCII writes an emoji) must become the one
    // character, and a lone half the replacement character.
    const auto note = juce::String::fromUTF8 ("\xf0\x9f\x8e\xb5");
    const auto replacement = juce::String::fromUTF8 ("\xef\xbf\xbd");

    struct Case { std::string body; juce::String text; };
    const Case cases[] = {
        { R"({"t": "\ud83c\udfb5 la"})",                  note + " la" },
        { R"({"t": "a\ud800b"})",                         "a" + replacement + "b" },
        { R"({"t": "\udfb5\ud83c"})",                     replacement + replacement },
        { R"({"t": ["x", {"u": "\uD83C\uDFB5"}]})",       {} },
        { "{\"t\": \"\xed\xa0\xbc\xed\xbe\xb5\"}",        note },   // the same pair as raw bytes (CESU-8)
        { "{\"t\": \"plain \xc3\xa9\"}",                  juce::String::fromUTF8 ("plain \xc3\xa9") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.body);
        const auto json = parse (c.body);
        ASSERT_TRUE (json.isObject());

        const auto text = c.text.isNotEmpty() ? json["t"].toString() : json["t"][1]["u"].toString();
        EXPECT_EQ (text, c.text.isNotEmpty() ? c.text : note);
    }

    EXPECT_EQ (AnswerBody::wellFormed ("ok"), "ok");
}
