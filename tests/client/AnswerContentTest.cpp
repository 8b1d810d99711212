/*
 * Checks AnswerContent's two answers about a downloaded body: isTakeFile, which takes the content
 * type, the bytes and whether WAV (true) or MP3 (false) was asked, and isWebPage, which looks at
 * the bytes alone. Each test runs a table of cases through the function, naming the case with
 * SCOPED_TRACE so a failure tells which one. Each then ends with a null pointer of zero length,
 * which must count as neither a take file nor a page. The cases show that audio of the asked
 * format passes whatever its label, while a document type or document bytes fail.
 */
#include <gtest/gtest.h>

#include "client/AnswerContent.h"

#include <string>

namespace
{
    // Each int is cast to char, so values above 127 such as 0xff go in as raw bytes; rest is
    // appended after them unchanged.
    std::string bytes (std::initializer_list<int> values, const std::string& rest = {})
    {
        std::string s;
        for (auto v : values)
            s += (char) v;
        return s + rest;
    }

    // The lengths are given because these literals hold zero bytes, where a plain std::string
    // would stop: 4 + 4 + 4 + 4 + 4 = 20 for the WAV header, 16 for RF64, 10 for the tag.
    const std::string wavHeader  = std::string ("RIFF\x24\x00\x01\x00WAVEfmt \x10\x00\x00\x00", 20);
    const std::string rf64Header = std::string ("RF64\xff\xff\xff\xffWAVEds64", 16);
    const std::string id3        = std::string ("ID3\x04\x00\x00\x00\x00\x00\x0a", 10);
    // Only the frame carries 60 zero bytes after its four header bytes; mpeg2 is the four header
    // bytes alone.
    const std::string frame      = bytes ({ 0xff, 0xfb, 0x90, 0x64 }, std::string (60, '\0'));   // MPEG-1 Layer III
    const std::string mpeg2      = bytes ({ 0xff, 0xf3, 0x44, 0xc4 });                            // MPEG-2 Layer III
    const std::string page       = "<!DOCTYPE html>\n<html><body>Sign in</body></html>";
}

TEST (AnswerContent, ATakeFileIsAudioOfItsFormatOrAtLeastNoDocument)
{
    // wav is the format asked for (true WAV, false MP3) and takeFile the expected answer; type is
    // the content type as the answer labelled it.
    struct Case { const char* label; std::string type, body; bool wav, takeFile; };
    const Case cases[] = {
        // Every real WAV and MP3 passes, whatever it is labelled.
        { "WAV",                         "audio/wav",                wavHeader,  true,  true  },
        { "WAV as bytes",                "application/octet-stream", wavHeader,  true,  true  },
        { "WAV with no type",            "",                         wavHeader,  true,  true  },
        { "WAV labelled text",           "text/plain",               wavHeader,  true,  true  },
        { "RF64 WAV",                    "audio/wav",                rf64Header, true,  true  },
        { "MP3 with a tag",              "audio/mpeg",               id3,        false, true  },
        { "MP3 from a frame",            "application/octet-stream", frame,      false, true  },
        { "MPEG-2 frame labelled HTML",  "text/html",                mpeg2,      false, true  },

        // Documents, by their type or by their first bytes.
        { "a page",                      "text/html; charset=utf-8", page,       true,  false },
        { "a page in upper case type",   "Text/HTML",                "Sign in",  false, false },
        { "JSON",                        "application/json",         R"({"error": "Sign in."})", true, false },
        { "JSON of a vendor",            "application/problem+json", "{}",       false, false },
        { "XML",                         "application/xml",          "<a/>",     true,  false },
        { "text",                        "text/plain",               "Sign in.", true,  false },
        { "a page as bytes",             "application/octet-stream", page,       true,  false },
        { "a page with a mark and blanks", "",                       "\xef\xbb\xbf \r\n\t" + page, false, false },
        { "JSON as bytes",               "application/octet-stream", "  [1, 2]", true,  false },
        { "WAV bytes, MP3 asked, as HTML", "text/html",               wavHeader,  false, false },

        // Neither: bytes nobody can tell are a document pass, as before.
        { "unknown bytes",               "application/octet-stream", "RIFF data", true, true  },

        // No bytes are no file, however labelled.
        { "empty",                       "application/octet-stream", "",         true,  false },
        { "empty, as audio",             "audio/mpeg",               "",         false, false },
        { "empty, with no type",         "",                         "",         true,  false },
        { "a damaged frame",             "audio/mpeg",               bytes ({ 0xff, 0xfb, 0xf0, 0x64 }), false, true },
        { "a damaged frame as text",     "text/plain",               bytes ({ 0xff, 0xfb, 0xf0, 0x64 }), false, false },
        { "a cut RIFF header as text",   "text/plain",               "RIFF\x24\x00\x01\x00WAV", true, false },
    };

    // The cases show that audio of the asked format wins over any label, even text/html. Audio of
    // the other format does not rescue a document type: WAV bytes with MP3 asked and text/html
    // fail. When the bytes are not recognised (a damaged frame, a cut RIFF header), the label
    // decides: audio/mpeg passes and text/plain fails.
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // Data and size are passed as a pair, so the zero bytes inside the headers count as
        // content rather than ending the body.
        EXPECT_EQ (AnswerContent::isTakeFile (c.type, c.body.data(), c.body.size(), c.wav), c.takeFile);
    }

    // A null body of zero length with no type is treated as empty, and no bytes are never a take
    // file.
    EXPECT_FALSE (AnswerContent::isTakeFile ("", nullptr, 0, true));
}

