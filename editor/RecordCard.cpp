// The record card and the window's timer. For now the timer only keeps the DAW
// status line and the record card current.
#include "editor/TamoEditor.h"

void TamoEditor::timerCallback()
{
    repaintChangedAreas();
}
