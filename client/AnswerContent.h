#pragma once

#include <juce_core/juce_core.h>

/** What an answer holds, told from its Content-Type and its first bytes: a document (a web
    page, JSON, XML, text) or the audio a call asked for. A sign-in page in front of the
    service answers any request, after a redirect or in its place, with a page and a 200:
    such an answer is none of the service's. */
namespace AnswerContent
{
    /** The media type of a Content-Type header value, lower-cased, without its parameters. */
    juce::String mediaType (const juce::String& contentType);

    /** True for a type that names a document: text/..., JSON, XML or HTML. */
    bool isDocumentType (const juce::String& contentType);

    /** True when the bytes begin as a document does: '<', '{' or '[', after a UTF-8
        byte-order mark and blanks. No WAV or MP3 file begins so. */
    bool beginsAsDocument (const void* data, size_t size);

    /** True when the bytes begin as a file of that format: for WAV a RIFF (or RF64, BW64)
        header of type WAVE; for MP3 an ID3 tag or an MPEG audio frame header. */
    bool beginsAsAudio (const void* data, size_t size, bool wav);

    /** True when a download's answer (its Content-Type and its first bytes) may be kept as
        a take file of that format: it begins as one, or neither its type nor its bytes say
        it is a document. A missing or generic type (application/octet-stream) is no
        reason to refuse audio; an answer with no bytes at all is never a take file. */
    bool isTakeFile (const juce::String& contentType, const void* head, size_t size, bool wav);

    /** True when the bytes are a web page: after a byte-order mark, blanks, HTML comments
        and an XML declaration, they begin with "<!doctype html" or a tag that starts a page
        ("<html", "<head", "<body", "<title", "<meta", … in any case, followed by a blank,
        ">" or "/"). Decided by the bytes alone: many servers label every answer text/html,
        and JUCE's curl stream may drop the label. An empty body is no page. */
    bool isWebPage (const void* data, size_t size);
}
