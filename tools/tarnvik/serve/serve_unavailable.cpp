// serve on a build without the page's server library (the Windows builds):
// it says so instead of running.
#include "command_line/exit_status.h"
#include "commands/commands.h"

namespace cli {

void RunServe(Context &) {
    Fail(Exit::Failed,
         "serve is not part of this build: the network page needs the CivetWeb server library, which the Linux "
         "build takes from Debian's libcivetweb-dev; use the Linux tool for the page");
}

} // namespace cli
