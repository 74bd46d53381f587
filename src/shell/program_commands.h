// The three commands bound to the shared objects of the start-up hook: the
// handlers the window and the test host install in their command router.
#pragma once

#include "shell/command_router.h"
#include "shell/file_dialogs.h"
#include "shell/startup.h"

namespace varnoke {

// The objects and the dialogs must outlive every call.
command_handlers program_commands(const shell_objects& objects, file_dialogs& dialogs);

}  // namespace varnoke
