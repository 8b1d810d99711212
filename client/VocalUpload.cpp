#include "client/TamoApi.h"
#include "client/AnswerBody.h"
#include "client/FileUpload.h"

//==============================================================================
// Vocal upload

TamoApi::Result TamoApi::sendVocal (const juce::String& songId, const juce::String& takeId,
                                    const juce::File& wavFile, juce::int64 offsetMs)
{
    Result result;

    // A file part that can't be read would go out empty or not at all, which the service
    // would take for a silent vocal: refuse before sending anything.
    if (! wavFile.existsAsFile() || ! juce::FileInputStream (wavFile).openedOk())
    {
        result.error = "Couldn't read the recording file.";
        return result;
    }

    // The fields and the file go in the body, the file read from disk as it is sent.
    FileUpload::Request request;
    request.url = baseUrl + "/api/desktop/vocal";
    request.headers.add ("Authorization: Bearer " + getToken());
    request.fields = { { "song", songId }, { "track", takeId }, { "rights", "yes" }, { "offsetMs", juce::String (offsetMs) } };
    request.fileField = "file";
    request.fileName = wavFile.getFileName();
    request.mimeType = "audio/wav";
    request.file = wavFile;
    request.timeoutMs = 120000;

    // Only the service itself takes the take. Followed, a redirect would send the POST on
    // as a GET (301, 302, 303), or the file to whatever the service points at (307, 308):
    // a sign-in page would answer 200 and the recording be thrown away as sent.
    request.maxRedirects = 0;

    FileUpload upload (std::move (request));
    ActiveRequests::Scope scope (exchanges, [&upload] { upload.cancel(); }, ActiveRequests::Kind::write);

    const auto answer = upload.perform();
    return uploadResultFromAnswer (answer.status, answer.body, answer.ending);
}

void TamoApi::uploadVocal (const juce::String& songId, const juce::String& takeId, const juce::File& wavFile,
                           juce::int64 offsetMs, Callback callback)
{
    runForResult ([this, songId, takeId, wavFile, offsetMs] { return sendVocal (songId, takeId, wavFile, offsetMs); },
                  std::move (callback), ActiveRequests::Kind::write);
}
