#pragma once

#include <juce_core/juce_core.h>

#include "client/AnswerBody.h"

#include <atomic>
#include <vector>

/** One multipart/form-data POST of text fields followed by one file, sent by libcurl
    with the file read from disk as it goes out, never held in memory whole.

    The parts go out as JUCE's own multipart writer sends them (a Content-Disposition,
    the file's Content-Type and "Content-Transfer-Encoding: binary"), with the same
    connection time-out and low-speed abort as a WebInputStream given the same
    time-out, and proxies taken from the environment as libcurl does for JUCE. */
class FileUpload
{
public:
    struct Field
    {
        juce::String name, value;
    };

    struct Request
    {
        juce::String url;
        juce::StringArray headers;      // whole lines, "Name: value"
        std::vector<Field> fields;      // sent in this order, before the file
        juce::String fileField, fileName, mimeType;
        juce::File file;
        int timeoutMs = 0;
        int maxRedirects = 0;           // none by default: curl sends a POST redirected by 301, 302 or 303 on as a GET
    };

    struct Answer
    {
        int status = 0;                 // 0 when no usable answer came
        juce::MemoryBlock body;         // kept only when whole and within AnswerBody::maxBytes
        AnswerBody::Ending ending = AnswerBody::Ending::broken;   // broken: no answer, or one cut off
    };

    explicit FileUpload (Request request);
    ~FileUpload();

    /** Sends the request and reads the answer. Blocks until it is done or cut off. */
    Answer perform();

    /** Cuts the exchange off from any thread, before or during perform. */
    void cancel();

private:
    static size_t receive (char* data, size_t size, size_t count, void* self);

    Request request;
    void* multi = nullptr;              // CURLM*, alive as long as this object, so cancel can wake it
    std::atomic<bool> cancelled { false };

    juce::MemoryBlock received;
    bool tooLarge = false;

    JUCE_DECLARE_NON_COPYABLE (FileUpload)
};
