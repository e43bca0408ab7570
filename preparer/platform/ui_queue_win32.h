// Calls posted with Sistem::ArayuzeGonder wait in one queue (platform/cagri_kuyrugu.h) and run on
// the UI thread when a message-only window of that thread is told to look: by a posted message,
// or by its periodic timer when a post fails. None is lost, none overtakes another.
#pragma once

namespace pb {

// Creates the message-only window and its timer. Must be called once on the UI thread; calls
// posted before it wait in the queue.
bool ArayuzKuyruguKur();

}  // namespace pb
