// Calls posted with Sistem::ArayuzeGonder reach the UI thread as messages to a message-only
// window, which the thread's ordinary message loop dispatches; posting keeps their order.
#pragma once

namespace pb {

// Creates the message-only window. Must be called once on the UI thread before any post.
bool ArayuzKuyruguKur();

}  // namespace pb
