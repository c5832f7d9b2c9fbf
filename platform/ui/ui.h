// The user-interface layer: modal dialogs laid out from templates in dialog units, controls
// addressed by id, a menu, message boxes with fixed texts, captions and buttons, window timers, the
// system's open and save file dialogs, the directory listing of a file requester, and calls from
// worker threads delivered to the window thread.
//
// A dialog's controls live in memory here (texts, list items, selections, check marks, enabled
// states); a back end shows them and turns the user's actions into the same changes and commands.
// Back ends: platform/ui/headless.h (no display: the test's script plays the user) and
// platform/ui/fltk.h (real windows with FLTK 1.3).
//
// Each concern has a header of its own (templates.h, dialog.h, message_boxes.h, backend.h,
// calls.h, directory.h); this one brings them all in.
//
// Threads. Everything here belongs to one thread, the window thread, except Invoker::invoke and
// Invoker::post, which worker threads use to have work done on it.
#pragma once

#include "platform/ui/backend.h"
#include "platform/ui/calls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/directory.h"
#include "platform/ui/message_boxes.h"
#include "platform/ui/templates.h"
