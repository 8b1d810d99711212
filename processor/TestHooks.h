#pragma once

class TamoProcessor;

/** Test builds only (TAMO_TEST_HOOKS): lets a test host that loads the built bundle reach
    the newest live processor, to arm the recorder as the window would, to read the
    recorder's state and the channels of its recording file, and to hold its recorder thread
    as a slow disk would. The bundle exports `tamoTestArm`, `tamoTestRecordState`,
    `tamoTestArmedChannels` and `tamoTestHoldWriter` for it.
    Release builds contain none of this. */
namespace TestHooks
{
    void added (TamoProcessor& processor);
    void removed (TamoProcessor& processor);
}
