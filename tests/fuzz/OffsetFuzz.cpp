// What is typed into the record card's offset field: parseTakeStart always gives a
// finite number of seconds, never below 0, and the field's own display of that
// number (formatTakeStart) reads back as the same number within its two decimals.
#include "FuzzSupport.h"
#include "editor/RecordCardTexts.h"

#include <algorithm>
#include <cmath>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    FuzzSupport::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto typed = FuzzSupport::typedText (FuzzSupport::textFromBytes (std::string ((const char*) data, size)));
    const auto seconds = RecordCardTexts::parseTakeStart (typed);

    if (! std::isfinite (seconds) || seconds < 0.0)
        FuzzSupport::fail ("'" + typed.toStdString() + "' gave " + std::to_string (seconds));

    // The field shows the number with two decimals: read back, that text gives the same
    // number within half the last decimal (or the double's own precision, for huge
    // numbers), and shows the same text again.
    const auto shown = RecordCardTexts::formatTakeStart (seconds);
    const auto again = RecordCardTexts::parseTakeStart (shown);
    // Half a unit of the last decimal shown, as a fixed or a scientific number.
    const auto exponent = shown.containsChar ('e') ? shown.fromFirstOccurrenceOf ("e", false, false).getIntValue() : 0;
    const auto tolerance = 0.005 * std::pow (10.0, exponent) * (1.0 + 1e-9) + std::abs (seconds) * 1e-15;

    if (! (std::abs (again - seconds) <= tolerance))
        FuzzSupport::fail ("'" + typed.toStdString() + "' gave " + std::to_string (seconds) + ", shown as '"
                           + shown.toStdString() + "', which reads back as " + std::to_string (again));

    if (RecordCardTexts::formatTakeStart (again) != shown)
        FuzzSupport::fail ("the shown '" + shown.toStdString() + "' shows as '"
                           + RecordCardTexts::formatTakeStart (again).toStdString() + "' once read back");

    return 0;
}
