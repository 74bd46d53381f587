// What the window and its web process extension say to each other about the
// long reply envelopes that the extension reads into the page. Shared by both
// sides; constants and the test of our own page's addresses only.
//
// The window hands a long envelope over in a sealed memory file (see
// answer_file.h) as the message kAnswerMessage, parameters (t) naming its
// ticket, the file the message's one descriptor. The extension reads it into
// the main world of the document our page shows, keeps the value under its
// ticket and replies (b): true when kept. Only then does the window answer
// the call, with the ticket; the page's bridge takes the value with the
// function it found as kKeptHook (see web_window.cpp), each value once.
// kForgetMessage (t) lets go of a value kept for a call whose page load has
// gone meanwhile.
#pragma once

#include <string_view>

namespace varnoke {

inline constexpr const char* kAnswerMessage = "varnoke-answer";
inline constexpr const char* kForgetMessage = "varnoke-forget";
// Defined on our page's window before any of its scripts run; the bridge takes
// it away at once, so no other script ever sees it.
inline constexpr const char* kKeptHook = "__varnokeKept";

// Every address of our own page begins so.
inline constexpr std::string_view kOwnUriPrefix = "varnoke://app/";

// Whether `uri` (none counts as foreign) is an address of our own page.
inline bool is_own_uri(const char* uri) { return uri != nullptr && std::string_view(uri).starts_with(kOwnUriPrefix); }

}  // namespace varnoke
