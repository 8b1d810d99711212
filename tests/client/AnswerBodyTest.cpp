#include <gtest/gtest.h>

#include "client/AnswerBody.h"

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
