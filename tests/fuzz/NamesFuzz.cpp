// Local names from the service's song, take and file records: safeName, fileNameFor
// and localFileFor. The records are built from the fuzz bytes with every kind of value
// a JSON answer can put under each key. The path, when there is one, lies directly in
// Music/TAMO/<song>/, each of its two names is valid UTF-8 that a file system takes
// (at most 255 bytes, no separator, not "." or ".."), the same records always give the
// same path, two files of one take whose names differ get two different names, and the
// numbered names given to another source's file of the same name are names of their own.
#include "FuzzSupport.h"
#include "client/TamoApi.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
    constexpr size_t nameLimitBytes = 255;

    juce::var valueFrom (FuzzSupport::Bytes& in)
    {
        switch (in.byte() % 8)
        {
            case 0:  return {};
            case 1:  return in.text();
            case 2:
            {
                juce::int64 n = 0;
                for (int i = 0; i < 8; ++i)
                    n = (n << 8) | in.byte();
                return n;
            }
            case 3:
            {
                juce::uint64 bits = 0;
                for (int i = 0; i < 8; ++i)
                    bits = (bits << 8) | in.byte();
                double d;
                std::memcpy (&d, &bits, sizeof d);
                // JSON numbers reach infinity ("1e999") but never NaN.
                return std::isnan (d) ? std::numeric_limits<double>::infinity() : d;
            }
            case 4:  return (int) (juce::int8) in.byte();
            case 5:  return (in.byte() & 1) != 0;
            case 6:  return juce::Array<juce::var> { in.text(), in.text() };
            default: return in.text();   // the common case twice as often
        }
    }

    // A record: usually an object with the given keys, sometimes another kind of value.
    juce::var recordFrom (FuzzSupport::Bytes& in, std::initializer_list<const char*> keys)
    {
        const auto kind = in.byte();

        if (kind % 16 == 15)
            return valueFrom (in);

        juce::DynamicObject::Ptr object = new juce::DynamicObject();

        for (auto* key : keys)
            if ((kind & 0x80) == 0 || (in.byte() & 1) != 0)
                object->setProperty (key, valueFrom (in));

        return juce::var (object.get());
    }

    void checkName (const juce::String& name, const char* what)
    {
        const auto* utf8 = name.toRawUTF8();
        const auto bytes = std::strlen (utf8);

        if (! FuzzSupport::isValidUtf8 (utf8, bytes))
            FuzzSupport::fail (std::string (what) + " is not valid UTF-8: " + utf8);

        if (bytes == 0 || bytes > nameLimitBytes)
            FuzzSupport::fail (std::string (what) + " has " + std::to_string (bytes) + " bytes: " + utf8);

        if (name == "." || name == ".." || name.containsChar ('/'))
            FuzzSupport::fail (std::string (what) + " is no plain name: " + utf8);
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

    const auto wav = (in.byte() & 1) != 0;
    const auto song = recordFrom (in, { "id", "title" });
    const auto take = recordFrom (in, { "id", "number", "bpm", "key" });
    const auto file = recordFrom (in, { "kind", "name", "file" });
    const auto otherFile = recordFrom (in, { "kind", "name", "file" });

    const auto safe = TamoApi::safeName (in.text());
    checkName (safe, "safe name");

    if (safe.containsAnyOf ("\\/:*?\"<>|\r\n\t"))
        FuzzSupport::fail ("a safe name holds a reserved character: " + safe.toStdString());

    const auto name = TamoApi::fileNameFor (song, take, file, wav);

    if (TamoApi::fileNameFor (song, take, file, wav) != name)
        FuzzSupport::fail ("the same records gave two names");

    // Two files of one take: different safe names, or the other format, give another
    // name, as long as neither had to be cut to fit (a cut may end both the same way).
    const auto otherName = TamoApi::fileNameFor (song, take, otherFile, wav);
    const auto otherFormat = TamoApi::fileNameFor (song, take, file, ! wav);

    if (otherFormat == name)
        FuzzSupport::fail ("a file's WAV and MP3 got one name: " + name.toStdString());

    // A cut stops as soon as the name fits in 255 bytes, so a name under 250 had none.
    const bool neitherCut = name.getNumBytesAsUTF8() < 250 && otherName.getNumBytesAsUTF8() < 250;

    if (neitherCut && otherName == name
        && TamoApi::safeName (file.getProperty ("name", {}).toString()) != TamoApi::safeName (otherFile.getProperty ("name", {}).toString()))
        FuzzSupport::fail ("two files of one take got one name: " + name.toStdString());

    const auto target = TamoApi::localFileFor (song, take, file, wav);

    if (TamoApi::localFileFor (song, take, file, wav) != target)
        FuzzSupport::fail ("the same records gave two paths");

    if (target == juce::File())
        return 0;

    // Another source's file of the same name takes a copy's name: each copy's name is a
    // name of its own that fits, with the format's extension, and the same every time.
    const auto copy = 2 + in.byte() % 99;
    const auto copyName = TamoApi::fileNameFor (song, take, file, wav, copy);
    checkName (copyName, "copy's name");

    if (copyName == name || copyName == TamoApi::fileNameFor (song, take, file, wav, copy + 1)
        || copyName != TamoApi::fileNameFor (song, take, file, wav, copy))
        FuzzSupport::fail ("a copy's name is no name of its own: " + copyName.toStdString());

    if (! copyName.endsWith (" (" + juce::String (copy) + (wav ? ").wav" : ").mp3")))
        FuzzSupport::fail ("a copy's name lost its number or extension: " + copyName.toStdString());

    // Compared as text: exactly <Music/TAMO>/<folder>/<file>, with nothing resolved away.
    const auto root = juce::File::addTrailingSeparator (TamoApi::musicFolder().getFullPathName());
    const auto path = target.getFullPathName();

    if (! path.startsWith (root))
        FuzzSupport::fail ("path outside Music/TAMO: " + path.toStdString());

    const auto folderName = path.substring (root.length()).upToFirstOccurrenceOf ("/", false, false);
    const auto fileName = path.substring (root.length()).fromFirstOccurrenceOf ("/", false, false);

    checkName (folderName, "song folder");
    checkName (fileName, "file name");

    if (target.getParentDirectory().getParentDirectory() != TamoApi::musicFolder())
        FuzzSupport::fail ("path not directly in a song folder: " + path.toStdString());

    if (folderName != TamoApi::safeName (song.getProperty ("title", {}).toString()))
        FuzzSupport::fail ("song folder is not the song's safe title: " + path.toStdString());

    if (! fileName.endsWith (wav ? ".wav" : ".mp3"))
        FuzzSupport::fail ("file name lost its extension: " + path.toStdString());

    return 0;
}
