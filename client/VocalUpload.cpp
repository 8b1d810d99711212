#include "client/TamoApi.h"
#include "client/AnswerBody.h"

//==============================================================================
// Vocal upload

TamoApi::Result TamoApi::sendVocal (const juce::String& songId, const juce::String& takeId,
                                    const juce::File& wavFile, juce::int64 offsetMs)
{
    Result result;

    // JUCE's multipart writer sends an empty file part when it can't read the file,
    // which the service would take for a silent vocal: refuse before sending anything.
    if (! wavFile.existsAsFile() || ! juce::FileInputStream (wavFile).openedOk())
    {
        result.error = "Couldn't read the recording file.";
        return result;
    }

    const auto url = juce::URL (baseUrl + "/api/desktop/vocal")
                         .withParameter ("song", songId)
                         .withParameter ("track", takeId)
                         .withParameter ("rights", "yes")
                         .withParameter ("offsetMs", juce::String (offsetMs))
                         .withFileToUpload ("file", wavFile, "audio/wav");

    const auto headers = "Authorization: Bearer " + getToken() + "\r\n";

    juce::WebInputStream stream (url, true);
    stream.withExtraHeaders (headers)
          .withConnectionTimeout (120000)
          .withNumRedirectsToFollow (5);

    ActiveRequests::Scope scope (exchanges, stream);

    int status = 0;
    juce::MemoryBlock body;

    if (! startExchange (stream, status) || AnswerBody::read (stream, body) == AnswerBody::Ending::broken)
    {
        result.error = "Can't reach TAMO.";
        return result;
    }

    return uploadResultFromAnswer (status, body);
}

TamoApi::Result TamoApi::uploadResultFromAnswer (int status, const juce::MemoryBlock& body)
{
    Result result;
    result.status = status;
    result.json = AnswerBody::parseJson (body);

    // A 401 is an ordinary failure here: the token stays.
    if (status >= 400)
        result.error = result.json.getProperty ("error", "Upload failed.").toString();

    return result;
}

void TamoApi::uploadVocal (const juce::String& songId, const juce::String& takeId, const juce::File& wavFile,
                           juce::int64 offsetMs, Callback callback)
{
    runForResult ([this, songId, takeId, wavFile, offsetMs] { return sendVocal (songId, takeId, wavFile, offsetMs); },
                  std::move (callback));
}
