#include "LyricsRig.h"
TEST (ScoreAndRewrite, Placeholder) {}
