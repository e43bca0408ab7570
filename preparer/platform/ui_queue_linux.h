// The Linux stand-in for the UI thread's message loop: calls posted with
// Sistem::ArayuzeGonder wait in a queue until the command line's main loop drains it.
#pragma once

namespace pb {

// Runs every queued call in posting order, waiting up to bekleMs for the first one when the
// queue is empty. True when at least one call ran.
bool ArayuzKuyrugunuIsle(int bekleMs);

}  // namespace pb
