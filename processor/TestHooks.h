#pragma once

class TamoProcessor;

/** Test builds only (TAMO_TEST_HOOKS): lets a test host that loads the built bundle reach
    the newest live processor, to arm the recorder as the window would and to read the
    recorder's state. The bundle exports `tamoTestArm` and `tamoTestRecordState` for it.
    Release builds contain none of this. */
namespace TestHooks
{
    void added (TamoProcessor& processor);
    void removed (TamoProcessor& processor);
}
