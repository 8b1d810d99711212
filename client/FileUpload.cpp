#include "client/FileUpload.h"

#include <curl/curl.h>

namespace
{
    // curl_global_init is thread-safe in the libcurl versions we build against (7.84 on);
    // calling it once here keeps its cost out of every exchange.
    void initialiseCurlOnce()
    {
        static const auto initialised = curl_global_init (CURL_GLOBAL_DEFAULT);
        juce::ignoreUnused (initialised);
    }

    struct EasyHandle
    {
        CURL* curl = curl_easy_init();
        curl_mime* mime = nullptr;
        curl_slist* headers = nullptr;

        ~EasyHandle()
        {
            curl_slist_free_all (headers);
            curl_mime_free (mime);   // after the handle no longer uses it
            if (curl != nullptr)
                curl_easy_cleanup (curl);
        }
    };
}

FileUpload::FileUpload (Request r)
    : request (std::move (r))
{
    initialiseCurlOnce();
    multi = curl_multi_init();
}

FileUpload::~FileUpload()
{
    if (multi != nullptr)
        curl_multi_cleanup (static_cast<CURLM*> (multi));
}

void FileUpload::cancel()
{
    cancelled.store (true);

    // Thread-safe by design: wakes a perform waiting in curl_multi_poll.
    if (multi != nullptr)
        curl_multi_wakeup (static_cast<CURLM*> (multi));
}

size_t FileUpload::receive (char* data, size_t size, size_t count, void* userData)
{
    auto& self = *static_cast<FileUpload*> (userData);
    const auto bytes = size * count;

    // Read no body past the cap: stop the exchange instead.
    if (self.received.getSize() + bytes > AnswerBody::maxBytes)
    {
        self.tooLarge = true;
        return 0;
    }

    self.received.append (data, bytes);
    return bytes;
}

FileUpload::Answer FileUpload::perform()
{
    Answer answer;
    EasyHandle easy;
    auto* multiHandle = static_cast<CURLM*> (multi);

    if (easy.curl == nullptr || multiHandle == nullptr || cancelled.load())
        return answer;

    auto* curl = easy.curl;
    easy.mime = curl_mime_init (curl);

    bool ok = easy.mime != nullptr;

    for (auto& field : request.fields)
    {
        auto* part = curl_mime_addpart (easy.mime);
        ok = ok && part != nullptr
                && curl_mime_name (part, field.name.toRawUTF8()) == CURLE_OK
                && curl_mime_data (part, field.value.toRawUTF8(), field.value.getNumBytesAsUTF8()) == CURLE_OK;
    }

    if (auto* part = ok ? curl_mime_addpart (easy.mime) : nullptr)
    {
        // filedata first: it sets the part's file name to the file's own, which ours replaces.
        // The transfer encoding is a header of our own, not curl's "binary" encoder: that
        // one passes the file through a buffer of a few hundred bytes and sends at a
        // fraction of the speed. Our headers follow curl's, as in JUCE's writer.
        auto* partHeaders = curl_slist_append (nullptr, "Content-Transfer-Encoding: binary");

        if (partHeaders == nullptr || curl_mime_headers (part, partHeaders, 1) != CURLE_OK)
        {
            curl_slist_free_all (partHeaders);
            ok = false;
        }
        else
        {
            // The part owns the list now.
            ok = curl_mime_name (part, request.fileField.toRawUTF8()) == CURLE_OK
              && curl_mime_filedata (part, request.file.getFullPathName().toRawUTF8()) == CURLE_OK
              && curl_mime_filename (part, request.fileName.toRawUTF8()) == CURLE_OK
              && curl_mime_type (part, request.mimeType.isNotEmpty() ? request.mimeType.toRawUTF8() : nullptr) == CURLE_OK;
        }
    }
    else
    {
        ok = false;
    }

    for (auto& line : request.headers)
    {
        if (ok && line.isNotEmpty())
        {
            auto* longer = curl_slist_append (easy.headers, line.toRawUTF8());
            ok = longer != nullptr;
            easy.headers = ok ? longer : easy.headers;
        }
    }

    // The options JUCE's curl stream sets for the same time-out and redirects.
    const auto* version = curl_version_info (CURLVERSION_NOW);
    const auto userAgent = juce::String ("curl/") + (version != nullptr ? version->version : "");
    const auto timeoutSeconds = ((long) request.timeoutMs + 999) / 1000;

    ok = ok
      && curl_easy_setopt (curl, CURLOPT_URL, request.url.toRawUTF8()) == CURLE_OK
      && curl_easy_setopt (curl, CURLOPT_MIMEPOST, easy.mime) == CURLE_OK
      && curl_easy_setopt (curl, CURLOPT_HTTPHEADER, easy.headers) == CURLE_OK
      && curl_easy_setopt (curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
      && curl_easy_setopt (curl, CURLOPT_USERAGENT, userAgent.toRawUTF8()) == CURLE_OK
      && curl_easy_setopt (curl, CURLOPT_MAXREDIRS, (long) request.maxRedirects) == CURLE_OK
      && curl_easy_setopt (curl, CURLOPT_FOLLOWLOCATION, request.maxRedirects > 0 ? 1L : 0L) == CURLE_OK
      && curl_easy_setopt (curl, CURLOPT_WRITEFUNCTION, receive) == CURLE_OK
      && curl_easy_setopt (curl, CURLOPT_WRITEDATA, this) == CURLE_OK;

    if (ok && request.timeoutMs > 0)
        ok = curl_easy_setopt (curl, CURLOPT_CONNECTTIMEOUT, timeoutSeconds) == CURLE_OK
          && curl_easy_setopt (curl, CURLOPT_LOW_SPEED_LIMIT, 100L) == CURLE_OK
          && curl_easy_setopt (curl, CURLOPT_LOW_SPEED_TIME, timeoutSeconds) == CURLE_OK;

    if (! ok || curl_multi_add_handle (multiHandle, curl) != CURLM_OK)
        return answer;

    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    int running = 1;

    while (! cancelled.load())
    {
        if (curl_multi_perform (multiHandle, &running) != CURLM_OK)
            break;

        if (running == 0)
        {
            int left = 0;

            while (auto* message = curl_multi_info_read (multiHandle, &left))
                if (message->msg == CURLMSG_DONE && message->easy_handle == curl)
                    result = message->data.result;

            break;
        }

        // Woken at once by cancel.
        if (curl_multi_poll (multiHandle, nullptr, 0, 1000, nullptr) != CURLM_OK)
            break;
    }

    long status = 0;
    curl_easy_getinfo (curl, CURLINFO_RESPONSE_CODE, &status);

    curl_multi_remove_handle (multiHandle, curl);

    if (cancelled.load())
        return answer;

    if (result == CURLE_OK)
    {
        answer.status = (int) status;
        answer.body = std::move (received);
        answer.ending = AnswerBody::Ending::whole;
    }
    else if (result == CURLE_WRITE_ERROR && tooLarge && status > 0)
    {
        answer.status = (int) status;
        answer.ending = AnswerBody::Ending::tooLarge;
    }

    received.reset();
    return answer;
}
