// The app folder's local files, as any program or person may have left them:
// server.txt (the service origin) and plugin.token (the bearer token), read by a new
// client. The origin has no blanks around it and no "/" at its end, is what the file's
// text begins with, and reads back the same once written into the file again; the
// token has no blanks around it and no control character (it goes into a header line),
// is the file's text when that holds none, and survives setToken and a new client
// reading plugin.token; the file is then the owner's alone. Nothing else is accepted:
// no file, or a folder in its place, gives the built-in origin and no token.
#include "FuzzSupport.h"
#include "client/AnswerBody.h"
#include "client/TamoApi.h"

#include <sys/stat.h>

namespace
{
    bool isBlank (juce::juce_wchar c) { return juce::CharacterFunctions::isWhitespace (c); }

    void writeOrRemove (const juce::File& file, int kind, const std::string& bytes)
    {
        file.deleteRecursively();

        if (kind == 1)
            file.replaceWithData (bytes.data(), bytes.size());
        else if (kind == 2)
            file.createDirectory();   // a folder of that name is no file
    }

    void checkOrigin (const juce::String& origin, const juce::String& fileText)
    {
        const auto shown = FuzzSupport::shown (origin.toStdString());

        if (origin.endsWithChar ('/') || (origin.isNotEmpty() && (isBlank (origin[0]) || isBlank (origin.getLastCharacter()))))
            FuzzSupport::fail ("an origin with a '/' or blanks at an end: " + shown);

        // Blanks and "/" may follow the origin in the file; nothing else may be cut off
        // (of the text as UTF-8: bytes that are none are read as characters).
        const auto trimmed = AnswerBody::wellFormed (fileText).trim();

        if (! trimmed.startsWith (origin) || ! trimmed.substring (origin.length()).removeCharacters ("/").trim().isEmpty())
            FuzzSupport::fail ("the origin " + shown + " is not the file's text up to its end");
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    FuzzSupport::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    FuzzSupport::Bytes in (data, size);
    const auto kinds = in.byte();
    const auto serverBytes = in.chunk();
    const auto tokenBytes = in.rest();

    const auto folder = TamoApi::appFolder();
    const auto serverFile = folder.getChildFile ("server.txt");
    const auto tokenFile = folder.getChildFile ("plugin.token");

    writeOrRemove (serverFile, kinds % 3, serverBytes);
    writeOrRemove (tokenFile, (kinds / 3) % 3, tokenBytes);

    juce::String origin, token;

    {
        TamoApi api;
        origin = api.getBaseUrl();
        token = api.getToken();

        if (token != TamoApi::tokenFrom (token))
            FuzzSupport::fail ("a token that reads as another: " + FuzzSupport::shown (token.toStdString()));
    }

    // The origin.
    if (! serverFile.existsAsFile())
    {
        if (origin != TamoApi::builtInOrigin)
            FuzzSupport::fail ("no server.txt but the origin " + origin.toStdString());
    }
    else
    {
        checkOrigin (origin, serverFile.loadFileAsString());

        // Written as an editor may save it: a byte-order mark first (which the reading
        // drops, so an origin that begins with U+FEFF itself keeps it), a line end after.
        // The origin's own bytes, whatever they are (a file may hold bytes that are no UTF-8).
        juce::MemoryBlock line ("\xef\xbb\xbf", 3);
        line.append (origin.toRawUTF8(), origin.getNumBytesAsUTF8());
        line.append ("\n", 1);
        serverFile.replaceWithData (line.getData(), line.getSize());

        if (TamoApi().getBaseUrl() != origin)
            FuzzSupport::fail ("the origin written back reads as another: " + FuzzSupport::shown (origin.toStdString()));
    }

    // The token.
    if (! tokenFile.existsAsFile())
    {
        if (token.isNotEmpty())
            FuzzSupport::fail ("no plugin.token but a token");

        return 0;
    }

    // The file's text without blanks and byte-order marks around it.
    auto fileText = tokenFile.loadFileAsString().trim();

    while (fileText.startsWithChar (0xfeff))
        fileText = fileText.substring (1).trimStart();

    bool control = ! FuzzSupport::isValidUtf8 (fileText.toRawUTF8(), fileText.getNumBytesAsUTF8());

    for (auto p = fileText.getCharPointer(); ! p.isEmpty(); ++p)
        control = control || *p < 0x20 || *p == 0x7f;

    if (token != (control ? juce::String() : fileText))
        FuzzSupport::fail ("plugin.token " + FuzzSupport::shown (tokenBytes) + " gave the token "
                           + FuzzSupport::shown (token.toStdString()));

    // One header line, whatever the token.
    if (juce::StringArray::fromLines ("Authorization: Bearer " + token).size() != 1)
        FuzzSupport::fail ("the token breaks its header line");

    // Stored by the client and read by a new one, the token is the same.
    {
        TamoApi api;
        api.setToken (token);
    }

    if (token.isEmpty())
    {
        if (tokenFile.exists())
            FuzzSupport::fail ("an empty token left plugin.token behind");

        return 0;
    }

    struct stat info {};

    if (::stat (tokenFile.getFullPathName().toRawUTF8(), &info) != 0 || (info.st_mode & 0077) != 0)
        FuzzSupport::fail ("plugin.token is not the owner's alone");

    if (TamoApi().getToken() != token)
        FuzzSupport::fail ("the stored token reads back as another: " + FuzzSupport::shown (token.toStdString()));

    return 0;
}
