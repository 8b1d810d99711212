// What each route makes of an answer as it arrived (its status, its body bytes and how
// reading them ended): the Result of a JSON call or of the vocal upload, and the text of
// a refused download. Every call's exchange hands its answer here; nothing here touches
// the network, the token or the disk.
#include "client/TamoApi.h"
#include "client/AnswerBody.h"
#include "client/AnswerContent.h"

namespace
{
    const char* const unreachableText    = "Can't reach TAMO. Check your internet connection.";
    const char* const uploadFailedText   = "Upload failed.";
    const char* const uploadNoAnswerText = "Can't reach TAMO.";
}

//==============================================================================
// JSON calls

TamoApi::Result TamoApi::resultFromAnswer (int status, const juce::MemoryBlock& body, size_t maxBytes, AnswerBody::Ending ending)
{
    Result result;

    // An answer cut off on the way is no answer: what arrived can't be trusted.
    if (ending == AnswerBody::Ending::broken)
    {
        result.error = unreachableText;
        return result;
    }

    result.status = status;
    const bool isJson = AnswerBody::parseJson (body.getData(), body.getSize(), result.json, maxBytes);

    if (status < 200 || status > 299)
        result.error = refusalError (result.json, "TAMO answered " + juce::String (status));
    else if (! isJson || ending == AnswerBody::Ending::tooLarge)
        result.error = answerUnreadableText;   // never a success without its data

    return result;
}

TamoApi::Result TamoApi::resultWithError (int status, const juce::MemoryBlock& body, const juce::String& fallbackError)
{
    Result result;
    result.status = status;
    result.json = AnswerBody::parseJson (body);

    if (status < 200 || status > 299)
        result.error = refusalError (result.json, fallbackError);

    return result;
}

juce::String TamoApi::refusalError (const juce::var& json, const juce::String& fallbackError)
{
    // Only a 2xx is a success. Anything else says so, a 3xx left over after the redirects
    // included: a failure with no text would show as an empty message.
    return json.getProperty ("error", fallbackError).toString();
}

//==============================================================================
// Vocal upload

TamoApi::Result TamoApi::uploadResultFromAnswer (int status, const juce::MemoryBlock& body, AnswerBody::Ending ending)
{
    if (ending == AnswerBody::Ending::broken)
    {
        Result result;
        result.error = uploadNoAnswerText;
        return result;
    }

    // A 401 is an ordinary failure here: the token stays.
    auto result = resultWithError (status, body, uploadFailedText);

    // A web page is never the service's answer to a take, even with a 2xx: a sign-in page
    // in front of it has the file, not the service. The bytes tell, not the label: the
    // service's own JSON, or no body at all, may come labelled text/html.
    if (result.ok() && AnswerContent::isWebPage (body.getData(), body.getSize()))
        result.error = uploadFailedText;

    return result;
}

//==============================================================================
// Take-file download

juce::String TamoApi::refusalText (const juce::MemoryBlock& body)
{
    // Its "error" when it gives one, never an empty text that would read as success.
    const auto text = AnswerBody::parseJson (body).getProperty ("error", {}).toString();
    return text.isNotEmpty() ? text : juce::String (downloadFailedText);
}