TEST (AnswerContent, AWebPageIsKnownByItsBytesAlone)
{
    // page tells whether isWebPage must take the body for an HTML page, from its bytes alone with
    // no content type.
    struct Case { std::string body; bool page; };
    const Case cases[] = {
        // Pages: a doctype or a tag that starts one, after a byte-order mark, blanks,
        // comments and an XML declaration, in any case.
        { page,                                                      true  },
        { "\n  <HTML><body>x</body>",                                true  },
        { "\xef\xbb\xbf<!doctype HTML>",                               true  },
        { "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\">",       true  },
        { "<html/>",                                                 true  },
        { "<html\n lang=\"en\">",                                     true  },
        { "<head><title>Sign in</title></head>",                     true  },
        { "<meta charset=\"utf-8\"><title>Sign in</title>",           true  },
        { "<body onload=\"go()\">",                                   true  },
        { "<title>Sign in</title>",                                  true  },
        { "<script>location = '/login'</script>",                    true  },
        { "<p>Please sign in.</p>",                                  true  },
        { "<!-- portal --><html>",                                   true  },
        { "\xef\xbb\xbf <!-- a -->\r\n<!-- b --> <!DOCTYPE html>",      true  },
        { "<!---->\n<HEAD>",                                          true  },
        { "<?xml version=\"1.0\"?>\n<!DOCTYPE html>\n<html xmlns=\"x\">", true  },

        // The service's own answers and whatever else no browser would take for a page.
        { "",                                                        false },
        { "   \r\n",                                                  false },
        { R"({"ok": true})",                                         false },
        { "[]",                                                      false },
        { "stored",                                                  false },
        { "<?xml version=\"1.0\"?><ok/>",                             false },
        { "<ok/>",                                                   false },
        { "<htm",                                                    false },
        { "<html",                                                   false },   // where the name ends is unknown
        { "<htmlx>",                                                 false },
        { "<abbr>",                                                  false },
        { "<!-- a comment that never ends <html>",                   false },
        { "<?xml version=\"1.0\"<html>",                              false },
        { "text <html>",                                             false },
        { "{\"page\": \"<html>\"}",                                    false },
    };

    // A page must begin, after an optional mark, blanks, whole comments and a closed XML
    // declaration, with a doctype or a known tag whose name is ended by '>', '/' or a blank. So
    // "<html" with nothing after it, "<htmlx>", and "text <html>" all fail, and so does a comment
    // that never closes.
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.body);
        EXPECT_EQ (AnswerContent::isWebPage (c.body.data(), c.body.size()), c.page);
    }

    // No bytes at all, given as a null pointer of zero length, are never a page.
    EXPECT_FALSE (AnswerContent::isWebPage (nullptr, 0));
}
