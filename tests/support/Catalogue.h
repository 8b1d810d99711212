#pragma once

#include <string>

/** The songs answer of a large account, as the service sends it: `songs` songs of `takes`
    takes with six files each (a mix and five stems), about 4.9 KB a song: 1 800 songs
    are about 8.8 MB, 5 000 about 24.5 MB. Song i has the id "song-i" and the title
    "Song i …"; take t of it the id "take-i-t". */
inline std::string catalogueJson (int songs, int takes = 6)
{
    static const char* const kinds[] = { "mix", "vocal", "drums", "bass", "keys", "guitar" };
    std::string out;
    out.reserve ((size_t) songs * 4900 + 2);
    out += "[";

    for (int s = 0; s < songs; ++s)
    {
        const auto song = std::to_string (s);
        out += s > 0 ? ",\n" : "\n";
        out += R"({"id": "song-)" + song + R"(", "title": "Song )" + song
             + R"( of a catalogue built over the years", "genre": "Indie pop", "access": ")"
             + (s % 3 == 0 ? "view" : "owner") + R"(", "takes": [)";

        for (int t = 0; t < takes; ++t)
        {
            const auto take = song + "-" + std::to_string (t);
            out += t > 0 ? ", " : "";
            out += R"({"id": "take-)" + take + R"(", "number": )" + std::to_string (t + 1) + R"(, "bpm": )"
                 + std::to_string (90 + t) + R"(.5, "key": "F# minor", "createdAt": "2026-03-14T09:26:53.589Z", "files": [)";

            for (int f = 0; f < 6; ++f)
            {
                const std::string kind = kinds[f];
                out += f > 0 ? ", " : "";
                out += R"({"kind": ")" + kind + R"(", "name": ")" + (f == 0 ? std::string ("Mix") : kind + " stem")
                     + R"(", "file": "takes/take-)" + take + "/" + kind + R"(-7f3a9c2e41d0b865.wav", "size": 48213571})";
            }

            out += "]}";
        }

        out += "]}";
    }

    out += "\n]";
    return out;
}
