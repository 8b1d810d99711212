#pragma once

/** The window's screens. */
enum class EditorState : int
{
    loading = 0,            // only the source link; "Loading…"
    signedOut = 1,          // Connect and Create-account buttons
    awaitingApproval = 2,   // the device code and Cancel
    connected = 3,          // account header, songs, tabs
    unreachable = 4         // the error and a retry
};
